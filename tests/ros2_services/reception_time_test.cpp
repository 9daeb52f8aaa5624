// A handler that runs late, behind another in a mutually exclusive group, is told when the
// middleware received its message or request, not when it ran: MessageInfo's received_timestamp
// for subscriptions, rclcpp::current_request_reception_ns for services.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>
#include <std_msgs/msg/int32.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "ros2_test_env.hpp"
#include "spinning_thread.h"

// The process's system clock as this test binary sees it: every clock_gettime of the process,
// Fast DDS's reception stamps included, comes here, so a test can step CLOCK_REALTIME as NTP
// would without touching the machine's clock.
std::atomic<std::int64_t> g_realtime_step_ns{0};

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
  using Real = int (*)(clockid_t, struct timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, time);
  const std::int64_t step = g_realtime_step_ns.load();
  if (result == 0 && clock == CLOCK_REALTIME && step != 0) {
    const std::int64_t ns = time->tv_sec * 1000000000LL + time->tv_nsec + step;
    time->tv_sec = ns / 1000000000LL;
    time->tv_nsec = ns % 1000000000LL;
  }
  return result;
}

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::OneObjectiveJoint;
using ros2_test::wait_until;
using std_msgs::msg::Int32;

std::int64_t system_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Steps the system clock for its lifetime.
struct SystemClockStep {
  explicit SystemClockStep(std::chrono::nanoseconds step) { g_realtime_step_ns = step.count(); }
  ~SystemClockStep() { g_realtime_step_ns = 0; }
};

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ReceptionTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"reception_time_test"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("late_handlers");
    caller_ = std::make_shared<rclcpp::Node>("caller");
    // One mutually exclusive group: the second handler waits for the first.
    group_ = node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
    options_.callback_group = group_;
    blocker_ = node_->create_subscription<Int32>("blocker", rclcpp::QoS(10), [this](const Int32&) {
      blocking_.set_value();
      release_.wait();
    }, options_);
    blocker_pub_ = caller_->create_publisher<Int32>("blocker", rclcpp::QoS(10));
    executor_.add_node(node_);
    executor_.add_node(caller_);
    spinner_.emplace(executor_);
  }
  void TearDown() override {
    if (!released_) release_promise_.set_value();
    spinner_.reset();
    executor_.remove_node(node_);
    executor_.remove_node(caller_);
    node_.reset();
    caller_.reset();
    rclcpp::shutdown();
  }

  // Holds the group with the blocker's handler until released.
  void holdTheGroup() {
    ASSERT_TRUE(wait_until([&] { return blocker_pub_->get_subscription_count() >= 1; }));
    blocker_pub_->publish(Int32());
    ASSERT_EQ(blocking_future_.wait_for(10s), std::future_status::ready);
  }
  // Releases the group; the time just before.
  std::int64_t releaseTheGroup() {
    const std::int64_t at = steady_ns();
    release_promise_.set_value();
    released_ = true;
    return at;
  }

  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<rclcpp::Node> caller_;
  rclcpp::CallbackGroup::SharedPtr group_;
  rclcpp::SubscriptionOptions options_;
  std::promise<void> blocking_;
  std::future<void> blocking_future_ = blocking_.get_future();
  std::promise<void> release_promise_;
  std::shared_future<void> release_ = release_promise_.get_future().share();
  bool released_ = false;
  rclcpp::Subscription<Int32>::SharedPtr blocker_;
  rclcpp::Publisher<Int32>::SharedPtr blocker_pub_;
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 3};
  std::optional<SpinningThread> spinner_;
};

