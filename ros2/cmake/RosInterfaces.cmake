# Generation of C++ message types and their introspection type support from our own
# .msg/.srv/.action files, with ROS 2's generators from Debian and no ament.

set(ROS2_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with the rosidl modules")
set(ROS2_GEN_DIR ${CMAKE_BINARY_DIR}/ros2_generated)
set(ROS2_GENERATOR_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/generate_interfaces.py)

# Same rule as the generators use for file names: FooBar -> foo_bar.
function(ros2_snake_case input output)
  string(REGEX REPLACE "(.)([A-Z][a-z]+)" "\\1_\\2" value "${input}")
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" value "${value}")
  string(TOLOWER "${value}" value)
  set(${output} "${value}" PARENT_SCOPE)
endfunction()

# ros2_generate_package(<package> <source_dir> <out_headers_var> <out_sources_var>)
# Interface files are found under <source_dir>/msg, srv and action.
function(ros2_generate_package package source_dir headers_var sources_var)
  file(GLOB interface_files RELATIVE ${source_dir}
    ${source_dir}/msg/*.msg ${source_dir}/srv/*.srv ${source_dir}/action/*.action)
  list(SORT interface_files)
  set(headers)
  set(sources)
  set(inputs)
  foreach(relative ${interface_files})
    get_filename_component(kind ${relative} DIRECTORY)
    get_filename_component(stem ${relative} NAME_WE)
    ros2_snake_case(${stem} snake)
    set(inc ${ROS2_GEN_DIR}/include/${package}/${kind})
    set(ts ${ROS2_GEN_DIR}/typesupport/${package}/${kind}/detail)
    list(APPEND headers
      ${inc}/${snake}.hpp
      ${inc}/detail/${snake}__builder.hpp
      ${inc}/detail/${snake}__struct.hpp
      ${inc}/detail/${snake}__traits.hpp
      ${ts}/${snake}__rosidl_typesupport_introspection_cpp.hpp)
    list(APPEND sources ${ts}/${snake}__type_support.cpp)
    list(APPEND inputs ${source_dir}/${relative})
  endforeach()
  set(stamp ${ROS2_GEN_DIR}/stamps/${package}.stamp)
  add_custom_command(
    OUTPUT ${stamp} ${headers} ${sources}
    COMMAND ${ROS2_PYTHON} ${ROS2_GENERATOR_SCRIPT}
      --package ${package} --source-dir ${source_dir} --output-dir ${ROS2_GEN_DIR}
      --stamp ${stamp} ${interface_files} > ${ROS2_GEN_DIR}/${package}.log
    DEPENDS ${inputs} ${ROS2_GENERATOR_SCRIPT}
    COMMENT "Generating ROS 2 interfaces of ${package}"
    VERBATIM)
  set(${headers_var} ${headers} PARENT_SCOPE)
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
