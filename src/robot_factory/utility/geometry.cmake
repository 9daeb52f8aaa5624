# Rotation and transform helpers shared by the kinematics and the command node.
add_library(robot_geometry ${CMAKE_CURRENT_LIST_DIR}/rotation_helpers.cpp)
target_include_directories(robot_geometry PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(robot_geometry PUBLIC Eigen3::Eigen)
arm_warnings(robot_geometry)
