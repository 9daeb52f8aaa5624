#include "damiao_serial_adapter.h"

#include <algorithm>
#include <array>
#include <cstring>

std::unique_ptr<DamiaoSerialAdapter> DamiaoSerialAdapter::open(const std::string& path,
                                                               std::string* error) {
  auto port = SerialPort::open(path, kBaud, error);
  if (!port) return nullptr;
  return std::unique_ptr<DamiaoSerialAdapter>(new DamiaoSerialAdapter(std::move(port)));
}

int DamiaoSerialAdapter::send(const CanFrame* frames, size_t count) {
  // One write for a whole batch: a cycle's frames leave in one USB transfer.
  constexpr size_t kBatch = 16;
  std::array<uint8_t, kBatch * damiao::kAdapterSendSize> bytes;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kBatch, count - done);
    for (size_t i = 0; i < n; ++i) {
      const auto record = damiao::encodeAdapterSend(frames[done + i]);
      std::memcpy(&bytes[i * record.size()], record.data(), record.size());
    }
    if (port_->writeAll(bytes.data(), n * damiao::kAdapterSendSize) != 0) return -1;
    done += n;
  }
  return 0;
}

int DamiaoSerialAdapter::receive(CanFrame* frames, size_t capacity, int timeout_us) {
  size_t count = 0;
  while (count < capacity && scanner_.next(&frames[count])) ++count;
  if (count > 0) return static_cast<int>(count);
  std::array<uint8_t, 512> bytes;
  const int n = port_->readSome(bytes.data(), bytes.size(), timeout_us);
  if (n <= 0) return n;
  scanner_.feed(bytes.data(), static_cast<size_t>(n));
  while (count < capacity && scanner_.next(&frames[count])) ++count;
  return static_cast<int>(count);
}
