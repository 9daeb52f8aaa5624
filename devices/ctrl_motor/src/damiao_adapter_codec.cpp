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

void AdapterReportScanner::feed(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (size_ == buffer_.size()) shift(1);
    buffer_[size_++] = bytes[i];
  }
}

bool AdapterReportScanner::startsReport() const {
  const uint8_t kind = buffer_[1];
  return buffer_[0] == 0xAA && buffer_[kAdapterReportSize - 1] == 0x55 &&
         (kind == kAdapterReceivedFrame || kind == kAdapterSendFailed || kind == kAdapterError);
}

void AdapterReportScanner::shift(size_t n) {
  for (size_t i = n; i < size_; ++i) buffer_[i - n] = buffer_[i];
  size_ -= n;
}

// Byte 2 of a received-frame report: the data length in bits 0-5, the extended-id flag in bit 6,
// the remote-frame flag in bit 7. The motors send standard data frames only; anything else is
// dropped here, as the SocketCAN path drops it.
bool AdapterReportScanner::takeReceivedFrame(CanFrame* frame) const {
  const uint8_t info = buffer_[2];
  const uint8_t length = info & 0x3F;
  if ((info & (kReportExtendedFlag | kReportRemoteFlag)) || length > 8) return false;
  frame->id = buffer_[3] | (buffer_[4] << 8) | (buffer_[5] << 16) |
              (static_cast<uint32_t>(buffer_[6]) << 24);
  frame->length = length;
  frame->data.fill(0);
  for (size_t i = 0; i < length; ++i) frame->data[i] = buffer_[7 + i];
  return true;
}

bool AdapterReportScanner::next(CanFrame* frame, uint8_t* kind) {
  while (size_ >= kAdapterReportSize) {
    if (!startsReport()) {
      shift(1);
      continue;
    }
    *kind = buffer_[1];
    const bool usable = *kind != kAdapterReceivedFrame || takeReceivedFrame(frame);
    shift(kAdapterReportSize);
    if (usable) return true;
  }
  return false;
}

}  // namespace damiao
