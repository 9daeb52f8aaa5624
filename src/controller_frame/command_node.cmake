# The command node "robot_cmd_processor" and the pieces of the process entry it shares with main.

# Plain parsing of the command line and of request layouts; depends on nothing.
add_library(command_parsing
  ${CMAKE_CURRENT_LIST_DIR}/command_line_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/joint_move_request.cpp)
target_include_directories(command_parsing PUBLIC ${CMAKE_CURRENT_LIST_DIR})
arm_warnings(command_parsing)

# The node itself, once the control loop and the ROS 2 layer exist.
if(TARGET controller_frame AND TARGET rclcpp)
  add_library(command_node
    ${CMAKE_CURRENT_LIST_DIR}/robot_cmd_ros_two_wrapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/robot_cmd_motion_handlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/robot_cmd_switch_io_handlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/robot_cmd_trajectory_action.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trajectory_goal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan_speed_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_arrival.cpp)
  target_include_directories(command_node PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  # The action server "follow_joint_trajectory" is one of the node's entities: no action
  # library, no node.
  target_link_libraries(command_node PUBLIC command_parsing controller_frame rclcpp rclcpp_action)
  arm_warnings(command_node)
endif()
