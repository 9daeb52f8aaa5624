#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>

#include "ctrl_io_interface.h"

// Builds one tool device from its ctrl_io_init_para map, choosing the class by the type word.
// Returns an empty pointer for a missing map, a missing type or an unknown type; a type that
// is not a scalar throws the YAML library's exception.
std::shared_ptr<CtrlIoInterface> CtrlIoAllocate(YAML::Node ctrl_io_init_para);
