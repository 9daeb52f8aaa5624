#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The controller binary started as a child process: standard output and error are collected
// together, the environment is ours plus the given settings. A reader thread drains the pipe
// all the time: a child that logs every cycle would otherwise block on a full pipe while the
// test waits on something else.
class ControllerProcess {
 public:
  ControllerProcess(const std::string& binary, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(binary.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_fd_ = fds[0];
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { readUntilClosed(); });
  }

  ~ControllerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_reading_ = true;
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) close(out_fd_);
  }

  ControllerProcess(const ControllerProcess&) = delete;
  ControllerProcess& operator=(const ControllerProcess&) = delete;

  bool started() const { return pid_ > 0; }

  void signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
  }

  // Everything read so far.
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

  // Waits until the output contains text; false on timeout or exit without it.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return read_.wait_for(lock, timeout, [&] {
      return output_.find(text) != std::string::npos || closed_;
    }) && output_.find(text) != std::string::npos;
  }

  // Exit status, -1 on timeout, -2 when ended by a signal.
  int waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The last lines are in the pipe once the child has gone: let the reader take them.
    std::unique_lock<std::mutex> lock(mutex_);
    read_.wait_for(lock, std::chrono::seconds(2), [&] { return closed_; });
    return status_;
  }

 private:
  void readUntilClosed() {
    char buffer[4096];
    while (!stop_reading_) {
      pollfd pfd{out_fd_, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      const ssize_t n = read(out_fd_, buffer, sizeof(buffer));
      if (n < 0) continue;  // nothing after all (EAGAIN) or interrupted
      std::lock_guard<std::mutex> lock(mutex_);
      if (n == 0) {  // end of file: the child and everything it started have gone
        closed_ = true;
        read_.notify_all();
        return;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
      read_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::atomic<bool> stop_reading_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable read_;
  bool closed_ = false;
  std::string output_;
};
