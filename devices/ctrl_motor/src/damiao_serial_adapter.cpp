#include "damiao_serial_adapter.h"

#include <algorithm>
#include <array>
#include <cstdio>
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
  size_t count = takeFrames(frames, capacity);
  if (count > 0) return static_cast<int>(count);
  std::array<uint8_t, 512> bytes;
  const int n = port_->readSome(bytes.data(), bytes.size(), timeout_us);
  if (n <= 0) return n;
  scanner_.feed(bytes.data(), static_cast<size_t>(n));
  return static_cast<int>(takeFrames(frames, capacity));
}

size_t DamiaoSerialAdapter::takeFrames(CanFrame* frames, size_t capacity) {
  size_t count = 0;
  uint8_t kind = 0;
  while (count < capacity && scanner_.next(&frames[count], &kind)) {
    noteReport(kind);
    if (kind == damiao::kAdapterReceivedFrame) ++count;
  }
  return count;
}

// One line whenever the kind of report changes: failed sends and adapter errors are heard.
void DamiaoSerialAdapter::noteReport(uint8_t kind) {
  if (kind == last_report_) return;
  last_report_ = kind;
  const char* what = kind == damiao::kAdapterSendFailed ? "reports a failed send (0x02)"
                     : kind == damiao::kAdapterError    ? "reports an adapter error (0xEE)"
                                                        : "reports received frames again";
  std::fprintf(stderr, "damiao adapter %s: %s\n", name().c_str(), what);
}
