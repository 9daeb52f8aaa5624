#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace ros2_test {

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Sends this process's stderr, where ROS 2 log lines go, to an unnamed file for the life of the
// object, so a test can wait for a warning or see whether one has been written yet.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    char path[] = "/tmp/ros2_log_XXXXXX";
    file_ = mkstemp(path);
    unlink(path);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~StderrCapture() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    fflush(stderr);
    std::string all;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = pread(file_, buffer, sizeof buffer, offset)) > 0; offset += n) {
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }
  size_t count(const std::string& line_part) const { return occurrences(text(), line_part); }

 private:
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace ros2_test
