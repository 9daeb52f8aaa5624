/*
 * Calls the node's tool I/O topic and service callbacks, its DH-parameter service and its
 * default-speed service directly. It checks replies, log lines, stdout, status records, the
 * command queue and what a fake tool device received. callToolService presets the response to 99
 * and "unset", so a field the callback never writes shows up in every comparison. ToolDevices
 * steps the control loop by hand and puts a FakeCtrlIo at tool slot 1. LiveToolDevices is built on
 * LiveLoopFixture and holds the service cases that wait for a tool command to end, which the
 * stepped fixture cannot serve.
 */
#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

#include "abstract_cmd_interface.h"
#include "child_process.h"
#include "command_node_fixture.h"
#include "fake_ctrl_io.h"
#include "live_loop_fixture.h"

namespace {

using quillrun_protocol::srv::CtrlTool;

// Returns a copy of the response once the callback has run. The preset 99 and "unset" act as
// sentinels that fail any table row if left untouched.
CtrlTool::Response callToolService(RobotCmdRosTwoWrapper& node, std::vector<int8_t> data,
                                   int data_size) {
  auto request = std::make_shared<CtrlTool::Request>();
  request->data = std::move(data);
  request->data_size = data_size;
  auto response = std::make_shared<CtrlTool::Response>();
  response->result = 99;
  response->message = "unset";
  node.CtrlIOCmdCallback(request, response);
  return *response;
}

// The sample arm with its tool device 1 replaced by a scriptable one; the loop is stepped, so
// only requests that never wait for a tool command to end belong here.
class ToolDevices : public CommandNodeFixture {
 protected:
  void SetUp() override {
    CommandNodeFixture::SetUp();
    // Set after the base SetUp has built the robot, so requests naming tool 1 reach the fake.
    robot_->getRobotPara().ctrl_io_map_[1].device = tool_;
  }

  CtrlTool::Response call(std::vector<int8_t> data, int data_size) {
    return callToolService(*node_, std::move(data), data_size);
  }

  // Records each command it receives; tests compare commands().
  std::shared_ptr<FakeCtrlIo> tool_ = std::make_shared<FakeCtrlIo>(1);
};

class LiveToolDevices : public LiveLoopFixture {
 protected:
  CtrlTool::Response call(std::vector<int8_t> data, int data_size) {
    return callToolService(*node_, std::move(data), data_size);
  }
};

// ---------------------------------------------------------------- topic

TEST_F(ToolDevices, TopicQueuesACommandAtErrorStatusInAnyWorkMode) {
  // Neither joystick mode nor ERROR status stops the topic from queuing a SETIOCMD.
  enableMotors();
  ASSERT_EQ(robot_->setWorkMode(TELEOPERATORJOYSTICKMODE), 0);
  raiseRobotStatus(RobotStatus::ERROR);
  log_->clear();

  node_->ctrlIOCallback(i32({1, 1}));

  EXPECT_TRUE(log_->contains("I recieve ctrl io cmd: ctrl_io_id=1,cmd=1"));
  EXPECT_EQ(interpolator_->getLastQueuedCmdType(), SETIOCMD);
  // The fake sees the command only after the stepped loop has run the queue, so without this the
  // list would be empty.
  ASSERT_TRUE(stepUntil([this] { return queueIdle(); }));
  EXPECT_EQ(tool_->commands(), std::vector<int>{1});
}

TEST_F(ToolDevices, TopicRefusals) {
  enableMotors();
  log_->clear();
  // Topic data must hold exactly two values: three are refused with a log line and nothing is
  // queued.
  node_->ctrlIOCallback(i32({1, 1, 0}));
  EXPECT_TRUE(log_->contains("We recieve the wrong ctrl io cmd size=3, not euqal 2."));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());

