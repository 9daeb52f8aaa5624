/*
 * Tests how the command node takes joint states from a simulator. With simulator mode off they are
 * ignored; with it on they are mapped by name into the actual joints. Malformed messages are
 * refused with a warning, and finger states let a tool command settle. SimulatorLink and BadStates
 * call the node's callbacks directly and step the loop by hand through the base fixture.
 * SimulatedGripper runs the loop on its own thread, so a blocking tool command can wait for the
 * fingers. stateFor builds every message so that each value shows which joint it came from.
 */
#include <string>
#include <vector>

#include "command_node_fixture.h"
#include "live_loop_fixture.h"
#include "recording_publisher.h"

namespace {

// Joint k (from 1) carries position k/10, velocity k/100 and effort k; fingers 0.02 and -0.02.
sensor_msgs::msg::JointState stateFor(const std::vector<std::string>& names) {
  // joint3 gets position 0.3, velocity 0.03 and effort 3; the fingers get k ±0.2, so position
  // ±0.02; any other name, such as base_link, gets zeros.
  sensor_msgs::msg::JointState msg;
  for (const auto& name : names) {
    double k = 0.0;
    // rfind at position 0 tests for the prefix alone.
    if (name.rfind("joint", 0) == 0) k = std::stod(name.substr(5));
    if (name == "tool_leftfingerjoint") k = 0.2;
    if (name == "tool_rightfingerjoint") k = -0.2;
    msg.name.push_back(name);
    msg.position.push_back(k / 10.0);
    msg.velocity.push_back(k / 100.0);
    msg.effort.push_back(k);
  }
  return msg;
}

const std::vector<std::string> kJoints = {"joint1", "joint2", "joint3",
                                          "joint4", "joint5", "joint6"};
// The positions stateFor(kJoints) gives, in joint order.
const std::vector<double> kSimulated = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

// Takes the names by value and returns them with the extra names appended.
std::vector<std::string> with(std::vector<std::string> names,
                              const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

class SimulatorLink : public CommandNodeFixture {
 protected:
  void simulatorMode(bool on) {
    std_msgs::msg::Bool msg;
    msg.data = on;
    // Calls the callback directly, with no ROS transport.
    node_->IsaacsimCallback(msg);
  }
};

TEST_F(SimulatorLink, StatesAreIgnoredWhileSimulatorModeIsOff) {
  enableMotors();
  // Cleared so that any line logged for the ignored state fails the test.
  log_->clear();
  node_->IsaacsimRobotStateCallback(stateFor(kJoints));
  EXPECT_EQ(actualJoints(), joints(0.0));
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(SimulatorLink, NamesAreMappedInAnyOrderAndTheLoopKeepsThem) {
  // The loop keeps the simulator's velocities; its torques are replaced by the motors' in the
  // next cycle and show only as that cycle's previous-cycle record.
  auto published = std::make_shared<RecordingPublisher>();
  // Captures what the loop publishes on the two topics below.
  interpolator_->status_publisher_ = published;
  interpolator_->addPublishTopic(StatusItem::ACTUAL_JOINT, "actual");
  interpolator_->addPublishTopic(StatusItem::LAST_ACTUAL_JOINT, "last_actual");
  // The joints of the last message on the topic, or default JointData when there is none.
  const auto lastOn = [](const std::vector<RecordingPublisher::Message>& messages,
                         const std::string& topic) {
    JointData found;
    for (const auto& m : messages) {
      if (m.topic == topic) found = m.joints;
    }
    return found;
  };
  enableMotors();
  simulatorMode(true);
  // The first list is the arm plus both fingers in order; the second is reversed, adds base_link
  // and has one finger. Both must give kSimulated, so order and unknown names don't matter.
  for (const auto& names :
       {with(kJoints, {"tool_leftfingerjoint", "tool_rightfingerjoint"}),
        std::vector<std::string>{"tool_rightfingerjoint", "joint6", "joint5", "base_link", "joint4",
                                 "joint3", "joint2", "joint1"}}) {
    // Clears the loop's simulator state, so the checks below see only this message's values.
    interpolator_->setIsaacsimJointState(joints(0.0), joints(0.0), joints(0.0));
    node_->IsaacsimRobotStateCallback(stateFor(names));
    EXPECT_EQ(actualJoints(), kSimulated);
    // Drops earlier messages, so the next take() holds only step(1)'s output.
    published->take();
    step(1);
    const std::vector<RecordingPublisher::Message> messages = published->take();
    EXPECT_EQ(lastOn(messages, "actual").vel,
              (std::vector<double>{0.01, 0.02, 0.03, 0.04, 0.05, 0.06}));
    EXPECT_EQ(lastOn(messages, "last_actual").torque, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    step(3);  // the motors still read 0: simulator mode keeps the simulated positions
    EXPECT_EQ(actualJoints(), kSimulated);
  }

  // With the mode off, the next cycle reads the motors' zeros again.
  simulatorMode(false);
  step(1);
  EXPECT_EQ(actualJoints(), joints(0.0));
}

struct BadStateCase {
  const char* name;
  sensor_msgs::msg::JointState msg;
  // A text that the log must contain, matched as a substring.
  const char* warning;
};
// Test listings show the case by name.
void PrintTo(const BadStateCase& c, std::ostream* os) { *os << c.name; }

// which picks the array to shorten: 0 positions, 1 velocities, 2 efforts; the last entry is
// removed.
sensor_msgs::msg::JointState shortened(sensor_msgs::msg::JointState msg, int which) {
  std::vector<double>* arrays[] = {&msg.position, &msg.velocity, &msg.effort};
  arrays[which]->pop_back();
  return msg;
}

class BadStates : public SimulatorLink, public ::testing::WithParamInterface<BadStateCase> {};

TEST_P(BadStates, AreRefusedWithAWarningAndHandNothingOver) {
  const BadStateCase& c = GetParam();
  enableMotors();
  simulatorMode(true);
  // One cycle in simulator mode, so before is what the loop holds, not a value still pending.
  step(1);
  const std::vector<double> before = actualJoints();
  log_->clear();

  node_->IsaacsimRobotStateCallback(c.msg);

  EXPECT_TRUE(log_->contains(c.warning)) << c.warning;
  // A refused message must leave the actual joints as they were.
  EXPECT_EQ(actualJoints(), before);
}

// Test names are taken from the case names.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadStates,
    ::testing::Values(
        BadStateCase{"JointMissing",
                     stateFor({"joint1", "joint2", "joint3", "joint4", "joint5",
                               "tool_leftfingerjoint", "tool_rightfingerjoint"}),
                     "The joint state is not complete, joint_state = 5, n_dof_ = 6"},
        // Counting names alone would take this one, with joint 6 read as 0.
        BadStateCase{"DuplicatePlusMissing",
                     stateFor({"joint1", "joint2", "joint3", "joint4", "joint5", "joint5"}),
                     "The joint state is not complete"},
        BadStateCase{"OneTooMany", stateFor(with(kJoints, {"joint3"})),
                     "The joint state is not complete, joint_state = 7, n_dof_ = 6"},
        BadStateCase{"ShortPositions", shortened(stateFor(kJoints), 0),
                     "The joint state is not complete, 6 names but 5 positions"},
        BadStateCase{"ShortVelocities", shortened(stateFor(kJoints), 1),
                     "The joint state is not complete, 6 names but 6 positions, 5 velocities"},
        BadStateCase{"NoEfforts",
                     [] {
                       auto msg = stateFor(kJoints);
                       // An empty effort array is refused like a short one.
                       msg.effort.clear();
                       return msg;
                     }(),
                     "6 velocities, 0 efforts"},
        BadStateCase{"NotFinite",
                     [] {
                       auto msg = stateFor(kJoints);
                       // A NaN in a position is refused.
                       msg.position[2] = std::numeric_limits<double>::quiet_NaN();
                       return msg;
                     }(),
                     "isaac joint positions"}),
    [](const ::testing::TestParamInfo<BadStateCase>& info) { return info.param.name; });

// The simulated gripper settles on the finger values it is handed; without them a tool command
// in simulator mode can only time out. So a tool command shows whether the fingers arrived.
class SimulatedGripper : public LiveLoopFixture {
 protected:
  void simulatorMode(bool on) {
    std_msgs::msg::Bool msg;
    msg.data = on;
    node_->IsaacsimCallback(msg);
  }

  // Calls the service callback directly; on the live loop it returns when the command has finished
  // or timed out, with 0 or -1.
  int toolCommand() {
    auto request = std::make_shared<quillrun_protocol::srv::CtrlTool::Request>();
    request->data = {1, 1};
    request->data_size = 2;
    auto response = std::make_shared<quillrun_protocol::srv::CtrlTool::Response>();
    node_->CtrlIOCmdCallback(request, response);
    return response->result;
  }
};

TEST_F(SimulatedGripper, BothFingersAreHandedOverAndTheToolCommandSettles) {
  simulatorMode(true);
  // Both fingers present, so the gripper can settle and the command succeeds.
  node_->IsaacsimRobotStateCallback(
      stateFor(with(kJoints, {"tool_leftfingerjoint", "tool_rightfingerjoint"})));
  EXPECT_EQ(toolCommand(), 0);
}

TEST_F(SimulatedGripper, OneFingerAloneIsNotHandedOverButTheJointsAre) {
  simulatorMode(true);
  // The arm joints are taken even though the lone finger is not.
  node_->IsaacsimRobotStateCallback(stateFor(with(kJoints, {"tool_leftfingerjoint"})));
  EXPECT_EQ(actualJoints(), kSimulated);
  EXPECT_EQ(toolCommand(), -1);  // no finger state: the command times out
}

TEST_F(SimulatedGripper, ARepeatedFingerDoesNotStandInForTheOther) {
  simulatorMode(true);
  node_->IsaacsimRobotStateCallback(
      stateFor(with(kJoints, {"tool_leftfingerjoint", "tool_leftfingerjoint"})));
  EXPECT_EQ(toolCommand(), -1);
}

}  // namespace
