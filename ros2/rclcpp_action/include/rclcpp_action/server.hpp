/*
 * Serves one action as a single executable. is_ready reports a pending goal, cancel or result
 * request or an expired goal, and each execute handles at most one request, goal requests first,
 * and then removes expired goals. All goal records live in goals_ under mutex_. Every change goes
 * through change_then_send, which edits the records under the lock and runs the replies and status
 * publications it collected afterwards, in ticket order. Goal handles reach back through a weak
 * pointer to publish feedback, start execution, and end or drop their goal. An ended goal keeps
 * its result for the result timeout and answers result requests until it is removed.
 */
#pragma once

#include <action_msgs/msg/goal_status_array.hpp>
#include <action_msgs/srv/cancel_goal.hpp>
#include <rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcl_action/action_server.h"
#include "rclcpp_action/detail/goal_state.hpp"
#include "rclcpp_action/detail/ordered_sends.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/detail/service_endpoints.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/executable.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/reception_time.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action {

// An action server: services "<name>/_action/send_goal", ".../cancel_goal", ".../get_result"
// and topics ".../feedback", ".../status" (reliable, transient local, depth 1). It is one
// executable of its callback group, so handle_goal, handle_cancel and handle_accepted run on an
// executor thread inside that group; the goal response is sent before handle_accepted runs, and
// both goal callbacks can ask rclcpp::current_request_reception_ns when the goal arrived. The
// status array is published on every change; results are kept for the result timeout.
template <typename ActionT>
class Server : public rclcpp::Executable, public std::enable_shared_from_this<Server<ActionT>> {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Server<ActionT>)
  using Goal = typename ActionT::Goal;
  using Result = typename ActionT::Result;
  using Feedback = typename ActionT::Feedback;
  using GoalHandle = ServerGoalHandle<ActionT>;
  using GoalCallback = std::function<GoalResponse(const GoalUUID&, std::shared_ptr<const Goal>)>;
  using CancelCallback = std::function<CancelResponse(std::shared_ptr<GoalHandle>)>;
  using AcceptedCallback = std::function<void(std::shared_ptr<GoalHandle>)>;

  // Each service refuses requests once the context is shut down; the two topics take their QoS
  // from the profiles in the options.
  Server(std::shared_ptr<rclcpp::detail::NodeCore> node, const std::string& name,
         const rcl_action_server_options_t& options, GoalCallback handle_goal,
         CancelCallback handle_cancel, AcceptedCallback handle_accepted)
      : send_goal_(node, name + "/_action/send_goal", support<SendGoalRequest>(),
                   support<SendGoalResponse>(), options.goal_service_qos, kAfterShutdown),
        cancel_goal_(node, name + "/_action/cancel_goal", support<CancelRequest>(),
                     support<CancelResponseMessage>(), options.cancel_service_qos, kAfterShutdown),
        get_result_(node, name + "/_action/get_result", support<GetResultRequest>(),
                    support<GetResultResponse>(), options.result_service_qos, kAfterShutdown),
        feedback_(node, name + "/_action/feedback", qos_of(options.feedback_topic_qos)),
        status_(node, name + "/_action/status", qos_of(options.status_topic_qos)),
        result_timeout_(std::chrono::nanoseconds(options.result_timeout.nanoseconds)),
        handle_goal_(std::move(handle_goal)),
        handle_cancel_(std::move(handle_cancel)),
        handle_accepted_(std::move(handle_accepted)) {}

  // Also ready once the earliest expiry has passed; expires stays at max until a goal ends, so
  // this only fires after an ended goal's result timeout.
  bool is_ready() override {
    return send_goal_.has_request() || cancel_goal_.has_request() || get_result_.has_request() ||
           next_deadline() <= Clock::now();
  }

  void execute() override {
    if (send_goal_.has_request()) {
      take_goal_request();
    } else if (cancel_goal_.has_request()) {
      take_cancel_request();
    } else if (get_result_.has_request()) {
      take_result_request();
    }
    // Runs on every execute, even when no request was taken, so expired goals are removed without
    // needing new requests.
    forget_expired_goals();
  }

  Clock::time_point next_deadline() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto earliest = Clock::time_point::max();
    // With no goals, or none ended, the result is time_point::max.
    for (const auto& goal : goals_) earliest = std::min(earliest, goal.expires);
    return earliest;
  }

 private:
  // Lets goal handles call the private feedback, execute, end and drop methods.
  friend class ServerGoalHandle<ActionT>;
  using SendGoalRequest = typename ActionT::Impl::SendGoalService::Request;
  using SendGoalResponse = typename ActionT::Impl::SendGoalService::Response;
  using GetResultRequest = typename ActionT::Impl::GetResultService::Request;
  using GetResultResponse = typename ActionT::Impl::GetResultService::Response;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using CancelRequest = action_msgs::srv::CancelGoal::Request;
  using CancelResponseMessage = action_msgs::srv::CancelGoal::Response;
  using StatusArray = action_msgs::msg::GoalStatusArray;
  using Sends = detail::OrderedSends::Batch;
  // Nothing is answered once the context is shut down, as rcl_action refuses then.
  static constexpr auto kAfterShutdown = rclcpp::detail::ServiceEndpoint::AfterShutdown::Refuse;

  // One accepted goal. handle is weak, so the server never keeps a goal's handle alive, and it is
  // reset when the goal ends. waiting_for_result holds result requests that arrived before the
  // end, and expires stays at max until then.
  struct GoalRecord {
    action_msgs::msg::GoalInfo info;
    std::shared_ptr<detail::GoalState> state;  // shared with the goal's handle
    std::weak_ptr<GoalHandle> handle;
    std::shared_ptr<const GetResultResponse> result;  // once the goal has ended
    std::vector<rmw_request_id_t> waiting_for_result;
    Clock::time_point expires = Clock::time_point::max();
  };

  template <typename MessageT>
  static const rosidl_message_type_support_t* support() {
    return rosidl_typesupport_introspection_cpp::get_message_type_support_handle<MessageT>();
  }
  static rclcpp::QoS qos_of(const rmw_qos_profile_t& profile) {
    // History and depth are taken from the profile first, and the rest of the profile is then
    // applied on top.
    return rclcpp::QoS(rclcpp::QoSInitialization(profile.history, profile.depth), profile);
  }
  static bool can_cancel(const GoalRecord& goal) {
    // GoalState::next reports a forbidden move as STATUS_UNKNOWN, so this asks whether CANCELING
    // may follow the current status.
    return detail::GoalState::next(goal.state->get(), GoalStatus::STATUS_CANCELING) != GoalStatus::STATUS_UNKNOWN;
  }

  // Changes the goals under the lock, then sends what the change produced (replies, status
  // arrays) after releasing it, in the order of the changes: executor threads look at the
  // goals' deadlines under the same lock and never wait for a send.
  template <typename Change>
  void change_then_send(Change&& change) {
    Sends sends;
    uint64_t ticket;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The ticket is taken only after change returns. If change throws, no ticket is left unrun,
      // the lock is released and the collected sends are dropped.
      change(sends);
      ticket = sends_.take_ticket();
    }
    // Runs outside the lock, after every earlier ticket's batch has run.
    sends_.run(ticket, sends);
  }

  // Linear search. The caller must hold mutex_, and the pointer stays valid only until goals_ is
  // next pushed to or erased from.
  GoalRecord* find_locked(const GoalUUID& uuid) {
    for (auto& goal : goals_) {
      if (goal.info.goal_id.uuid == uuid) return &goal;
    }
    return nullptr;
  }

  template <typename ResponseT>
  std::function<void()> reply(rclcpp::detail::ServiceEndpoint& endpoint, const rmw_request_id_t& header,
                              std::shared_ptr<const ResponseT> response) {
    // The header is copied and the response shared, so both stay valid until the batch runs after
    // the lock is released.
    return [&endpoint, header, response] { endpoint.send_response(header, response.get()); };
  }

  void take_goal_request() {
    rmw_request_id_t header{};
    auto request = std::make_shared<SendGoalRequest>();
    int64_t reception_ns = 0;
    if (!send_goal_.take_request(request.get(), header, &reception_ns)) return;
    // handle_goal and handle_accepted (and an execute run inside it) may ask when the goal
    // request arrived (rclcpp::current_request_reception_ns).
    rclcpp::detail::RequestReceptionScope reception(reception_ns);
    const GoalUUID uuid = request->goal_id.uuid;
    bool duplicate;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked under the lock, which is then released, so handle_goal_ runs without mutex_ held.
      duplicate = find_locked(uuid) != nullptr;
    }
    // The goal aliases the request, keeping the whole request alive as long as the goal pointer
    // lives.
    std::shared_ptr<const Goal> goal(request, &request->goal);
    const GoalResponse decision = duplicate ? GoalResponse::REJECT : handle_goal_(uuid, goal);
    auto response = std::make_shared<SendGoalResponse>();
    response->accepted = decision != GoalResponse::REJECT;
    response->stamp = detail::stamp_now();
    // A rejection changes no state, so its reply is sent at once without a ticket.
    if (!response->accepted) {
      send_goal_.send_response(header, response.get());
      return;
    }
    // ACCEPT_AND_EXECUTE starts the goal at EXECUTING; any other accepting answer starts it at
    // ACCEPTED.
    auto state = std::make_shared<detail::GoalState>(decision == GoalResponse::ACCEPT_AND_EXECUTE
                                                         ? GoalStatus::STATUS_EXECUTING
                                                         : GoalStatus::STATUS_ACCEPTED);
    // weak_from_this is non-empty only when the server is owned by a shared pointer, as
    // create_server ensures.
    std::shared_ptr<GoalHandle> handle(new GoalHandle(this->weak_from_this(), uuid, goal, state));
    change_then_send([&](Sends& sends) {
      GoalRecord record;
      record.info.goal_id.uuid = uuid;
      record.info.stamp = response->stamp;
      record.state = state;
      // The record keeps only a weak reference, and handle_accepted_ receives the strong one.
      record.handle = handle;
      goals_.push_back(std::move(record));
      sends.push_back(reply<SendGoalResponse>(send_goal_, header, response));
      sends.push_back(status_locked());
    });
    // Runs after change_then_send has sent the accept reply and the status array.
    handle_accepted_(std::move(handle));
  }

  // A zero id with a zero stamp cancels every goal; a stamp cancels the goals accepted at or
  // before it; an id cancels that goal.
  static bool cancel_matches(const action_msgs::msg::GoalInfo& wanted, const GoalRecord& goal) {
    const bool any_id = detail::is_zero(wanted.goal_id.uuid);
    const bool no_stamp = wanted.stamp.sec == 0 && wanted.stamp.nanosec == 0;
    if (!any_id && goal.info.goal_id.uuid == wanted.goal_id.uuid) return true;
    if (any_id && no_stamp) return true;
    // Example with wanted id X and stamp 10 s 500 ns: goal X matches by id, a goal stamped 10 s
    // 400 ns or 9 s 900 ns matches by stamp, and one stamped 10 s 600 ns does not.
    const auto& s = goal.info.stamp;
    return !no_stamp && (s.sec < wanted.stamp.sec ||
                         (s.sec == wanted.stamp.sec && s.nanosec <= wanted.stamp.nanosec));
  }

  void take_cancel_request() {
    rmw_request_id_t header{};
    CancelRequest request;
    if (!cancel_goal_.take_request(&request, header)) return;
    const auto& wanted = request.goal_info;
    auto response = std::make_shared<CancelResponseMessage>();
    std::vector<std::shared_ptr<GoalHandle>> candidates;
    bool named_goal_found = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& goal : goals_) {
        if (!cancel_matches(wanted, goal)) continue;
        // This is set even when the named goal can no longer be canceled or its handle is gone, so
        // the reply can tell a terminated goal from an unknown one.
        named_goal_found |= goal.info.goal_id.uuid == wanted.goal_id.uuid;
        if (!can_cancel(goal)) continue;
        // Goals whose handle is already gone are not offered to handle_cancel_.
        if (auto handle = goal.handle.lock()) candidates.push_back(std::move(handle));
      }
    }
    if (candidates.empty()) {
      const bool named = !detail::is_zero(wanted.goal_id.uuid);
      // With no candidate, a request without an id is rejected, a named goal that matched is
      // reported as terminated, and an id that matched nothing is reported as unknown.
      response->return_code = !named ? CancelResponseMessage::ERROR_REJECTED
                              : named_goal_found ? CancelResponseMessage::ERROR_GOAL_TERMINATED
                                                 : CancelResponseMessage::ERROR_UNKNOWN_GOAL_ID;
      cancel_goal_.send_response(header, response.get());
      return;
    }
    std::vector<GoalUUID> accepted;
    for (auto& handle : candidates) {
      // handle_cancel_ runs without mutex_ held, once per candidate, in order of acceptance.
      if (handle_cancel_(handle) == CancelResponse::ACCEPT) accepted.push_back(handle->get_goal_id());
    }
    change_then_send([&](Sends& sends) {
      for (const auto& uuid : accepted) {
        GoalRecord* goal = find_locked(uuid);
        // Checked again because the goal may have ended or been removed while handle_cancel_ ran;
        // the status is set directly since can_cancel has just allowed the move.
        if (goal && can_cancel(*goal)) {
          goal->state->set(GoalStatus::STATUS_CANCELING);
          response->goals_canceling.push_back(goal->info);
        }
      }
      // The code is REJECTED when handle_cancel_ refused every candidate or every accepted one
      // ended in the meantime.
      response->return_code = response->goals_canceling.empty() ? CancelResponseMessage::ERROR_REJECTED
                                                                 : CancelResponseMessage::ERROR_NONE;
      sends.push_back(reply<CancelResponseMessage>(cancel_goal_, header, response));
      if (!response->goals_canceling.empty()) sends.push_back(status_locked());
    });
  }

  void take_result_request() {
    rmw_request_id_t header{};
    GetResultRequest request;
    if (!get_result_.take_request(&request, header)) return;
    change_then_send([&](Sends& sends) {
      // An unknown goal gets STATUS_UNKNOWN at once and an ended goal gets its stored response.
      // Any other goal queues the request header until end_goal_locked answers it.
      GoalRecord* goal = find_locked(request.goal_id.uuid);
      if (goal == nullptr) {
        auto unknown = std::make_shared<GetResultResponse>();
        unknown->status = GoalStatus::STATUS_UNKNOWN;
        sends.push_back(reply<GetResultResponse>(get_result_, header, unknown));
      } else if (goal->result) {
        sends.push_back(reply<GetResultResponse>(get_result_, header, goal->result));
      } else {
        goal->waiting_for_result.push_back(header);
      }
    });
  }

  void forget_expired_goals() {
    change_then_send([&](Sends& sends) {
      const auto now = Clock::now();
      const auto before = goals_.size();
      // Only ended goals have a finite expires, so only they are removed; the status array is
      // republished when any were.
      goals_.erase(std::remove_if(goals_.begin(), goals_.end(),
                                  [now](const GoalRecord& goal) { return goal.expires <= now; }),
                   goals_.end());
      if (goals_.size() != before) sends.push_back(status_locked());
    });
  }

  // The status array as it is now, to be published after the lock is released.
  std::function<void()> status_locked() {
    // Built under the lock so it matches goals_ at this change, and published later by the batch.
    auto array = std::make_shared<StatusArray>();
    array->status_list.reserve(goals_.size());
    for (const auto& goal : goals_) {
      action_msgs::msg::GoalStatus status;
      status.goal_info = goal.info;
      status.status = goal.state->get();
      array->status_list.push_back(std::move(status));
    }
    return [this, array] { status_.publish(*array); };
  }

  // Called by goal handles, from any thread.
  void publish_feedback(const GoalUUID& uuid, const Feedback& feedback) {
    // Publishes without mutex_, and whether or not the goal is known or still active.
    FeedbackMessage message;
    message.goal_id.uuid = uuid;
    message.feedback = feedback;
    feedback_.publish(message);
  }

  void execute_goal(const GoalUUID& uuid) {
    change_then_send([&](Sends& sends) {
      // change_locked throws RCLError for an unknown goal or a forbidden move; this happens before
      // a ticket is taken, so nothing is published.
      change_locked(uuid, GoalStatus::STATUS_EXECUTING);
      sends.push_back(status_locked());
    });
  }

  void end_goal(const GoalUUID& uuid, int8_t status, typename Result::SharedPtr result) {
    // The status is applied as an event first, so the stored response carries it; a forbidden move
    // throws and stores nothing.
    change_then_send([&](Sends& sends) { end_goal_locked(change_locked(uuid, status), std::move(result), sends); });
  }

  // The goal's handle is gone: an active goal ends as canceled with an empty result.
  void drop_goal(const GoalUUID& uuid) {
    change_then_send([&](Sends& sends) {
      GoalRecord* goal = find_locked(uuid);
      // Unknown or already ended goals are left alone; an active one is set to CANCELED directly,
      // without the state machine's checks.
      if (goal == nullptr || detail::GoalState::is_terminal(goal->state->get())) return;
      goal->state->set(GoalStatus::STATUS_CANCELED);
      end_goal_locked(*goal, std::make_shared<Result>(), sends);
    });
  }

  GoalRecord& change_locked(const GoalUUID& uuid, int8_t event) {
    GoalRecord* goal = find_locked(uuid);
    if (goal == nullptr) {
      // Also reached for a goal already removed after its result timeout.
      throw rclcpp::exceptions::RCLError("goal " + to_string(uuid) + ": event " + std::to_string(event) +
                                         " for a goal this server does not know");
    }
    goal->state->apply(event, uuid);
    return *goal;
  }

  // A client sees the goal's final status before its result.
  void end_goal_locked(GoalRecord& goal, typename Result::SharedPtr result, Sends& sends) {
    auto response = std::make_shared<GetResultResponse>();
    response->status = goal.state->get();
    // A null result leaves the default-constructed result in the response.
    if (result) response->result = *result;
    goal.result = response;
    // The record lets go of the handle, so cancel requests find no handle for this goal from now
    // on.
    goal.handle.reset();
    // With the default options, the record and its result stay for 15 minutes after the goal ends.
    goal.expires = Clock::now() + std::chrono::duration_cast<Clock::duration>(result_timeout_);
    sends.push_back(status_locked());
    for (const auto& header : goal.waiting_for_result) {
      sends.push_back(reply<GetResultResponse>(get_result_, header, goal.result));
    }
    // Each waiting request is answered once; later requests get the stored result directly.
    goal.waiting_for_result.clear();
  }

  rclcpp::detail::ServiceEndpoint send_goal_;
  rclcpp::detail::ServiceEndpoint cancel_goal_;
  rclcpp::detail::ServiceEndpoint get_result_;
  rclcpp::Publisher<FeedbackMessage> feedback_;
  rclcpp::Publisher<StatusArray> status_;
  const std::chrono::nanoseconds result_timeout_;
  GoalCallback handle_goal_;
  CancelCallback handle_cancel_;
  AcceptedCallback handle_accepted_;
  // mutable so that next_deadline, a const method, can lock it.
  mutable std::mutex mutex_;
  std::vector<GoalRecord> goals_;  // in order of acceptance, as the status array lists them
  // Orders the batches of concurrent changes; its ticket counter is guarded by mutex_.
  detail::OrderedSends sends_;
};

