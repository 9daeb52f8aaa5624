/*
 * Runs a context's lifecycle. init parses the ROS arguments, creates a participant and a graph
 * announcer from the environment's domain settings and registers the context among the running
 * ones. shutdown takes effect once per init: it drops those objects, unregisters the context,
 * wakes waiting executors and then runs the shutdown callbacks outside the lock. A process-wide
 * registry of weak references lets get_contexts list the running contexts, and the global default
 * context is one lazily created shared instance.
 */
#include "rclcpp/context.hpp"

#include <algorithm>

#include <ros2_transport/domain_settings.hpp>
#include <ros2_transport/graph_announcer.hpp>
#include <ros2_transport/participant.hpp>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp {

namespace {

// The contexts initialised and not yet shut down, for the signal handler. Never destroyed: a
// context may be shut down by its destructor while statics are destroyed.
class RunningContexts {
 public:
  static RunningContexts& instance() {
    static auto* contexts = new RunningContexts;
    return *contexts;
  }
  void add(std::weak_ptr<Context> context) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries of destroyed contexts are pruned here as well as in remove().
    forget_expired();
    contexts_.push_back(std::move(context));
  }
  void remove(const Context* context) {
    // Another thread may let go of a context while we hold it here; its destructor shuts it down
    // and comes back to remove(), so it must run after the lock is released.
    std::vector<Context::SharedPtr> held_while_locked;
    std::lock_guard<std::mutex> lock(mutex_);
    held_while_locked.reserve(contexts_.size());
    // Erases expired entries and the one at address `context`; every live entry's strong
    // reference, matched or not, goes into held_while_locked, which is destroyed after the guard
    // because it was declared first.
    contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                   [context, &held_while_locked](const std::weak_ptr<Context>& entry) {
                                     auto held = entry.lock();
                                     // When remove() comes from ~Context, that context's own weak
                                     // entry has already expired, so it is erased here rather than
                                     // by the address match.
                                     if (!held) return true;
                                     const bool match = held.get() == context;
                                     held_while_locked.push_back(std::move(held));
                                     return match;
                                   }),
                    contexts_.end());
  }
  std::vector<Context::SharedPtr> list() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Context::SharedPtr> live;
    for (const auto& entry : contexts_) {
      if (auto context = entry.lock()) {
        live.push_back(std::move(context));
      }
    }
    return live;
  }

 private:
  void forget_expired() {
    contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                   [](const std::weak_ptr<Context>& entry) { return entry.expired(); }),
                    contexts_.end());
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Context>> contexts_;
};

}  // namespace

Context::Context() : work_signal_(std::make_shared<detail::WorkSignal>()) {}

Context::~Context() { shutdown("context destroyed"); }

void Context::init(int argc, char const* const* argv, const InitOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  // valid_ is false again after shutdown, so a shut-down context can be initialised anew.
  if (valid_) {
    throw ContextAlreadyInitialized();
  }
  std::vector<std::string> args;
  // A null argv counts as no arguments, whatever argc says.
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  // Parsing and participant creation come before any member is assigned, so if either throws, the
  // context stays uninitialised.
  detail::RosArguments parsed = detail::RosArguments::parse(args);
  auto participant = ros2_transport::Participant::create(
      ros2_transport::DomainSettings::from_environment());
  graph_ = std::make_shared<ros2_transport::GraphAnnouncer>(participant);
  participant_ = std::move(participant);
  arguments_ = std::move(parsed);
  // A log level among the parsed arguments becomes the process-wide default threshold.
  if (arguments_.log_level()) {
    detail::set_default_log_level(*arguments_.log_level());
  }
  init_options_ = options;
  shutdown_reason_.clear();
  valid_ = true;
  // weak_from_this is empty unless the context is owned by a shared_ptr; such an entry never locks
  // and is pruned as expired.
  RunningContexts::instance().add(weak_from_this());
}

bool Context::is_valid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

bool Context::shutdown(const std::string& reason) {
  std::vector<OnShutdownCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second shutdown, or one on a never-initialised context, does nothing, so the destructor's
    // call is a no-op after an explicit one.
    if (!valid_) {
      return false;
    }
    valid_ = false;
    shutdown_reason_ = reason;
    // Callbacks are copied here and run after the lock is released, so a callback may call
    // is_valid or on_shutdown on this context without deadlocking on the non-recursive mutex.
    callbacks = on_shutdown_callbacks_;
    // Entities keep the participant alive as long as they exist; the context lets go of it.
    graph_.reset();
    participant_.reset();
  }
  RunningContexts::instance().remove(this);
  // Waiting executors wake and their spin loops see is_valid() false and return.
  work_signal_->notify();
  for (auto& callback : callbacks) {
    callback();
  }
  return true;
}

std::string Context::shutdown_reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_shutdown_callbacks_.push_back(callback);
  // The list is never cleared: a callback added before two init/shutdown cycles runs at each
  // shutdown, and one added after shutdown runs only if the context is initialised and shut down
  // again.
  return callback;
}

std::shared_ptr<ros2_transport::Participant> Context::participant() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike graph(), which returns a null pointer after shutdown, this throws.
  if (!valid_) {
    throw exceptions::RCLError("the context is not initialized or was shut down");
  }
  return participant_;
}

std::shared_ptr<ros2_transport::GraphAnnouncer> Context::graph() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return graph_;
}

detail::RosArguments Context::global_arguments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arguments_;
}

std::vector<Context::SharedPtr> get_contexts() { return RunningContexts::instance().list(); }

namespace contexts {

Context::SharedPtr get_global_default_context() {
  // Created on the first call, with thread-safe static initialisation, and used by every Executor
  // whose options name no context.
  static Context::SharedPtr context = std::make_shared<Context>();
  return context;
}

}  // namespace contexts
}  // namespace rclcpp
