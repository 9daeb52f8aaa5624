/*
 * Exercises rclcpp services and clients inside one process. For each test the fixture starts a
 * context, creates a server node and a caller node, and hands both to a four-thread executor that
 * a SpinningThread drives; TearDown releases them in the reverse order. The tests cover both forms
 * of service callback and the request header they see, concurrent clients, malformed requests, a
 * reply the middleware refuses, a call answered after its server's context is shut down, and
 * waiting for a service nobody offers. Some tests skip the client and use a raw TopicWriter or
 * TopicReader on a service's rq/…Request or rr/…Reply topic.
 */
#include <gtest/gtest.h>

#include <quillrun_protocol/srv/one_objective_joint.hpp>
#include <rclcpp/rclcpp.hpp>
#include <ros2_transport/message_codec.hpp>
#include <ros2_transport/topic_reader.hpp>
#include <ros2_transport/topic_writer.hpp>
#include <rosidl_runtime_c/message_type_support_struct.h>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>
#include <std_msgs/msg/int32.hpp>

#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "ros2_test_env.hpp"
#include "spinning_thread.h"

namespace {

using namespace std::chrono_literals;
using quillrun_protocol::srv::OneObjectiveJoint;
using Request = OneObjectiveJoint::Request;
using Response = OneObjectiveJoint::Response;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"service_test"};
    // SignalHandlerOptions::None installs no signal handlers, so each test's init and shutdown
    // leave the process's signal handling as it was.
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    server_ = std::make_shared<rclcpp::Node>("server");
    caller_ = std::make_shared<rclcpp::Node>("caller");
    executor_.add_node(server_);
    executor_.add_node(caller_);
    // The spinner is built last, once both nodes are in the executor.
    spinner_.emplace(executor_);
  }
  void TearDown() override {
    // The spinner goes first, before the nodes it spins are removed and released; shutdown comes
    // last, pairing with the init in SetUp.
    spinner_.reset();
    executor_.remove_node(server_);
    executor_.remove_node(caller_);
    server_.reset();
    caller_.reset();
    rclcpp::shutdown();
  }

  static std::shared_ptr<Request> request_with(std::vector<double> data) {
    auto request = std::make_shared<Request>();
    request->data = std::move(data);
    return request;
  }

  std::shared_ptr<rclcpp::Node> server_;
  std::shared_ptr<rclcpp::Node> caller_;
  // Four threads let the service callback and the client's reply handling run at the same time.
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 4};
  // Optional, so the spinner can be created after the nodes are added and destroyed before they
  // are removed.
  std::optional<SpinningThread> spinner_;
};

TEST_F(ServiceTest, BothCallbackFormsAnswerWithTheRequestHeader) {
  auto plain = server_->create_service<OneObjectiveJoint>(
      "plain", [](const std::shared_ptr<Request> request, std::shared_ptr<Response> response) {
        response->result = static_cast<int32_t>(request->data.size());
      });
  std::atomic<int64_t> seen_sequence{0};
  std::atomic<bool> guid_given{false};
  auto with_header = server_->create_service<OneObjectiveJoint>(
      "with_header", [&](const std::shared_ptr<rmw_request_id_t> header,
                         const std::shared_ptr<Request>, std::shared_ptr<Response> response) {
        seen_sequence = header->sequence_number;
        const int8_t zeros[16] = {};
        // guid_given is true when any of the 16 writer_guid bytes is non-zero.
        guid_given = std::memcmp(header->writer_guid, zeros, sizeof zeros) != 0;
        response->message = "header";
      });
  // A node in the root namespace gives the fully qualified name "/plain".
  EXPECT_STREQ(plain->get_service_name(), "/plain");

  auto plain_client = caller_->create_client<OneObjectiveJoint>("plain");
  auto header_client = caller_->create_client<OneObjectiveJoint>("with_header");
  ASSERT_TRUE(plain_client->wait_for_service(10s));
  ASSERT_TRUE(header_client->wait_for_service(10s));

  auto first = plain_client->async_send_request(request_with({1, 2, 3}));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get()->result, 3);

  // The throwaway first request moves the second request's sequence number off the first one, so
  // the later equality shows the header carries the id of the request being answered.
  header_client->async_send_request(request_with({}));  // a request id of its own
  auto second = header_client->async_send_request(request_with({}));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get()->message, "header");
  EXPECT_EQ(seen_sequence.load(), second.request_id);
  EXPECT_TRUE(guid_given.load());

  std::promise<int32_t> called_back;
  plain_client->async_send_request(request_with({5, 5}), [&](rclcpp::Client<OneObjectiveJoint>::SharedFuture f) {
    called_back.set_value(f.get()->result);
  });
  auto callback_result = called_back.get_future();
  ASSERT_EQ(callback_result.wait_for(10s), std::future_status::ready);
  // 2 is the size of {5, 5}, delivered through the callback rather than the returned future.
  EXPECT_EQ(callback_result.get(), 2);
}

