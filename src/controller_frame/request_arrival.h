#pragma once

#include <cstdint>

namespace rclcpp {
class MessageInfo;
}

// When the request a command-node handler is handling arrived (arrival_clock.h): set around a
// subscription handler from its MessageInfo; for services and the action, the ROS 2 layer's
// reception time of the request; else (a call made inside the process with no message, as the
// constructor's serve-on or a test) the time of the call. Requests are judged against the stops
// by this time, not by when their handler runs.
class RequestArrival {
 public:
  // The arrival of the request the calling thread handles.
  static std::int64_t current();

  // Makes arrival_ns the calling thread's request arrival while it lives.
  class Scope {
   public:
    explicit Scope(std::int64_t arrival_ns);
    // The middleware's reception time; a message with none arrives now.
    explicit Scope(const rclcpp::MessageInfo& info);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::int64_t previous_;
  };
};