  log_->clear();
  ::testing::internal::CaptureStdout();
  // A negative id is still logged as received, then rejected on stdout, hence the capture.
  node_->ctrlIOCallback(i32({-1, 0}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(log_->contains("I recieve ctrl io cmd: ctrl_io_id=-1,cmd=0"));
  EXPECT_NE(out.find(" invalid ctrl_io cmd, id:-1,io_cmd: 0\n"), std::string::npos) << out;
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());

  emergencyStop(true);
  log_->clear();
  // The stop rejection also leaves the queue empty.
  node_->ctrlIOCallback(i32({1, 1}));
  EXPECT_TRUE(log_->contains("Emergency stop mode, command rejected."));
  EXPECT_TRUE(interpolator_->isCmdQueueEmpty());
}

// ---------------------------------------------------------------- service

struct ServiceCase {
  const char* name;
  std::vector<int8_t> data;
  int data_size;
  int status_before;  // robot status set before the call
  // Set before the call; result and message are the expected reply.
  bool emergency_stop;
  int result;
  const char* message;
};
// Test listings show the case by name.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class ToolService : public LiveToolDevices, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ToolService, AnswersAsItsTableSays) {
  const ServiceCase& c = GetParam();
  // Statuses at or below INFO leave the robot as the fixture started it.
  if (c.status_before > RobotStatus::INFO) raiseRobotStatus(c.status_before);
  if (c.emergency_stop) emergencyStop(true);

  const CtrlTool::Response response = call(c.data, c.data_size);

  EXPECT_EQ(response.result, c.result);
  EXPECT_EQ(response.message, c.message);
  // The device must have a command exactly when the result is 0.
  EXPECT_EQ(tool_->commands().empty(), c.result != 0);
  // The loop deletes the released command in its next cycle.
  EXPECT_TRUE(waitUntil([this] { return interpolator_->isCmdQueueEmpty(); }));
}

// Result 0 means success. -1 comes with an emergency stop (empty message) or an unknown device. -2
// comes when data_size is not 2, the data is shorter than data_size, or a value is negative. Data
// past data_size is ignored, as {1, 1, 7} shows.
INSTANTIATE_TEST_SUITE_P(
    Requests, ToolService,
    ::testing::Values(
        ServiceCase{"Success", {1, 1}, 2, RobotStatus::INFO, false, 0, "ctrl_io cmd success."},
        ServiceCase{
            "TakenAtError", {1, 0}, 2, RobotStatus::ERROR, false, 0, "ctrl_io cmd success."},
        ServiceCase{"ExtraValuesIgnored",
                    {1, 1, 7},
                    2,
                    RobotStatus::INFO,
                    false,
                    0,
                    "ctrl_io cmd success."},
        ServiceCase{"RefusedInEmergencyStop", {1, 1}, 2, RobotStatus::INFO, true, -1, ""},
        ServiceCase{"SizeThree",
                    {1, 1, 1},
                    3,
                    RobotStatus::INFO,
                    false,
                    -2,
                    "ctrl_io cmd data size is wrong."},
        ServiceCase{"DataShorterThanItsSize",
                    {1},
                    2,
                    RobotStatus::INFO,
                    false,
                    -2,
                    "ctrl_io cmd data size is wrong."},
        ServiceCase{"NegativeValue",
                    {1, -1},
                    2,
                    RobotStatus::INFO,
                    false,
                    -2,
                    "ctrl_io cmd data is wrong."},
        ServiceCase{
            "UnknownDevice", {5, 1}, 2, RobotStatus::INFO, false, -1, "ctrl_io cmd failed."}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return info.param.name; });

// The child prints everything it observed on one line, which the parent matches whole.
TEST_F(ToolDevices, FatalStatusRefusesTopicAndService) {
  enableMotors();
  // FATAL never falls again in a process, so it is raised in a child of its own.
  const ChildResult child = runInChild({}, [this] {
    raiseRobotStatus(RobotStatus::FATAL);
    log_->clear();
    node_->ctrlIOCallback(i32({1, 1}));
    // Under FATAL the topic must queue nothing, and the service must then answer -1 with an empty
    // message.
    const bool topic_queued = !interpolator_->isCmdQueueEmpty();
    const CtrlTool::Response response = call({1, 1}, 2);
    // The refusal is recorded at ERROR, below FATAL, so the FATAL record stays.
    std::printf("queued=%d result=%d message=[%s] received=%d status=%d commands=%zu\n",
                topic_queued ? 1 : 0, response.result, response.message.c_str(),
                log_->count("I recieve ctrl io cmd"), ROBOTSTATUS(), tool_->commands().size());
  });
  // received=0 shows that neither call logged its receive line, and commands=0 that the device got
  // nothing.
  EXPECT_NE(child.out.find("queued=0 result=-1 message=[] received=0 status=4 commands=0"),
            std::string::npos)
      << child.out;
}

