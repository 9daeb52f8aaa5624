#pragma once

#include <string>

#include "updown_lifter_config.h"

typedef struct _modbus modbus_t;

// A libmodbus RTU context for the lifter's line with every setting applied (not connected yet),
// or null with the reason in *error: a setting libmodbus refuses is named by its key, and so no
// lifter runs with a library default in place of what the file asked for.
modbus_t* newLifterModbusContext(const UpdownLifterConfig& config, std::string* error);
