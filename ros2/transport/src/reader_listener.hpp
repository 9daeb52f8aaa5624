#pragma once

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include <functional>

namespace ros2_transport {

// Tells the owner that a reader has data, or that a writer matched or left. Runs on Fast DDS
// threads (data with the reader's lock held, and for same-process writers inside the writer's
// call): the callbacks may take samples from the reader and hand work over, but never take a
// lock that a publishing thread may hold, never run user code.
class ReaderListener : public eprosima::fastdds::dds::DataReaderListener {
 public:
  using OnData = std::function<void(eprosima::fastdds::dds::DataReader*)>;
  using OnMatch = std::function<void(const eprosima::fastdds::dds::SubscriptionMatchedStatus&)>;

  ReaderListener(OnData on_data, OnMatch on_match)
      : on_data_(std::move(on_data)), on_match_(std::move(on_match)) {}

  // May run before create_datareader has returned the reader: use the one given here.
  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
    if (on_data_) {
      on_data_(reader);
    }
  }

  void on_subscription_matched(eprosima::fastdds::dds::DataReader*,
                               const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) override {
    if (on_match_) {
      on_match_(status);
    }
  }

 private:
  OnData on_data_;
  OnMatch on_match_;
};

}  // namespace ros2_transport
