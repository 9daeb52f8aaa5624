// The status node on loopback: what a subscriber receives after one good control cycle.
#include <rclcpp/rclcpp.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "loop_fixture.h"
#include "publish_or_log.h"
#include "publish_robot_status_ros2.h"

namespace {

using namespace std::chrono_literals;

// Initialises the rclcpp context once, before any test in the binary, and shuts it down after all
// of them. The ROS node fixtures below depend on this context existing.
class RosEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    rclcpp::init(0, nullptr);
  }
  void TearDown() override { rclcpp::shutdown(); }
};

// Registering at static-initialisation time makes gtest own and run the environment; the pointer
// is kept only so that the call happens.
const ::testing::Environment* const kRosEnvironment =
    ::testing::AddGlobalTestEnvironment(new RosEnvironment);

// Subscribes to main's sixteen status topics and counts what arrives.
class StatusListener {
 public:
  // Subscribes to each of main's topics with the message type the item number implies: 0, 2 and 22
  // are joint states; 8 and 13 are float arrays; 10, 11, 14 and 21 are flags; 15 is an int; 16 is
  // an int array; the rest (12 and 17 to 20) are poses. Every callback counts its arrival under
  // mutex_.
  StatusListener() : node_(std::make_shared<rclcpp::Node>("status_listener_test")) {
    const rclcpp::QoS qos(10);
    for (const auto& [item, topic] : mainStatusTopics()) {
      // Copied so that each callback captures its own topic string by value.
      const std::string name = topic;
      switch (item) {
        case 0: case 2: case 22:
          // Joint topics also keep the latest message, so a test can inspect its layout.
          subs_.push_back(node_->create_subscription<sensor_msgs::msg::JointState>(
              name, qos, [this, name](const sensor_msgs::msg::JointState& m) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++counts_[name];
                joints_[name] = m;
              }));
          break;
        case 8: case 13:
          subs_.push_back(node_->create_subscription<std_msgs::msg::Float64MultiArray>(
              name, qos, [this, name](const std_msgs::msg::Float64MultiArray&) { count(name); }));
          break;
        case 10: case 11: case 14: case 21:
          subs_.push_back(node_->create_subscription<std_msgs::msg::Bool>(
              name, qos, [this, name](const std_msgs::msg::Bool&) { count(name); }));
          break;
        case 15:
          subs_.push_back(node_->create_subscription<std_msgs::msg::Int32>(
              name, qos, [this, name](const std_msgs::msg::Int32&) { count(name); }));
          break;
        case 16:
          subs_.push_back(node_->create_subscription<std_msgs::msg::Int32MultiArray>(
              name, qos, [this, name](const std_msgs::msg::Int32MultiArray& m) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++counts_[name];
                io_tool_ = m.data;
              }));
          break;
        default:
          subs_.push_back(node_->create_subscription<geometry_msgs::msg::Pose>(
              name, qos, [this, name](const geometry_msgs::msg::Pose& m) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++counts_[name];
                poses_[name] = m;
              }));
          break;
      }
    }
    // Callbacks run only while spinFor or spinUntil spins this executor, on the calling thread.
    executor_.add_node(node_);
  }

  // Always spins for the whole duration, in rounds of up to 10 ms of work followed by a 1 ms
  // sleep.
  void spinFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      executor_.spin_some(10ms);
      std::this_thread::sleep_for(1ms);
    }
  }

  // Spins until `done` holds (checked under the listener's lock) or the time is up.
  bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The predicate is checked before the first spin, so a condition that already holds
        // returns at once without spinning.
        if (done()) return true;
      }
      // Gives up with false; callers that ignore the result rely on the assertions that follow to
      // report.
      if (std::chrono::steady_clock::now() >= end) return false;
      executor_.spin_some(10ms);
      std::this_thread::sleep_for(1ms);
    }
  }

  // Returns the counts and resets them, so the next call sees only later arrivals.
  std::map<std::string, int> takeCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(counts_, {});
  }

  // What has arrived so far; the caller holds mutex_.
  const std::map<std::string, int>& countsLocked() const { return counts_; }

  // Public so that a test can lock it while reading joints_, poses_ and io_tool_.
  std::mutex mutex_;
  std::map<std::string, sensor_msgs::msg::JointState> joints_;
  std::map<std::string, geometry_msgs::msg::Pose> poses_;
  std::vector<int> io_tool_;

 private:
  void count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[name];
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subs_;
  std::map<std::string, int> counts_;
};

