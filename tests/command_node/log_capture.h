#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger.h"

// Keeps every LOG_* line in memory so tests can ask what the controller said and in which order.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Attaches one capture to the process-wide logger; call before any thread logs.
  static std::shared_ptr<LogCapture> attach() {
    static std::shared_ptr<LogCapture> capture = [] {
      auto sink = std::make_shared<LogCapture>();
      Logger::instance("spdlog").spdLogger()->sinks().push_back(sink);
      return sink;
    }();
    return capture;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Number of lines that contain text.
  int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  bool contains(const std::string& text) { return count(text) > 0; }

  // The last line containing text, empty when absent.
  std::string lastMatching(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->find(text) != std::string::npos) return *it;
    }
    return std::string();
  }

  // Index of the first line containing text, -1 when absent.
  int indexOf(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};
