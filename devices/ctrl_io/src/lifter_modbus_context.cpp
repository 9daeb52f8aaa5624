/*
 * Builds the libmodbus RTU context for a lifter from its parsed settings: line parameters first,
 * then the slave address, then one timeout used both for a whole response and for the gap between
 * bytes. If libmodbus refuses any of these, the context is freed, null is returned, and *error
 * names the refused key with libmodbus's reason. A returned context belongs to the caller, who
 * must free it with modbus_free.
 */
#include "lifter_modbus_context.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <cstdint>

namespace {

// libmodbus takes a time as whole seconds plus microseconds below one second.
int setTimeout(modbus_t* ctx, int (*setter)(modbus_t*, uint32_t, uint32_t), int ms) {
  // Splits milliseconds into whole seconds and the remaining microseconds, e.g. 1500 ms becomes 1
  // s and 500000 µs.
  return setter(ctx, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000u);
}

std::string refusal(const char* key, int error) {
  return std::string("libmodbus refuses the setting ") + key + ": " + modbus_strerror(error);
}

}  // namespace

modbus_t* newLifterModbusContext(const UpdownLifterConfig& config, std::string* error) {
  modbus_t* ctx = modbus_new_rtu(config.dev_name.c_str(), config.baudrate, config.parity,
                                 config.data_bits, config.stop_bits);
  if (ctx == nullptr) {
    *error = "cannot set up Modbus RTU (dev_name, baudrate, parity, data_bits, stop_bits): " +
             std::string(modbus_strerror(errno));
    return nullptr;
  }
  // Holds the first settings key libmodbus refused; the response and byte timeouts share one key,
  // so either refusal reports response_timeout_ms.
  const char* refused = nullptr;
  if (modbus_set_slave(ctx, config.slave_id) != 0) {
    refused = "id";
  } else if (setTimeout(ctx, modbus_set_response_timeout, config.response_timeout_ms) != 0 ||
             setTimeout(ctx, modbus_set_byte_timeout, config.response_timeout_ms) != 0) {
    refused = "response_timeout_ms";
  }
  if (refused != nullptr) {
    *error = refusal(refused, errno);
    modbus_free(ctx);
    return nullptr;
  }
  return ctx;
}
