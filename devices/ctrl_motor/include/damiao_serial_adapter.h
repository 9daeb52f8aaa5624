#pragma once

#include <memory>
#include <string>
#include <vector>

#include "can_bus.h"
#include "damiao_adapter_codec.h"
#include "serial_port.h"

// The vendor's USB-to-CAN adapter seen as a CAN bus: frames out as send records, reports in.
class DamiaoSerialAdapter : public CanBus {
 public:
  // The adapter is a USB CDC device: the line rate is nominal, the vendor's tools use this one.
  static constexpr int kBaud = 921600;

  // Null on failure, with a line in `error` naming the path and the reason.
  static std::unique_ptr<DamiaoSerialAdapter> open(const std::string& path, std::string* error);

  // The adapter reads records whole: a record the line took only part of is finished before
  // any other byte is written.
  size_t send(const CanFrame* frames, size_t count) override;
  int receive(CanFrame* frames, size_t capacity, int timeout_us) override;
  // Drops what waits in the line, a record begun with it.
  void discardPending() override;
  // What the operating system still holds for the adapter, a record begun with it.
  long pendingOutput() override;
  const std::string& name() const override { return port_->path(); }

 private:
  explicit DamiaoSerialAdapter(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}
  size_t takeFrames(CanFrame* frames, size_t capacity);
  bool finishBegunRecord();
  void noteReport(uint8_t kind);

  std::unique_ptr<SerialPort> port_;
  // Used by the sending thread only: the rest of a record the line took only part of.
  std::vector<uint8_t> unfinished_;
  // Used by the receiving thread only.
  damiao::AdapterReportScanner scanner_;
  uint8_t last_report_ = damiao::kAdapterReceivedFrame;
};