// int8_t values must be printed as numbers, so 65 appears as 65 and not as a character. The
// negative command makes the request invalid.
TEST_F(ToolDevices, ServicePrintsInt8ValuesAsNumbers) {
  enableMotors();
  log_->clear();
  ::testing::internal::CaptureStdout();
  call({65, -66}, 2);  // 'A' and a negative value
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(log_->contains("I recieve ctrl io cmd: ctrl_io_id=65,cmd=-66"));
  EXPECT_NE(out.find(" invalid ctrl_io cmd, id:65,io_cmd: -66\n"), std::string::npos) << out;
}

TEST_F(LiveToolDevices, ServiceAnswersAfterTheCommandFinishes) {
  // This keeps the fake from reporting done by itself. The helper thread sets status 1 only after
  // ten more status reads, which shows the service polled while it waited.
  tool_->setCommandClearsStatus(true);
  // The device reports done only once it has the command and the service has had to wait.
  std::thread device([this] {
    // Gives up if the command never arrives; the service's expectations then fail.
    if (!waitUntil([this] { return !tool_->commands().empty(); })) return;
    const int reads = tool_->statusReads();
    waitUntil([this, reads] { return tool_->statusReads() >= reads + 10; });
    tool_->setStatus(1);
  });
  const CtrlTool::Response response = call({1, 1}, 2);
  // Joined before the checks, so the thread never outlives the test's tool.
  device.join();

  EXPECT_EQ(response.result, 0);
  EXPECT_EQ(response.message, "ctrl_io cmd success.");
  EXPECT_GE(tool_->statusReads(), 10);
  EXPECT_LT(ROBOTSTATUS(), RobotStatus::ERROR);
}

TEST_F(LiveToolDevices, ServiceCommandThatTimesOutFailsWithErrorStatus) {
  // With no done report the service times out: it answers -1 and leaves the robot at ERROR with a
  // failure status message.
  tool_->setCommandClearsStatus(true);  // never reports done
  const CtrlTool::Response response = call({1, 1}, 2);
  EXPECT_EQ(response.result, -1);
  EXPECT_EQ(response.message, "ctrl_io cmd failed.");
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::ERROR);
  EXPECT_EQ(StatusLogger::instance()->statusCode(), 14);
  EXPECT_EQ(statusMessage(), "ctrl_io cmd FAILED!\n");
}

TEST_F(LiveToolDevices, ServiceWaitsForARunningMoveFirst) {
  // A joint move to 0.2 on every axis is queued first. The tool call must still answer 0, and by
  // then the joints lie within 1e-3 of 0.2.
  node_->movjCallback(f64(withTail(joints(0.2), {1.0})));
  ASSERT_FALSE(interpolator_->isCmdQueueEmpty());

  EXPECT_EQ(call({1, 1}, 2).result, 0);
  const std::vector<double> reached = actualJoints();
  for (std::size_t i = 0; i < kAxes; ++i) EXPECT_NEAR(reached[i], 0.2, 1e-3);
}

// ---------------------------------------------------------------- DH parameters

TEST_F(CommandNodeFixture, DhServiceAnswersTheParameterFileTable) {
  // The expected columns come row by row from the config file's mdh_para list, one row per axis.
  const YAML::Node file =
      YAML::LoadFile(std::string(ARM_SOURCE_DIR) + "/config/tervane_6axis.yaml");
  std::vector<double> zd, xa, alpha, qzero;
  for (const auto& row : file["mdh_para"]) {
    zd.push_back(row["zd"].as<double>());
    xa.push_back(row["xa"].as<double>());
    alpha.push_back(row["alpha"].as<double>());
    qzero.push_back(row["qzero"].as<double>());
  }
  ASSERT_EQ(zd.size(), static_cast<std::size_t>(kAxes));

  emergencyStop(true);  // no state changes the answer
  auto response = std::make_shared<quillrun_protocol::srv::ArmdhParas::Response>();
  // The request has no fields. Each of the four reply vectors is compared whole, so order and
  // length must match the file.
  node_->getDHParaCallback(std::make_shared<quillrun_protocol::srv::ArmdhParas::Request>(),
                           response);
  EXPECT_EQ(response->zds, zd);
  EXPECT_EQ(response->xas, xa);
  EXPECT_EQ(response->alphas, alpha);
  EXPECT_EQ(response->qzeros, qzero);
}