// Replaces the fixture's recording publisher with a six-axis ROS 2 status node, then registers
// main's topics again so that this node creates its publishers.
class StatusNodeTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    node_ = std::make_shared<PublishRobotStatusROS2>(6);
    loop_->status_publisher_ = node_;
    for (const auto& [item, topic] : mainStatusTopics()) loop_->addPublishTopic(item, topic);
  }

  // Steps until every published topic has reached the listener once, so that discovery is over,
  // then drains what is still on its way.
  bool waitForDiscovery(StatusListener& listener) {
    // Union of the topics seen over all attempts; 15, not 16, because the plain cycle in the test
    // below never publishes item 22.
    std::map<std::string, int> seen;
    // At most 300 rounds of one control cycle followed by 20 ms of spinning, which is about six
    // seconds of spinning before it gives up.
    for (int attempt = 0; attempt < 300 && seen.size() < 15; ++attempt) {
      step();
      listener.spinFor(20ms);
      for (const auto& [name, n] : listener.takeCounts()) seen[name] += n;
    }
    // Drains and discards late arrivals, so a test's own counts start from zero.
    listener.spinFor(200ms);
    listener.takeCounts();
    return seen.size() == 15;
  }

  std::shared_ptr<PublishRobotStatusROS2> node_;
};

}  // namespace

TEST_F(StatusNodeTest, OneGoodCycleReachesSubscriberAsFifteenMessages) {
  StatusListener listener;
  ASSERT_TRUE(waitForDiscovery(listener));
  // The single cycle whose messages are counted.
  step();
  // Every topic but item 22's, then a while longer for any second message.
  listener.spinUntil([&] { return listener.countsLocked().size() >= 15; });
  listener.spinFor(200ms);
  const auto counts = listener.takeCounts();
  EXPECT_EQ(counts.size(), 15u);
  for (const auto& [item, topic] : mainStatusTopics()) {
    if (item == 22) {
      EXPECT_EQ(counts.count(topic), 0u);
    } else {
      ASSERT_EQ(counts.count(topic), 1u) << topic;
      EXPECT_EQ(counts.at(topic), 1) << topic;
    }
  }
  // Held while reading the listener's maps, which the callbacks write.
  std::lock_guard<std::mutex> lock(listener.mutex_);
  const sensor_msgs::msg::JointState& actual = listener.joints_["current_actual_joint"];
  EXPECT_EQ(actual.header.frame_id, "arm_base_link");
  EXPECT_EQ(actual.name, (std::vector<std::string>{"joint1", "joint2", "joint3", "joint4",
                                                   "joint5", "joint6"}));
  EXPECT_EQ(actual.position.size(), 6u);
  EXPECT_EQ(actual.velocity.size(), 6u);
  EXPECT_EQ(actual.effort.size(), 6u);
  // A nonzero second count shows the stamp was set from a clock, not left at zero.
  EXPECT_GT(actual.header.stamp.sec, 0);
  EXPECT_EQ(listener.io_tool_, (std::vector<int>{0, 0, 0}));
  const geometry_msgs::msg::Pose& tcp = listener.poses_["tcp_pose"];
  // The pose orientation must be a unit quaternion.
  EXPECT_NEAR(tcp.orientation.x * tcp.orientation.x + tcp.orientation.y * tcp.orientation.y +
                  tcp.orientation.z * tcp.orientation.z + tcp.orientation.w * tcp.orientation.w,
              1.0, 1e-9);
}

TEST_F(StatusNodeTest, GripperRecordOnSimulatorTopic) {
  StatusListener listener;
  ASSERT_TRUE(waitForDiscovery(listener));
  JointData fingers(2);
  fingers.pos = {0.5, -0.5};
  // Published straight on the node, not through a control cycle, with a two-entry record.
  node_->publishMsg("isaac_joint_commands", fingers);
  listener.spinUntil([&] { return listener.joints_.count("isaac_joint_commands") > 0; });
  std::lock_guard<std::mutex> lock(listener.mutex_);
  ASSERT_EQ(listener.joints_.count("isaac_joint_commands"), 1u);
  const auto& msg = listener.joints_["isaac_joint_commands"];
  EXPECT_EQ(msg.name, (std::vector<std::string>{"tool_leftfingerjoint", "tool_rightfingerjoint"}));
  EXPECT_EQ(msg.position, (std::vector<double>{0.5, -0.5}));
  // A gripper record carries positions only; the velocity and effort arrays stay empty.
  EXPECT_TRUE(msg.velocity.empty());
  EXPECT_TRUE(msg.effort.empty());
}

