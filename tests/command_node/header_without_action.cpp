// Built only by the test that checks the node's header refuses to compile without the action
// library (its include directories are left out on purpose).
#include "robot_cmd_ros_two_wrapper.h"
