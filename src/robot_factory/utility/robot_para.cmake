# Parameter loader and device factories (target robot_para).
add_library(robot_para
  ${CMAKE_CURRENT_LIST_DIR}/load_robot_para.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctrl_motor/common/motor_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctrl_io/ctrl_io_factory.cpp)
target_include_directories(robot_para PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(robot_para PUBLIC robot_logging ctrl_motor ctrl_io yaml-cpp Eigen3::Eigen)
arm_warnings(robot_para)
