/*
 * A typed service client on top of ClientBase: each request goes out through the endpoint under
 * the client's mutex, and its promise waits in pending_ under the sequence number the send
 * returned. When the executor finds the client ready, execute takes replies until one addressed to
 * this client arrives, and complete moves the matching promise out, fulfils it and runs the
 * optional callback. A request the caller gives up on is removed from pending_, so a late reply
 * finds no entry and is dropped.
 */
#pragma once

#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "rclcpp/detail/service_endpoints.hpp"
#include "rclcpp/executable.hpp"
#include "rclcpp/macros.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp {

// The type-independent part of a service client. Replies are taken on an executor thread inside
// the client's callback group, so a client's futures complete only while its node is spun.
class ClientBase : public Executable {
 public:
  ClientBase(std::shared_ptr<detail::NodeCore> node, const std::string& service_name,
             const rosidl_message_type_support_t* request_type,
             const rosidl_message_type_support_t* response_type, const rmw_qos_profile_t& qos);

  const char* get_service_name() const { return endpoint_.name().c_str(); }
  bool service_is_ready() const { return endpoint_.service_is_ready(); }
  // Waits until a server is matched both ways; a negative timeout waits forever. False on
  // timeout or when the context is shut down.
  template <typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_service(std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1)) {
    // The default of -1 in the caller's unit converts to a negative nanosecond count, so it still
    // means wait forever; a timeout of 2 s arrives as 2000000000 ns.
    return wait_for_service_nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }
  // Ready as soon as any reply is queued, even one meant for another client; execute sorts those
  // out.
  bool is_ready() override { return endpoint_.has_reply(); }

 protected:
  bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);

  std::shared_ptr<detail::NodeCore> node_;
  detail::ClientEndpoint endpoint_;
};

template <typename ServiceT>
class Client : public ClientBase {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS(Client<ServiceT>)
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = std::shared_ptr<Request>;
  using SharedResponse = std::shared_ptr<Response>;
  using Promise = std::promise<SharedResponse>;
  using Future = std::future<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;
  using CallbackType = std::function<void(SharedFuture)>;

  // A future with the sequence number of the request it waits for.
  struct FutureAndRequestId {
    Future future;
    // Stays negative when the send failed, which is also when the future holds the runtime_error.
    int64_t request_id = -1;

    SharedResponse get() { return future.get(); }
    bool valid() const { return future.valid(); }
    void wait() const { future.wait(); }
    template <typename RepT, typename RatioT>
    std::future_status wait_for(const std::chrono::duration<RepT, RatioT>& timeout) const {
      return future.wait_for(timeout);
    }
    SharedFuture share() { return future.share(); }
  };
  struct SharedFutureAndRequestId {
    SharedFuture future;
    int64_t request_id = -1;

    SharedResponse get() const { return future.get(); }
    bool valid() const { return future.valid(); }
    template <typename RepT, typename RatioT>
    std::future_status wait_for(const std::chrono::duration<RepT, RatioT>& timeout) const {
      return future.wait_for(timeout);
    }
  };

  Client(std::shared_ptr<detail::NodeCore> node, const std::string& service_name,
         const rmw_qos_profile_t& qos = rmw_qos_profile_services_default)
      : ClientBase(std::move(node), service_name,
                   rosidl_typesupport_introspection_cpp::get_message_type_support_handle<Request>(),
                   rosidl_typesupport_introspection_cpp::get_message_type_support_handle<Response>(),
                   qos) {}

  // The future fails with std::runtime_error when the request could not be sent.
  FutureAndRequestId async_send_request(SharedRequest request) {
    Pending pending;
    FutureAndRequestId result;
    // The future is taken before the Pending is moved into send, because afterwards the promise
    // lives only in pending_ or is already failed.
    result.future = pending.promise.get_future();
    result.request_id = send(*request, std::move(pending));
    return result;
  }

  // `callback` runs on the executor thread that takes the reply, with the completed future.
  template <typename CallbackT>
  SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT&& callback) {
    Pending pending;
    // Made here so that the caller's copy and the one later passed to the callback share one
    // state.
    pending.shared = pending.promise.get_future().share();
    pending.callback = std::forward<CallbackT>(callback);
    SharedFutureAndRequestId result;
    result.future = pending.shared;
    result.request_id = send(*request, std::move(pending));
    return result;
  }

  // Dropping the Pending destroys its promise unfulfilled, so a future the caller still holds
  // becomes ready with std::future_error (broken_promise); a reply arriving later is ignored by
  // complete.
  bool remove_pending_request(int64_t request_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.erase(request_id) > 0;
  }
  // Returns how many requests were abandoned; each of their futures ends as with
  // remove_pending_request.
  size_t prune_pending_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = pending_.size();
    pending_.clear();
    return count;
  }

  void execute() override {
    // Repeats only after NotForUs, with a fresh message each time as take_reply requires; at most
    // one reply for this client is completed per call.
    for (;;) {
      auto response = std::make_shared<Response>();
      int64_t sequence = 0;
      const auto taken = endpoint_.take_reply(response.get(), sequence);
      if (taken == detail::ClientEndpoint::Reply::None) {
        return;
      }
      if (taken == detail::ClientEndpoint::Reply::Taken) {
        complete(sequence, std::move(response));
        return;
      }
    }
  }

 private:
  struct Pending {
    Promise promise;
    SharedFuture shared;
    CallbackType callback;
  };

  int64_t send(const Request& request, Pending pending) {
    // Holding the lock across both the send and the emplace means a reply taken on an executor
    // thread cannot reach complete before its sequence is in pending_.
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t sequence = endpoint_.send_request(&request);
    if (sequence < 0) {
      pending.promise.set_exception(
          std::make_exception_ptr(std::runtime_error("failed to send the service request")));
      return sequence;
    }
    pending_.emplace(sequence, std::move(pending));
    return sequence;
  }

  void complete(int64_t sequence, SharedResponse response) {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = pending_.find(sequence);
      if (found == pending_.end()) {
        return;  // a duplicate, or a request given up on
      }
      pending = std::move(found->second);
      pending_.erase(found);
    }
    pending.promise.set_value(std::move(response));
    if (pending.callback) {
      pending.callback(pending.shared);
    }
  }

  std::mutex mutex_;
  // Keyed by the sequence number from send_request; an entry lives from a successful send until
  // its reply, its removal or a prune.
  std::map<int64_t, Pending> pending_;
};

}  // namespace rclcpp
