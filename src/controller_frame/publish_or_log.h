#pragma once

#include <exception>
#include <string>

#include "logger.h"

// Runs one ROS 2 publish. A publish the middleware refuses throws; here it is logged and
// dropped, so the control loop and the handlers that publish go on with their work.
template <typename Publish>
void publishOrLog(const std::string& topic, Publish&& publish) {
  try {
    publish();
  } catch (const std::exception& e) {
    LOG_ERROR("publish on {} failed: {}", topic, e.what());
  }
}
