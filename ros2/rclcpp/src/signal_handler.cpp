/*
 * Turns SIGINT and SIGTERM into context shutdowns through a self-pipe. The handler only writes the
 * signal number as one byte to the pipe, and a watcher thread reads that byte and shuts down each
 * context configured for it. install and uninstall run under one mutex, and uninstall restores the
 * handlers that were there before; SignalHandler is a single process-wide instance.
 */
#include "signal_handler.hpp"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include "rclcpp/context.hpp"

namespace rclcpp {
namespace detail {

namespace {
std::atomic<int> g_write_fd{-1};
constexpr char kStopWatcher = 0;
}  // namespace

SignalHandler& SignalHandler::instance() {
  static SignalHandler handler;
  return handler;
}

void SignalHandler::on_signal(int signal_number) {
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    // Only write() is called here because it is async-signal-safe; the write end is read from an
    // atomic so that uninstall can switch it off before closing the pipe.
    const char byte = static_cast<char>(signal_number);
    ssize_t written = ::write(fd, &byte, 1);
    (void)written;
  }
}

bool SignalHandler::install(SignalHandlerOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (installed_ || options == SignalHandlerOptions::None) {
    return false;
  }
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    return false;
  }
  g_write_fd.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = &SignalHandler::on_signal;
  sigemptyset(&action.sa_mask);
  if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &action, &previous_int_);
  }
  if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &action, &previous_term_);
  }
  options_ = options;
  watcher_ = std::thread([this] { watch(); });
  installed_ = true;
  return true;
}

void SignalHandler::restore_previous_handlers() {
  if (options_ == SignalHandlerOptions::All || options_ == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &previous_int_, nullptr);
  }
  if (options_ == SignalHandlerOptions::All || options_ == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &previous_term_, nullptr);
  }
}

bool SignalHandler::uninstall() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!installed_) {
    return false;
  }
  restore_previous_handlers();
  g_write_fd.store(-1);
  // A zero byte tells the watcher to stop, and because real signal numbers are positive it cannot
  // be mistaken for one.
  const char stop = kStopWatcher;
  ssize_t written = ::write(pipe_[1], &stop, 1);
  (void)written;
  // If uninstall runs on the watcher thread itself, joining would deadlock, so that thread is
  // detached instead.
  if (watcher_.get_id() == std::this_thread::get_id()) {
    watcher_.detach();
  } else {
    watcher_.join();
  }
  ::close(pipe_[0]);
  ::close(pipe_[1]);
  pipe_[0] = pipe_[1] = -1;
  installed_ = false;
  return true;
}

void SignalHandler::watch() {
  const int read_fd = pipe_[0];
  for (;;) {
    char byte = kStopWatcher;
    ssize_t got = ::read(read_fd, &byte, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // End of file or a read error also ends the thread.
    if (got <= 0 || byte == kStopWatcher) {
      return;
    }
    // Every running context that asked for it, as rclcpp does; not only the default one.
    for (const auto& context : get_contexts()) {
      if (context->get_init_options().shutdown_on_signal) {
        context->shutdown("signal handler");
      }
    }
  }
}

}  // namespace detail
}  // namespace rclcpp
