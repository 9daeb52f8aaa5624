#pragma once

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include <functional>

namespace ros2_transport {

// Tells the owner that a reader has data. Runs on Fast DDS threads, and for same-process
// writers inside the writer's call: the callback must only hand work over, never take a lock
// that a publishing thread may hold, never run user code.
class ReaderListener : public eprosima::fastdds::dds::DataReaderListener {
 public:
  explicit ReaderListener(std::function<void()> on_data) : on_data_(std::move(on_data)) {}

  void on_data_available(eprosima::fastdds::dds::DataReader*) override {
    if (on_data_) {
      on_data_();
    }
  }

 private:
  std::function<void()> on_data_;
};

}  // namespace ros2_transport
