#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>

#include "motor_interface.h"

// Builds the motor of one axis from its motor_init_para map, choosing the class by the
// vendor word. Returns an empty pointer for a missing map, a missing vendor or an unknown
// vendor; a strict value that does not convert throws the YAML library's exception.
std::shared_ptr<MotorInterface> MotorAllocate(YAML::Node motor_init_para);
