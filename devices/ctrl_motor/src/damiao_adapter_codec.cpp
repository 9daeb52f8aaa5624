#include "damiao_adapter_codec.h"

#include <algorithm>

namespace damiao {

std::array<uint8_t, kAdapterSendSize> encodeAdapterSend(const CanFrame& frame) {
  // 55 AA, record length, command 03 (send), send count 1, interval 10, standard id, id,
  // data frame, length, two unused bytes, eight data bytes, unused check byte.
  std::array<uint8_t, kAdapterSendSize> out = {0x55, 0xAA, 0x1E, 0x03, 0x01, 0x00, 0x00, 0x00,
                                               0x0A, 0x00, 0x00, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) out[13 + i] = static_cast<uint8_t>(frame.id >> (8 * i));
  out[17] = 0x00;
  out[18] = std::min<uint8_t>(frame.length, 8);
  for (size_t i = 0; i < 8; ++i) out[21 + i] = frame.data[i];
  return out;
}

bool decodeAdapterSend(const uint8_t* bytes, CanFrame* frame) {
  if (bytes[0] != 0x55 || bytes[1] != 0xAA || bytes[2] != kAdapterSendSize || bytes[3] != 0x03) {
    return false;
  }
  if (bytes[18] > 8) return false;
  frame->id = bytes[13] | (bytes[14] << 8) | (bytes[15] << 16) |
              (static_cast<uint32_t>(bytes[16]) << 24);
  frame->length = bytes[18];
  for (size_t i = 0; i < 8; ++i) frame->data[i] = bytes[21 + i];
  return true;
}

std::array<uint8_t, kAdapterReportSize> encodeAdapterReport(const CanFrame& frame) {
  std::array<uint8_t, kAdapterReportSize> out{};
  out[0] = 0xAA;
  out[1] = kAdapterReceivedFrame;
  out[2] = std::min<uint8_t>(frame.length, 8);
  for (int i = 0; i < 4; ++i) out[3 + i] = static_cast<uint8_t>(frame.id >> (8 * i));
  for (size_t i = 0; i < 8; ++i) out[7 + i] = frame.data[i];
  out[15] = 0x55;
  return out;
}

bool AdapterReportScanner::next(CanFrame* frame) {
  std::array<uint8_t, kAdapterReportSize> record;
  while (scanner_.next(&record)) {
    if (record[1] != kAdapterReceivedFrame) continue;
    frame->id = record[3] | (record[4] << 8) | (record[5] << 16) |
                (static_cast<uint32_t>(record[6]) << 24);
    // Some adapters put flags rather than the length here; the motors always send 8 bytes.
    frame->length = 8;
    for (size_t i = 0; i < 8; ++i) frame->data[i] = record[7 + i];
    return true;
  }
  return false;
}

}  // namespace damiao