// Both clients' request writers number their samples from 1, so a client that took replies by
// sequence number alone would complete its futures with the other client's answers.
TEST_F(ServiceTest, TwoClientsCallingAtOnceGetOnlyTheirOwnAnswers) {
  auto service = server_->create_service<OneObjectiveJoint>(
      "echo_first", [](const std::shared_ptr<Request> request, std::shared_ptr<Response> response) {
        response->result = static_cast<int32_t>(request->data.at(0));
      });
  auto client_a = caller_->create_client<OneObjectiveJoint>("echo_first");
  auto client_b = caller_->create_client<OneObjectiveJoint>("echo_first");
  ASSERT_TRUE(client_a->wait_for_service(10s));
  ASSERT_TRUE(client_b->wait_for_service(10s));

  // All 25 requests go out before any reply is awaited, so they are in flight together; it counts
  // the replies whose result equals the value that was sent.
  auto call_many = [](rclcpp::Client<OneObjectiveJoint>::SharedPtr client, int base) {
    std::vector<std::pair<int, rclcpp::Client<OneObjectiveJoint>::FutureAndRequestId>> calls;
    for (int i = 0; i < 25; ++i) {
      calls.emplace_back(base + i, client->async_send_request(request_with({double(base + i)})));
    }
    int right = 0;
    for (auto& [expected, call] : calls) {
      if (call.wait_for(10s) == std::future_status::ready && call.get()->result == expected) ++right;
    }
    return right;
  };
  // Two async threads make the clients call at the same time; the bases 1000 and 2000 keep their
  // values apart.
  auto a = std::async(std::launch::async, call_many, client_a, 1000);
  auto b = std::async(std::launch::async, call_many, client_b, 2000);
  EXPECT_EQ(a.get(), 25);
  EXPECT_EQ(b.get(), 25);
}

// A writer that claims the request type's wire name but sends a std_msgs/Int32: its payload
// reads as a float64[] length with nothing behind it.
TEST_F(ServiceTest, MalformedRequestsAreDroppedAndTheServiceKeepsServing) {
  std::atomic<int> calls{0};
  auto service = server_->create_service<OneObjectiveJoint>(
      "guarded", [&](const std::shared_ptr<Request> request, std::shared_ptr<Response> response) {
        ++calls;
        response->result = static_cast<int32_t>(request->data.size());
      });

  namespace its = rosidl_typesupport_introspection_cpp;
  const rosidl_message_type_support_t* int32_support =
      its::get_message_type_support_handle<std_msgs::msg::Int32>();
  // It copies the Int32 introspection members and gives them the request's namespace and name, so
  // the codec announces the service's request type while it serializes a single int32.
  its::MessageMembers impostor = *static_cast<const its::MessageMembers*>(int32_support->data);
  impostor.message_namespace_ = "quillrun_protocol::srv";
  impostor.message_name_ = "OneObjectiveJoint_Request";
  const rosidl_message_type_support_t impostor_support{int32_support->typesupport_identifier,
                                                       &impostor, int32_support->func};
  auto codec = std::make_shared<ros2_transport::MessageCodec>(&impostor_support);
  // "rq/guardedRequest" is the request topic of the service "guarded".
  ros2_transport::TopicWriter hostile(rclcpp::contexts::get_global_default_context()->participant(),
                                      "rq/guardedRequest", codec, ros2_transport::TopicQos());
  // It waits until the service's request reader matches, so that the bad samples are not written
  // to nobody.
  ASSERT_TRUE(hostile.wait_for_readers(1, std::chrono::milliseconds(10000)));
  for (int32_t length : {-1, 0x10000000, 5}) {  // 4 GiB, 2 GiB of doubles, 5 doubles: none present
    std_msgs::msg::Int32 bad;
    bad.data = length;
    ASSERT_TRUE(hostile.write(&bad));
  }
  // The service no longer reports ready once it has taken the bad samples; calls equal to 1 later
  // shows that none of them reached the callback.
  ASSERT_TRUE(ros2_test::wait_until([&] { return !service->is_ready(); }));

  auto client = caller_->create_client<OneObjectiveJoint>("guarded");
  ASSERT_TRUE(client->wait_for_service(10s));
  auto answer = client->async_send_request(request_with({1, 2}));
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  // 2 is the size of {1, 2}.
  EXPECT_EQ(answer.get()->result, 2);
  EXPECT_EQ(calls.load(), 1);
}