TEST_F(ReceptionTime, ALateSubscriptionHandlerIsToldWhenItsMessageArrived) {
  std::promise<std::int64_t> received;
  std::atomic<std::int64_t> ran_at{0};
  auto late = node_->create_subscription<Int32>(
      "late", rclcpp::QoS(10),
      [&](const Int32&, const rclcpp::MessageInfo& info) {
        ran_at = steady_ns();
        received.set_value(info.get_rmw_message_info().received_timestamp);
      },
      options_);
  auto pub = caller_->create_publisher<Int32>("late", rclcpp::QoS(10));
  ASSERT_TRUE(wait_until([&] { return pub->get_subscription_count() >= 1; }));
  holdTheGroup();

  const std::int64_t sent = steady_ns();
  pub->publish(Int32());
  ASSERT_TRUE(wait_until([&] { return late->is_ready(); }));  // the middleware has it
  const std::int64_t released = releaseTheGroup();

  auto stamp = received.get_future();
  ASSERT_EQ(stamp.wait_for(10s), std::future_status::ready);
  const std::int64_t arrival = stamp.get();
  EXPECT_GE(arrival, sent);
  EXPECT_LE(arrival, released);
  EXPECT_GT(ran_at.load(), released);
}

TEST_F(ReceptionTime, ALateServiceHandlerIsToldWhenItsRequestArrived) {
  EXPECT_EQ(rclcpp::current_request_reception_ns(), 0);  // no request handled here
  std::atomic<std::int64_t> arrival{0};
  std::atomic<std::int64_t> ran_at{0};
  auto service = node_->create_service<OneObjectiveJoint>(
      "late_service",
      [&](const std::shared_ptr<OneObjectiveJoint::Request>,
          std::shared_ptr<OneObjectiveJoint::Response>) {
        ran_at = steady_ns();
        arrival = rclcpp::current_request_reception_ns();
      },
      rmw_qos_profile_services_default, group_);
  auto client = caller_->create_client<OneObjectiveJoint>("late_service");
  ASSERT_TRUE(client->wait_for_service(10s));
  holdTheGroup();

  const std::int64_t sent = steady_ns();
  auto answer = client->async_send_request(std::make_shared<OneObjectiveJoint::Request>());
  ASSERT_TRUE(wait_until([&] { return service->is_ready(); }));
  const std::int64_t released = releaseTheGroup();

  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_GE(arrival.load(), sent);
  EXPECT_LE(arrival.load(), released);
  EXPECT_GT(ran_at.load(), released);
}

// A system clock step between a request's arrival and its late take leaves its reception time
// where it was: the stamp is taken on the steady clock when the middleware hands it over.
class ReceptionTimeAfterAClockStep : public ReceptionTime,
                                     public ::testing::WithParamInterface<std::chrono::seconds> {};

TEST_P(ReceptionTimeAfterAClockStep, ARequestTakenLateKeepsItsArrival) {
  std::atomic<std::int64_t> arrival{0};
  auto service = node_->create_service<OneObjectiveJoint>(
      "stepped_service",
      [&](const std::shared_ptr<OneObjectiveJoint::Request>,
          std::shared_ptr<OneObjectiveJoint::Response>) {
        arrival = rclcpp::current_request_reception_ns();
      },
      rmw_qos_profile_services_default, group_);
  auto client = caller_->create_client<OneObjectiveJoint>("stepped_service");
  ASSERT_TRUE(client->wait_for_service(10s));
  holdTheGroup();

  const std::int64_t sent = steady_ns();
  auto answer = client->async_send_request(std::make_shared<OneObjectiveJoint::Request>());
  ASSERT_TRUE(wait_until([&] { return service->is_ready(); }));
  const std::int64_t arrived_by = steady_ns();
  const std::int64_t system_before = system_ns();
  SystemClockStep step(GetParam());
  // The process's system clock has moved by the step.
  ASSERT_LT(std::abs(system_ns() - system_before - std::chrono::nanoseconds(GetParam()).count()),
            std::chrono::nanoseconds(1s).count());
  releaseTheGroup();

  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_GE(arrival.load(), sent);
  EXPECT_LE(arrival.load(), arrived_by);
}

INSTANTIATE_TEST_SUITE_P(Steps, ReceptionTimeAfterAClockStep,
                         ::testing::Values(std::chrono::seconds(5), std::chrono::seconds(-5)),
                         [](const ::testing::TestParamInfo<std::chrono::seconds>& info) {
                           return info.param.count() > 0 ? std::string("Forward")
                                                         : std::string("Backward");
                         });

}  // namespace
