#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "can_frame.h"

// Framing of the vendor's USB-to-CAN serial adapter. The host sends 30-byte "send" records
// (55 AA, length, command 03, ..., CAN id little-endian at 13, data length at 18, data at 21);
// the adapter reports every CAN frame it receives as a 16-byte record
// (AA, command, length, CAN id little-endian at 3, data at 7, 55).
namespace damiao {

constexpr size_t kAdapterSendSize = 30;
constexpr size_t kAdapterReportSize = 16;
constexpr uint8_t kAdapterReceivedFrame = 0x11;  // report command: a CAN frame arrived

std::array<uint8_t, kAdapterSendSize> encodeAdapterSend(const CanFrame& frame);
bool decodeAdapterSend(const uint8_t* bytes, CanFrame* frame);
std::array<uint8_t, kAdapterReportSize> encodeAdapterReport(const CanFrame& frame);

// Cuts a byte stream into adapter records of `Size` bytes that start with the two bytes of
// `head` (the second may be 0 meaning "any") and end with `tail` (0 meaning "any"). Bytes that
// start no record are skipped, so the stream resynchronises after noise or a lost byte.
template <size_t Size>
class AdapterRecordScanner {
 public:
  AdapterRecordScanner(uint8_t head0, uint8_t head1, uint8_t tail)
      : head0_(head0), head1_(head1), tail_(tail) {}

  // Appends bytes; drops the oldest when more arrive than the buffer holds.
  void feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (size_ == buffer_.size()) shift(1);
      buffer_[size_++] = bytes[i];
    }
  }

  // The next complete record, or false when none is buffered.
  bool next(std::array<uint8_t, Size>* record) {
    while (size_ >= Size) {
      if (matches()) {
        for (size_t i = 0; i < Size; ++i) (*record)[i] = buffer_[i];
        shift(Size);
        return true;
      }
      shift(1);
    }
    return false;
  }

 private:
  bool matches() const {
    return buffer_[0] == head0_ && (head1_ == 0 || buffer_[1] == head1_) &&
           (tail_ == 0 || buffer_[Size - 1] == tail_);
  }
  void shift(size_t n) {
    for (size_t i = n; i < size_; ++i) buffer_[i - n] = buffer_[i];
    size_ -= n;
  }

  const uint8_t head0_, head1_, tail_;
  std::array<uint8_t, Size * 64> buffer_{};
  size_t size_ = 0;
};

// Driver side: the adapter's reports.
class AdapterReportScanner {
 public:
  void feed(const uint8_t* bytes, size_t count) { scanner_.feed(bytes, count); }
  // The next received CAN frame; reports of other kinds are skipped.
  bool next(CanFrame* frame);

 private:
  AdapterRecordScanner<kAdapterReportSize> scanner_{0xAA, 0, 0x55};
};

}  // namespace damiao