// buildJointState fills names joint1 to jointN from the node's axis count. It refuses any record
// whose vectors do not match that count: a velocity vector of 3 on a 6-axis node, or a whole
// 4-axis record.
TEST(StatusNodeUnitTest, JointRecordLayoutsAndRefusals) {
  PublishRobotStatusROS2 node(6);
  sensor_msgs::msg::JointState msg;
  JointData record(6);
  EXPECT_TRUE(node.buildJointState(record, &msg));
  EXPECT_EQ(msg.name.back(), "joint6");

  JointData short_velocities(6);
  short_velocities.vel.resize(3);  // every vector is checked before it is read
  sensor_msgs::msg::JointState refused;
  EXPECT_FALSE(node.buildJointState(short_velocities, &refused));
  EXPECT_FALSE(node.buildJointState(JointData(4), &refused));

  PublishRobotStatusROS2 two_axes(2);
  sensor_msgs::msg::JointState two;
  ASSERT_TRUE(two_axes.buildJointState(JointData(2), &two));
  EXPECT_EQ(two.name, (std::vector<std::string>{"joint1", "joint2"}));
}

TEST(StatusNodeUnitTest, PoseFromTransform) {
  const geometry_msgs::msg::Pose identity =
      PublishRobotStatusROS2::matrixToPose(Eigen::MatrixXd::Identity(4, 4));
  EXPECT_EQ(identity.position.x, 0.0);
  EXPECT_EQ(identity.orientation.w, 1.0);
  EXPECT_EQ(identity.orientation.x, 0.0);

  Eigen::MatrixXd t = Eigen::MatrixXd::Identity(4, 4);
  // A quarter turn about z gives the quaternion (0, 0, sin(pi/4), cos(pi/4)), so z and w are both
  // sqrt(0.5). The translation comes from column 3.
  t.block<3, 3>(0, 0) = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  t(0, 3) = 1.0;
  t(2, 3) = -2.0;
  const geometry_msgs::msg::Pose p = PublishRobotStatusROS2::matrixToPose(t);
  EXPECT_DOUBLE_EQ(p.position.x, 1.0);
  EXPECT_DOUBLE_EQ(p.position.z, -2.0);
  EXPECT_NEAR(p.orientation.z, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(p.orientation.w, std::sqrt(0.5), 1e-12);

  // A 2x2 matrix has no room for a rotation and translation; its contents are never looked at.
  const geometry_msgs::msg::Pose small = PublishRobotStatusROS2::matrixToPose(Eigen::MatrixXd(2, 2));
  EXPECT_EQ(small.orientation.w, 1.0);  // too small a matrix gives the default pose
}

// A publish on a topic with no publisher, or with a type different from the one it was created
// with, is dropped without throwing.
TEST(StatusNodeUnitTest, UnknownTopicsAndWrongTypesPublishNothing) {
  PublishRobotStatusROS2 node(6);
  node.createPublisher("flag", true);
  EXPECT_NO_THROW(node.publishMsg("flag", 3));          // no Int32 publisher on that topic
  EXPECT_NO_THROW(node.publishMsg("missing", true));    // no publisher at all
  EXPECT_NO_THROW(node.publishMsg("flag", true));
}

// The controller publishes through publishOrLog (status topics, trajectory feedback). A
// publish the middleware refuses (here a reliable keep-all topic whose reader never takes)
// throws in the ROS 2 layer; the caller logs it and goes on.
TEST(StatusNodeUnitTest, ARefusedPublishIsLoggedAndPublishingGoesOn) {
  auto log = LogCapture::attach();
  log->clear();
  auto node = std::make_shared<rclcpp::Node>("refusing_topic_test");
  // The subscription is never spun, so with reliable keep-all history its backlog only grows until
  // the middleware refuses a publish.
  const auto keep_all = rclcpp::QoS(rclcpp::KeepAll()).reliable();
  auto stalled = node->create_subscription<std_msgs::msg::Int32>(
      "refusing_topic", keep_all, [](const std_msgs::msg::Int32&) {});
  auto publisher = node->create_publisher<std_msgs::msg::Int32>("refusing_topic", keep_all);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std_msgs::msg::Int32 msg;
  // Publishes increasing values until the failure shows up in the log, or until 30 s have passed.
  while (!log->contains("publish on refusing_topic failed") &&
         std::chrono::steady_clock::now() < deadline) {
    ++msg.data;
    ASSERT_NO_THROW(publishOrLog("refusing_topic", [&] { publisher->publish(msg); }));
  }
  EXPECT_TRUE(log->contains("[ERROR] publish on refusing_topic failed"));
}

// Between the executor's end and the loop's end main shuts ROS 2 down while the loop still
// publishes: that must neither throw nor crash. Runs last: it shuts the process's context down.
class StatusNodeAfterShutdownTest : public StatusNodeTest {};

TEST_F(StatusNodeAfterShutdownTest, PublishingIsHarmless) {
  // A first cycle with the context still up, so the node's publishers have already been used
  // before shutdown.
  step();
  rclcpp::shutdown();
  // Control cycles after shutdown still publish through the node, and neither they nor a direct
  // publish may throw.
  EXPECT_NO_THROW(step(3));
  EXPECT_NO_THROW(node_->publishMsg("current_actual_joint", JointData(6)));
}