// A keep-all service whose client never takes its replies: once both histories are full the
// middleware refuses a reply, and send_response throws, as rclcpp does, instead of dropping it
// without a word. The replies are sent until that refusal, however long they take; their count
// is bounded by the two histories (the middleware keeps 5000 samples in each by default).
TEST_F(ServiceTest, AReplyTheMiddlewareRefusesThrows) {
  rmw_qos_profile_t keep_all = rmw_qos_profile_services_default;
  keep_all.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  // The callback only hands out the request header, so that the test can send replies for that
  // request itself.
  std::promise<rmw_request_id_t> asked;
  auto service = server_->create_service<OneObjectiveJoint>(
      "stalled",
      [&](const std::shared_ptr<rmw_request_id_t> header, const std::shared_ptr<Request>,
          std::shared_ptr<Response>) { asked.set_value(*header); },
      keep_all);
  auto participant = rclcpp::contexts::get_global_default_context()->participant();
  ros2_transport::TopicQos reply_qos;
  reply_qos.history = ros2_transport::History::KeepAll;
  // A keep-all reply reader that is never taken from, so its history fills together with the
  // service's reply writer history.
  ros2_transport::TopicReader replies(
      participant, "rr/stalledReply",
      std::make_shared<ros2_transport::MessageCodec>(
          rosidl_typesupport_introspection_cpp::get_message_type_support_handle<Response>()),
      reply_qos, nullptr);
  ros2_transport::TopicWriter requests(
      participant, "rq/stalledRequest",
      std::make_shared<ros2_transport::MessageCodec>(
          rosidl_typesupport_introspection_cpp::get_message_type_support_handle<Request>()),
      ros2_transport::TopicQos());
  ASSERT_TRUE(requests.wait_for_readers(1, std::chrono::milliseconds(10000)));
  ASSERT_TRUE(replies.wait_for_writers(1, std::chrono::milliseconds(10000)));
  ros2_transport::SampleIdentity reply_to;
  // The request names this reader's GUID as its related writer, which is how the server addresses
  // its replies to this reader.
  reply_to.writer = replies.guid();
  ASSERT_TRUE(requests.write(request_with({1}).get(), reply_to, nullptr));
  auto header_future = asked.get_future();
  ASSERT_EQ(header_future.wait_for(10s), std::future_status::ready);
  const rmw_request_id_t header = header_future.get();

  Response response;
  bool refused = false;
  // 4 × (5000 + 5000) = 40000, four times the two default histories together, caps the loop if no
  // refusal ever comes.
  constexpr int kMostReplies = 4 * (5000 + 5000);
  for (int sent = 0; !refused && sent < kMostReplies; ++sent) {
    try {
      service->send_response(header, response);
    } catch (const rclcpp::exceptions::RCLError& error) {
      refused = true;
      // The message must contain "failed to send response".
      EXPECT_NE(std::string(error.what()).find("failed to send response"), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(refused);
}

// A process asked to stop still answers the call under way, as rcl_send_response does not look
// at the context: the server's executor takes no new work, the callback that runs returns
// (its move ended), and its reply reaches the caller before the service is destroyed.
TEST_F(ServiceTest, ACallUnderWayIsAnsweredAfterTheServerIsShutDown) {
  const char* argv[] = {"stopping_server"};
  // It uses a context of its own, so that shutting it down leaves the fixture's caller node
  // running.
  auto context = std::make_shared<rclcpp::Context>();
  context->init(1, argv);
  auto node = std::make_shared<rclcpp::Node>("stopping_server", rclcpp::NodeOptions().context(context));
  std::promise<void> called;
  auto service = node->create_service<OneObjectiveJoint>(
      "long_move", [&](const std::shared_ptr<Request>, std::shared_ptr<Response> response) {
        called.set_value();
        // The callback blocks until the context is shut down, waiting at most 20 s, which stands
        // for a long move that ends with the stop.
        ros2_test::wait_until([&] { return !context->is_valid(); }, 20s);
        response->result = 1;
        response->message = "moved";
      });
  rclcpp::ExecutorOptions options;
  options.context = context;
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(options, 2);
  executor->add_node(node);
  std::thread spinner([&] { executor->spin(); });
  // It shuts down and joins on every way out, because a still-joinable std::thread at destruction
  // ends the process and a blocked callback would hold it up.
  struct Stop {  // also when an assertion ends the test early
    std::shared_ptr<rclcpp::Context> context;
    std::thread& spinner;
    ~Stop() {
      context->shutdown("test over");
      if (spinner.joinable()) spinner.join();
    }
  } stop{context, spinner};

  auto client = caller_->create_client<OneObjectiveJoint>("long_move");
  ASSERT_TRUE(client->wait_for_service(10s));
  auto answer = client->async_send_request(request_with({1}));
  ASSERT_EQ(called.get_future().wait_for(10s), std::future_status::ready);
  context->shutdown("signal");
  spinner.join();  // spin has returned: the callback has returned and sent its reply
  // The executor, service and node are all released before the answer is checked, so the reply
  // must already have been sent.
  executor->remove_node(node);
  executor.reset();
  service.reset();
  node.reset();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get()->message, "moved");
}

TEST_F(ServiceTest, WaitingForAMissingServiceTimesOut) {
  auto client = caller_->create_client<OneObjectiveJoint>("nobody_offers_this");
  // There is no server, so the service is not ready and a 200 ms wait returns false.
  EXPECT_FALSE(client->service_is_ready());
  EXPECT_FALSE(client->wait_for_service(200ms));
}

}  // namespace
