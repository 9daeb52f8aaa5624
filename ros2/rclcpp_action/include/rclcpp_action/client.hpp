/*
 * Drives an action server through its three services and its feedback topic. Each async call
 * builds a request, sends it and returns a shared future, which the service client's response
 * callback fulfils while the node is spun. Feedback for every goal on the topic goes to one
 * callback together with the goal id, so callers tell goals apart by id. Results and cancellations
 * are requested by the ids that async_send_goal returns.
 */
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "rclcpp/node.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action {

// A small action client for tests and tools: sends goals under fresh ids, asks for results and
// cancellations by id and reports feedback. Its futures complete while its node is spun.
template <typename ActionT>
class Client {
 public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Client<ActionT>)
  using Goal = typename ActionT::Goal;
  using Result = typename ActionT::Result;
  using Feedback = typename ActionT::Feedback;
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using CancelService = typename ActionT::Impl::CancelGoalService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using FeedbackCallback = std::function<void(const GoalUUID&, std::shared_ptr<const Feedback>)>;

  // What a result request yields: the goal id it was asked for, the server's status cast to
  // ResultCode, and a copy of the result.
  struct WrappedResult {
    GoalUUID goal_id{};
    ResultCode code = ResultCode::UNKNOWN;
    std::shared_ptr<Result> result;
  };

  Client(rclcpp::Node& node, const std::string& name, rclcpp::CallbackGroup::SharedPtr group = nullptr)
      : send_goal_(node.create_client<SendGoalService>(name + "/_action/send_goal",
                                                       rmw_qos_profile_services_default, group)),
        get_result_(node.create_client<GetResultService>(name + "/_action/get_result",
                                                         rmw_qos_profile_services_default, group)),
        cancel_(node.create_client<CancelService>(name + "/_action/cancel_goal",
                                                  rmw_qos_profile_services_default, group)) {
    // The feedback subscription has depth 10. The aliasing pointer hands the callback the feedback
    // member while keeping the whole message alive.
    feedback_sub_ = node.create_subscription<FeedbackMessage>(
        name + "/_action/feedback", 10, [this](std::shared_ptr<FeedbackMessage> message) {
          if (feedback_callback_) {
            feedback_callback_(message->goal_id.uuid,
                               std::shared_ptr<const Feedback>(message, &message->feedback));
          }
        });
  }

  template <typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_action_server(std::chrono::duration<RepT, RatioT> timeout) {
    // Waits for each service in turn with the full timeout and stops at the first that is not
    // available, so a 100 ms timeout can take up to 300 ms.
    return send_goal_->wait_for_service(timeout) && get_result_->wait_for_service(timeout) &&
           cancel_->wait_for_service(timeout);
  }
  // Set before sending goals; runs on an executor thread.
  void set_feedback_callback(FeedbackCallback callback) { feedback_callback_ = std::move(callback); }

  // The new goal's id and whether the server accepted it.
  std::pair<GoalUUID, std::shared_future<bool>> async_send_goal(const Goal& goal) {
    auto request = std::make_shared<typename SendGoalService::Request>();
    request->goal_id.uuid = generate_goal_id();
    request->goal = goal;
    // The promise is held by shared pointer so the copyable response callback can own it and
    // fulfil it later.
    auto accepted = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> future = accepted->get_future().share();
    send_goal_->async_send_request(
        request, [accepted](typename rclcpp::Client<SendGoalService>::SharedFuture response) {
          accepted->set_value(response.get()->accepted);
        });
    return {request->goal_id.uuid, future};
  }

  std::shared_future<WrappedResult> async_get_result(const GoalUUID& goal_id) {
    auto request = std::make_shared<typename GetResultService::Request>();
    request->goal_id.uuid = goal_id;
    auto promise = std::make_shared<std::promise<WrappedResult>>();
    std::shared_future<WrappedResult> future = promise->get_future().share();
    get_result_->async_send_request(
        request, [promise, goal_id](typename rclcpp::Client<GetResultService>::SharedFuture response) {
          WrappedResult wrapped;
          wrapped.goal_id = goal_id;
          // The response's status is cast to ResultCode as it is, without any check.
          wrapped.code = static_cast<ResultCode>(response.get()->status);
          // Copies the result out of the response into a new shared object.
          wrapped.result = std::make_shared<Result>(response.get()->result);
          promise->set_value(std::move(wrapped));
        });
    return future;
  }

  // A zero id cancels every goal.
  std::shared_future<typename CancelService::Response::SharedPtr> async_cancel_goal(const GoalUUID& goal_id) {
    auto request = std::make_shared<typename CancelService::Request>();
    // Only the id is set and the stamp stays zero, so the server's cancel rules match by id alone,
    // or cancel every goal when the id is zero.
    request->goal_info.goal_id.uuid = goal_id;
    return cancel_->async_send_request(request).share();
  }

 private:
  typename rclcpp::Client<SendGoalService>::SharedPtr send_goal_;
  typename rclcpp::Client<GetResultService>::SharedPtr get_result_;
  typename rclcpp::Client<CancelService>::SharedPtr cancel_;
  typename rclcpp::Subscription<FeedbackMessage>::SharedPtr feedback_sub_;
  FeedbackCallback feedback_callback_;
};

template <typename ActionT>
typename Client<ActionT>::SharedPtr create_client(rclcpp::Node::SharedPtr node, const std::string& name,
                                                  rclcpp::CallbackGroup::SharedPtr group = nullptr) {
  // node must not be null, because it is dereferenced to build the client.
  return std::make_shared<Client<ActionT>>(*node, name, std::move(group));
}

}  // namespace rclcpp_action
