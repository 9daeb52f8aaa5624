#pragma once

#include <array>
#include <cstdint>

// One classic CAN data frame with a standard (11-bit) identifier.
struct CanFrame {
  uint32_t id = 0;
  uint8_t length = 8;
  std::array<uint8_t, 8> data{};
};