template <typename ActionT>
void ServerGoalHandle<ActionT>::publish_feedback(std::shared_ptr<Feedback> feedback) {
  // Feedback from a handle whose server is gone is dropped.
  if (auto server = server_.lock()) server->publish_feedback(uuid_, *feedback);
}

template <typename ActionT>
void ServerGoalHandle<ActionT>::execute() {
  if (auto server = server_.lock()) {
    server->execute_goal(uuid_);
  } else {
    // Without a server, the shared state still moves and still throws on a forbidden move, but
    // nothing is published.
    state_->apply(GoalStatus::STATUS_EXECUTING, uuid_);
  }
}

template <typename ActionT>
void ServerGoalHandle<ActionT>::end(int8_t status, typename Result::SharedPtr result) {
  if (auto server = server_.lock()) {
    server->end_goal(uuid_, status, std::move(result));
  } else {
    // Without a server, the status is applied to the shared state in the same way, and the result
    // is discarded.
    state_->apply(status, uuid_);
  }
}

template <typename ActionT>
void ServerGoalHandle<ActionT>::drop() {
  // Nothing happens when the server is gone.
  if (auto server = server_.lock()) server->drop_goal(uuid_);
}

// Creates an action server in `group` (the node's default group when none). `node` is a node
// pointer or shared pointer.
template <typename ActionT, typename NodeT>
typename Server<ActionT>::SharedPtr create_server(
    NodeT node, const std::string& name, typename Server<ActionT>::GoalCallback handle_goal,
    typename Server<ActionT>::CancelCallback handle_cancel,
    typename Server<ActionT>::AcceptedCallback handle_accepted,
    const rcl_action_server_options_t& options = rcl_action_server_get_default_options(),
    rclcpp::CallbackGroup::SharedPtr group = nullptr) {
  // Works for a raw node pointer and a shared pointer alike, since both dereference with ->.
  const auto& core = node->get_node_core();
  auto server = std::make_shared<Server<ActionT>>(core, core->resolve_topic_name(name, true), options,
                                                  std::move(handle_goal), std::move(handle_cancel),
                                                  std::move(handle_accepted));
  // Registered as one executable of group, so the executor then calls is_ready and execute on it.
  core->add_executable(server, std::move(group));
  return server;
}

}  // namespace rclcpp_action
