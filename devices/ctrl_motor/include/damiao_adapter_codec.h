#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "can_frame.h"

// Framing of the vendor's USB-to-CAN serial adapter. The host sends 30-byte "send" records
// (55 AA, length, command 03, ..., CAN id little-endian at 13, data length at 18, data at 21);
// the adapter reports every CAN frame it receives as a 16-byte record
// (AA, command, length and flags, CAN id little-endian at 3, data at 7, 55).
namespace damiao {

constexpr size_t kAdapterSendSize = 30;
constexpr size_t kAdapterReportSize = 16;
// Report commands: a CAN frame arrived, a frame could not be sent, the adapter has an error.
constexpr uint8_t kAdapterReceivedFrame = 0x11;
constexpr uint8_t kAdapterSendFailed = 0x02;
constexpr uint8_t kAdapterError = 0xEE;
// Flags in byte 2 of a received-frame report, beside the data length (bits 0-5).
constexpr uint8_t kReportExtendedFlag = 0x40;
constexpr uint8_t kReportRemoteFlag = 0x80;

std::array<uint8_t, kAdapterSendSize> encodeAdapterSend(const CanFrame& frame);
bool decodeAdapterSend(const uint8_t* bytes, CanFrame* frame);
std::array<uint8_t, kAdapterReportSize> encodeAdapterReport(const CanFrame& frame);

// Cuts the adapter's byte stream into 16-byte reports: AA, a known report command, ..., 55.
// Wherever no report starts (noise, a lost byte, a stray AA), it moves on by one byte, so a
// false start never swallows the real report behind it.
class AdapterReportScanner {
 public:
  // Appends bytes; drops the oldest when more arrive than the buffer holds.
  void feed(const uint8_t* bytes, size_t count);
  // The next report: its command in `kind`, and for kAdapterReceivedFrame the CAN frame.
  // Received remote frames, extended-id frames and impossible lengths are skipped.
  // False when no complete report is buffered.
  bool next(CanFrame* frame, uint8_t* kind);

 private:
  bool takeReceivedFrame(CanFrame* frame) const;
  bool startsReport() const;
  void shift(size_t n);

  std::array<uint8_t, kAdapterReportSize * 64> buffer_{};
  size_t size_ = 0;
};

}  // namespace damiao
