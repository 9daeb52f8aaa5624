#pragma once

// The project's rclcpp_action subset: action servers with their goal handles, and a small
// client for tests and tools.
#include "rclcpp_action/client.hpp"
#include "rclcpp_action/server.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"