// ---------------------------------------------------------------- speed service

struct SpeedCase {
  const char* name;
  // request is the YAML text sent; message_prefix is what the reply's message must start with.
  std::string request;
  bool success;
  std::string message_prefix;
};
// Test listings show the case by name.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SpeedService : public CommandNodeFixture, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedService, AnswersEveryDocument) {
  const SpeedCase& c = GetParam();
  using quillrun_arm_perception_srvs::srv::ArmPerceptionCommon;
  auto request = std::make_shared<ArmPerceptionCommon::Request>();
  request->data = c.request;
  auto response = std::make_shared<ArmPerceptionCommon::Response>();
  log_->clear();

  node_->SetDefaultSpeedCallBack(request, response);

  // The reply is itself YAML: a map with exactly the keys success and message, in that order.
  const YAML::Node answer = YAML::Load(response->data);
  ASSERT_TRUE(answer.IsMap()) << response->data;
  ASSERT_EQ(answer.size(), 2u);
  auto key = answer.begin();
  EXPECT_EQ(key->first.as<std::string>(), "success");
  EXPECT_EQ((++key)->first.as<std::string>(), "message");
  EXPECT_EQ(answer["success"].as<bool>(), c.success) << response->data;
  const std::string message = answer["message"].as<std::string>();
  // rfind from position 0 matches only a prefix.
  EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
  // After the clear, the request is the first line logged, verbatim, even when it holds format
  // directives.
  EXPECT_EQ(log_->indexOf("speed set " + c.request), 0);
  if (!c.success) {
    EXPECT_GT(message.size(), c.message_prefix.size());  // the library's own text follows
    // The full failure text is logged as well.
    EXPECT_TRUE(log_->contains(message));
  }
}

// use_speed is required and must be a bool. When it is true, a numeric speed is required unless
// use_default is true. So "use_speed: true" alone fails, while adding "use_default: true" or
// "speed: 0.3" makes it pass.
INSTANTIATE_TEST_SUITE_P(
    Documents, SpeedService,
    ::testing::Values(
        SpeedCase{"SpeedOff", "use_speed: false", true, "success"},
        SpeedCase{"DefaultSpeed", "{use_speed: true, use_default: true}", true, "success"},
        SpeedCase{"GivenSpeed", "use_speed: true\nspeed: 0.3", true, "success"},
        SpeedCase{"DefaultFalseWithSpeed", "{use_speed: true, use_default: false, speed: 1}", true,
                  "success"},
        SpeedCase{"SpeedMissing", "use_speed: true", false, "read yaml failed "},
        SpeedCase{"UseSpeedMissing", "speed: 0.3", false, "read yaml failed "},
        SpeedCase{"SpeedNotANumber", "{use_speed: true, use_default: false, speed: fast}", false,
                  "read yaml failed "},
        SpeedCase{"UseSpeedNotABool", "use_speed: maybe", false, "read yaml failed "},
        SpeedCase{"UnclosedBracket", "{use_speed: [true", false, "read yaml failed "},
        SpeedCase{"NotAMap", "just text", false, "read yaml failed "},
        SpeedCase{"Empty", "", false, "read yaml failed "},
        // Format directives in the request must reach the log as plain text.
        SpeedCase{"FormatDirectives", "{use_speed: %s%n{}{0}", false, "read yaml failed "},
        // Nesting deeper than the parser allows is one more YAML error, not a crash.
        SpeedCase{"DeepNesting", std::string(5000, '['), false, "read yaml failed "}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return info.param.name; });

}  // namespace
