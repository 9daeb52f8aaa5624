#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "logger.h"

// Runs an action once, on the logging thread, right when a line containing a given text is
// logged: how a test puts an event between two steps of a handler that logs in between. The
// action runs with no lock held, so it may log and step the loop itself.
class LogHook : public spdlog::sinks::sink {
 public:
  // Attaches one hook to the process-wide logger; call before any thread logs.
  static std::shared_ptr<LogHook> attach() {
    static std::shared_ptr<LogHook> hook = [] {
      auto sink = std::make_shared<LogHook>();
      Logger::instance("spdlog").spdLogger()->sinks().push_back(sink);
      return sink;
    }();
    return hook;
  }

  void arm(std::string text, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
    action_ = std::move(action);
  }

  bool fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !action_;
  }

  void log(const spdlog::details::log_msg& msg) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!action_) return;
      const std::string line(msg.payload.data(), msg.payload.size());
      if (line.find(text_) == std::string::npos) return;
      action = std::move(action_);
      action_ = nullptr;
    }
    action();
  }
  void flush() override {}
  void set_pattern(const std::string& /*pattern*/) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter> /*formatter*/) override {}

 private:
  std::mutex mutex_;
  std::string text_;
  std::function<void()> action_;
};
