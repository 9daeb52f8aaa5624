/*
 * Constructs the command base, taking shared ownership of the robot.
 */
#include "abstract_cmd_interface.h"

#include <utility>

#include "robot.h"

AbstractCmdInterface::AbstractCmdInterface(std::shared_ptr<Robot> robot) : robot_(std::move(robot)) {}

AbstractCmdInterface::~AbstractCmdInterface() = default;
