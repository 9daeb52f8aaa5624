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

size_t DamiaoSerialAdapter::send(const CanFrame* frames, size_t count) {
  if (!finishBegunRecord()) return 0;
  // One write for a whole batch: a cycle's frames leave in one USB transfer.
  constexpr size_t kBatch = 16;
  constexpr size_t kRecord = damiao::kAdapterSendSize;
  std::array<uint8_t, kBatch * kRecord> bytes;
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kBatch, count - done);
    for (size_t i = 0; i < n; ++i) {
      const auto record = damiao::encodeAdapterSend(frames[done + i]);
      std::memcpy(&bytes[i * kRecord], record.data(), kRecord);
    }
    size_t written = 0;
    if (port_->writeAll(bytes.data(), n * kRecord, &written) != 0) {
      const size_t whole = written / kRecord;
      const size_t begun = written % kRecord;
      if (begun == 0) return done + whole;
      // Spliced onto the next record, the rest would garble both: it goes first next time.
      const uint8_t* rest = &bytes[whole * kRecord + begun];
      unfinished_.assign(rest, rest + (kRecord - begun));
      return done + whole + 1;
    }
    done += n;
  }
  return count;
}

bool DamiaoSerialAdapter::finishBegunRecord() {
  if (unfinished_.empty()) return true;
  size_t written = 0;
  const bool finished = port_->writeAll(unfinished_.data(), unfinished_.size(), &written) == 0;
  unfinished_.erase(unfinished_.begin(), unfinished_.begin() + static_cast<long>(written));
  return finished;
}

// A record whose rest is still unwritten was begun while the line took nothing more, and every
// send since has first tried to finish it: its first bytes still wait in the line and go with
// the rest of what waits there, so its rest must not follow.
void DamiaoSerialAdapter::discardPending() {
  port_->discardOutput();
  unfinished_.clear();
}

long DamiaoSerialAdapter::pendingOutput() {
  const long queued = port_->outputQueued();
  return queued < 0 ? queued : queued + static_cast<long>(unfinished_.size());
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
