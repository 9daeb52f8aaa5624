#pragma once

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include <functional>

namespace ros2_transport {

// Tells the owner that a reader has data. Runs on Fast DDS threads with the reader's lock held,
// and for same-process writers inside the writer's call: the callback may take samples from
// the reader and hand work over, but never take a lock that a publishing thread may hold, never
// run user code.
class ReaderListener : public eprosima::fastdds::dds::DataReaderListener {
 public:
  using OnData = std::function<void(eprosima::fastdds::dds::DataReader*)>;

  explicit ReaderListener(OnData on_data) : on_data_(std::move(on_data)) {}

  // May run before create_datareader has returned the reader: use the one given here.
  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
    if (on_data_) {
      on_data_(reader);
    }
  }

 private:
  OnData on_data_;
};

}  // namespace ros2_transport
