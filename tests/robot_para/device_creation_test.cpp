/*
 * Tests the device factories and the real-robot parameter load. MotorAllocate and CtrlIoAllocate
 * are given inline YAML, and their stdout log lines are compared after the message counters are
 * stripped. A spdlog sink checks the source locations. ParaDoc builds whole parameter files with
 * is_real_robot_flag set, and the load is checked by its return code and the end of its output.
 * Scripted FakeMotors check the three-try motor initialisation and the fatal status it records.
 */
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <regex>

#include "ctrl_io/ctrl_io_factory.h"
#include "ctrl_motor/common/motor_factory.h"
#include "damiao_motor.h"
#include "fake_motor.h"
#include "feetech_motor.h"
#include "load_robot_para.h"
#include "log_colors.h"
#include "logger.h"
#include "para_doc.h"
#include "servo_gripper.h"
#include "status_logger.h"
#include "updown_lifter.h"

namespace {

// The message counter depends on what ran before; lines are compared without it.
std::string withoutCounters(const std::string& text) {
  // Matches a counter at the start of the text or after a newline: optional spaces, digits, a
  // space, then "[". For example "  12 [INFO] x" becomes "[INFO] x".
  static const std::regex kCounter(R"((^|\n) *\d+ \[)");
  return std::regex_replace(text, kCounter, "$1[");
}

// Runs call with stdout captured and stores the counter-free text in log. log is overwritten on
// each use.
template <typename Result>
Result captureLog(const std::function<Result()>& call, std::string& log) {
  testing::internal::CaptureStdout();
  Result result = call();
  log = withoutCounters(testing::internal::GetCapturedStdout());
  return result;
}

std::shared_ptr<MotorInterface> allocateMotor(const std::string& yaml, std::string& log) {
  return captureLog<std::shared_ptr<MotorInterface>>(
      [&yaml] { return MotorAllocate(YAML::Load(yaml)); }, log);
}

std::shared_ptr<CtrlIoInterface> allocateCtrlIo(const std::string& yaml, std::string& log) {
  return captureLog<std::shared_ptr<CtrlIoInterface>>(
      [&yaml] { return CtrlIoAllocate(YAML::Load(yaml)); }, log);
}

TEST(MotorAllocateTest, DamiaoDefaultsAndVendorCase) {
  std::string log;
  // The vendor word is lower-cased before the match, so "DaMiao" logs as "damiao".
  auto motor = std::dynamic_pointer_cast<damiaoMotor>(allocateMotor("{vendor: DaMiao}", log));
  ASSERT_TRUE(motor);
  EXPECT_EQ(log,
            "[INFO] Allocate Motor: damiao\n"
            "[INFO] id: 0X0; master_id: 0X0; mode: 0; strdev: , inverse: false\r\n\n"
            "[INFO] motor_model: 4340\r\n\n");
  EXPECT_EQ(motor->motorModel(), 4340);
  EXPECT_EQ(motor->id(), 0u);
  EXPECT_EQ(motor->mode(), 0u);
  EXPECT_EQ(motor->masterId(), 0u);
  EXPECT_EQ(motor->devName(), "");
  EXPECT_FALSE(motor->inverse());
  EXPECT_FLOAT_EQ(motor->kp(), 15.0f);
  EXPECT_FLOAT_EQ(motor->kd(), 1.0f);
}

// id 0x1a is hex for 26, the same value as master_id 26, so the log shows both as 0X1A. kp .inf is
// YAML infinity and is kept as is.
TEST(MotorAllocateTest, DamiaoReadsEveryKey) {
  std::string log;
  auto motor = std::dynamic_pointer_cast<damiaoMotor>(
      allocateMotor("{vendor: damiao, id: 0x1a, master_id: 26, mode: 2, dev_name: /dev/ttyACM1, "
                    "inverse: true, kp: .inf, kd: 2.5, motor_model: 6248}",
                    log));
  ASSERT_TRUE(motor);
  EXPECT_EQ(log,
            "[INFO] Allocate Motor: damiao\n"
            "[INFO] id: 0X1A; master_id: 0X1A; mode: 2; strdev: /dev/ttyACM1, inverse: true\r\n\n"
            "[INFO] motor_model: 6248\r\n\n");
  EXPECT_EQ(motor->motorModel(), 6248);
  EXPECT_EQ(motor->id(), 26u);
  EXPECT_EQ(motor->mode(), 2u);
  EXPECT_EQ(motor->masterId(), 26u);
  EXPECT_EQ(motor->devName(), "/dev/ttyACM1");
  EXPECT_TRUE(motor->inverse());
  EXPECT_TRUE(std::isinf(motor->kp()));
  EXPECT_FLOAT_EQ(motor->kd(), 2.5f);
}

// Lenient keys fall back to their defaults; strict ones make the load fail as a YAML error.
TEST(MotorAllocateTest, LenientAndStrictValues) {
  std::string log;
  // Keys read leniently fall back to their defaults when the value is unreadable. The values here
  // are a word for kp and motor_model, a sequence for kd, "perhaps" for inverse, and null for id.
  auto motor = std::dynamic_pointer_cast<damiaoMotor>(allocateMotor(
      "{vendor: damiao, kp: fast, kd: [1], motor_model: big, inverse: perhaps, id: ~}", log));
  ASSERT_TRUE(motor);
  EXPECT_FLOAT_EQ(motor->kp(), 15.0f);
  EXPECT_FLOAT_EQ(motor->kd(), 1.0f);
  EXPECT_EQ(motor->motorModel(), 4340);
  EXPECT_FALSE(motor->inverse());
  EXPECT_EQ(motor->id(), 0u);

  // Strict keys: damiao mode and master_id, feetech id and dev_name, and vendor itself. An
  // unconvertible value throws YAML::Exception out of MotorAllocate.
  for (const char* strict :
       {"{vendor: damiao, mode: fast}", "{vendor: damiao, master_id: x}",
        "{vendor: feetech, id: one}", "{vendor: feetech, dev_name: [a]}", "{vendor: [damiao]}"}) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(MotorAllocate(YAML::Load(strict)), YAML::Exception) << strict;
    testing::internal::GetCapturedStdout();
  }
}

TEST(MotorAllocateTest, FeetechDefaults) {
  std::string log;
  auto motor =
      std::dynamic_pointer_cast<feetechMotor>(allocateMotor("{vendor: FEETECH, id: 3}", log));
  ASSERT_TRUE(motor);
  EXPECT_EQ(log,
            "[INFO] Allocate Motor: feetech\n"
            "[INFO] id: 0X3; baud: 115200; device name: ; inverse: false\r\n\n");
  EXPECT_EQ(motor->id(), 3u);
  EXPECT_EQ(motor->baudrate(), 115200u);
  EXPECT_EQ(motor->devName(), "");
  EXPECT_FALSE(motor->inverse());
}

// A null document and a missing node give no motor and no log. A map without a vendor, or with a
// null vendor, logs an error. An unknown vendor is logged and then gives no motor.
TEST(MotorAllocateTest, NoMotorForMissingMapVendorOrUnknownVendor) {
  std::string log;
  EXPECT_FALSE(allocateMotor("~", log));
  EXPECT_EQ(log, "");
  EXPECT_FALSE(allocateMotor("{id: 1}", log));
  EXPECT_EQ(log, "[ERROR] Must specify motor vendor name!!!\r\n\n");
  EXPECT_FALSE(allocateMotor("{vendor: ~}", log));
  EXPECT_EQ(log, "[ERROR] Must specify motor vendor name!!!\r\n\n");
  EXPECT_FALSE(allocateMotor("{vendor: Other, id: 1}", log));
  EXPECT_EQ(log, "[INFO] Allocate Motor: other\n");
  EXPECT_FALSE(captureLog<std::shared_ptr<MotorInterface>>(
      [] { return MotorAllocate(YAML::Load("{a: 1}")["motor_init_para"]); }, log));
  EXPECT_EQ(log, "");
}

// The type word is lower-cased and picks the class. An unknown type is logged and gives nullptr. A
// missing type, a null type or a null document gives nullptr silently. A non-scalar type throws.
TEST(CtrlIoAllocateTest, ChoosesClassByTypeWord) {
  std::string log;
  auto gripper = std::dynamic_pointer_cast<ServoGripper>(
      allocateCtrlIo("{type: Gripper, dev_name: /dev/ttyUSB3, id: 7}", log));
  ASSERT_TRUE(gripper);
  EXPECT_EQ(log, "[INFO] Allocate CtrlIO: gripper\r\n\n");
  EXPECT_EQ(gripper->devName(), "/dev/ttyUSB3");
  EXPECT_EQ(gripper->id(), 7);

  auto lifter = std::dynamic_pointer_cast<UpdownLifter>(allocateCtrlIo("{type: LIFTER}", log));
  ASSERT_TRUE(lifter);
  EXPECT_EQ(log, "[INFO] Allocate CtrlIO: lifter\r\n\n");

  EXPECT_FALSE(allocateCtrlIo("{type: camera}", log));
  EXPECT_EQ(log, "[INFO] Allocate CtrlIO: camera\r\n\n");
  EXPECT_FALSE(allocateCtrlIo("{dev_name: x}", log));
  EXPECT_EQ(log, "");
  EXPECT_FALSE(allocateCtrlIo("{type: ~}", log));
  EXPECT_EQ(log, "");
  EXPECT_FALSE(allocateCtrlIo("~", log));
  EXPECT_EQ(log, "");
  EXPECT_THROW(CtrlIoAllocate(YAML::Load("{type: [gripper]}")), YAML::Exception);
}

// Records the call site that spdlog receives.
class LocationSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // One "file|function" entry per record, in the order the records arrive.
  std::vector<std::string> where;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    where.push_back(std::string(msg.source.filename) + "|" + msg.source.funcname);
  }
  void flush_() override {}
};

// The sink is added to the shared spdlog logger only for these two calls. A feetech motor logs two
// records and a lifter one, so three in all, each from the factory's own file and function.
TEST(DeviceFactoryTest, LogRecordsCarryTheFactorySourceLocations) {
  auto sink = std::make_shared<LocationSink>();
  auto& sinks = Logger::instance("spdlog").spdLogger()->sinks();
  sinks.push_back(sink);
  std::string log;
  allocateMotor("{vendor: feetech}", log);
  allocateCtrlIo("{type: lifter}", log);
  sinks.pop_back();
  ASSERT_EQ(sink->where.size(), 3u);
  const std::regex motor(R"(.*/ctrl_motor/common/motor_factory\.cpp\|MotorAllocate)");
  const std::regex ctrl_io(R"(.*/ctrl_io/ctrl_io_factory\.cpp\|CtrlIoAllocate)");
  EXPECT_TRUE(std::regex_match(sink->where[0], motor)) << sink->where[0];
  EXPECT_TRUE(std::regex_match(sink->where[1], motor)) << sink->where[1];
  EXPECT_TRUE(std::regex_match(sink->where[2], ctrl_io)) << sink->where[2];
}

// The return code of loadRobotPara and the stdout and stderr it wrote.
struct RealLoad {
  int result;
  std::string out;
  std::string err;
};

// doc is taken by value, so the flag set here does not reach the caller's document. The written
// file is removed after the load.
RealLoad loadReal(ParaDoc doc, RobotPara& para) {
  doc.set("is_real_robot_flag", "true");
  const std::string path = doc.write();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RealLoad outcome;
  outcome.result = LoadRobotPara().loadRobotPara(path, para);
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.out = withoutCounters(testing::internal::GetCapturedStdout());
  std::remove(path.c_str());
  return outcome;
}

// Wraps text in the bold-red and reset codes plus a newline, as the loader prints its errors.
std::string red(const std::string& text) { return BOLD_RED + text + COLOR_RESET + "\n"; }

struct RealCase {
  const char* name;
  std::string axis_init;    // motor_init_para text of axis 2 (axis 1 is a feetech motor)
  std::string device_init;  // ctrl_io_init_para text of the one device ("" leaves it out)
  int result;
  std::string out_tail;  // the end of standard output
};

// Keeps test names readable in ctest.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealDeviceLoadTest : public testing::TestWithParam<RealCase> {};

// Builds two axes, where axis 1 is always a feetech motor with id 1, and one tool device with
// ctrl_io_id 3. It then checks the return code and the last lines of stdout.
TEST_P(RealDeviceLoadTest, EndsTheLoadOnTheRightLine) {
  const RealCase& c = GetParam();
  ParaDoc doc(2);
  doc.set("axis_paras",
          "[" + ParaDoc::axis("motor_init_para: {vendor: feetech, id: 1}") + ", " +
              ParaDoc::axis(c.axis_init.empty() ? "" : "motor_init_para: " + c.axis_init) + "]");
  doc.set("ctrl_io_devices",
          "[{ctrl_io_id: 3" +
              (c.device_init.empty() ? "" : ", ctrl_io_init_para: " + c.device_init) + "}]");
  RobotPara para;
  const RealLoad outcome = loadReal(doc, para);
  EXPECT_EQ(outcome.result, c.result);
  ASSERT_GE(outcome.out.size(), c.out_tail.size()) << outcome.out;
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - c.out_tail.size()), c.out_tail) << outcome.out;
}

const std::string kFeetechLines =
    "[INFO] Allocate Motor: feetech\n"
    "[INFO] id: 0X1; baud: 115200; device name: ; inverse: false\r\n\n";

// In these cases, -5 follows when no device could be created, -3 when a strict value or non-scalar
// type throws, and -4 when loading reaches motor initialisation and it fails. In the two
// device_without cases the tail is only the red line, because output ends there.
INSTANTIATE_TEST_SUITE_P(
    Factories, RealDeviceLoadTest,
    testing::Values(
        RealCase{"axis_without_init_map", "", "{type: gripper}", -5,
                 kFeetechLines +
                     red("Error: no motor could be created for axis 2 from its motor_init_para.")},
        RealCase{"axis_without_vendor", "{id: 2}", "{type: gripper}", -5,
                 kFeetechLines + "[ERROR] Must specify motor vendor name!!!\r\n\n" +
                     red("Error: no motor could be created for axis 2 from its motor_init_para.")},
        RealCase{"unknown_vendor", "{vendor: other}", "{type: gripper}", -5,
                 kFeetechLines + "[INFO] Allocate Motor: other\n" +
                     red("Error: no motor could be created for axis 2 from its motor_init_para.")},
        RealCase{"strict_value_unconvertible", "{vendor: damiao, mode: fast}", "{type: gripper}",
                 -3, kFeetechLines + "[INFO] Allocate Motor: damiao\n"},
        RealCase{"device_without_type", "{vendor: feetech, id: 2}", "{dev_name: x}", -5,
                 red("Error: no tool device could be created for ctrl_io_id 3 from its "
                     "ctrl_io_init_para.")},
        RealCase{"device_without_init_map", "{vendor: feetech, id: 2}", "", -5,
                 red("Error: no tool device could be created for ctrl_io_id 3 from its "
                     "ctrl_io_init_para.")},
        RealCase{"unknown_device_type", "{vendor: feetech, id: 2}", "{type: camera}", -5,
                 "[INFO] Allocate CtrlIO: camera\r\n\n" +
                     red("Error: no tool device could be created for ctrl_io_id 3 from its "
                         "ctrl_io_init_para.")},
        RealCase{"device_type_not_scalar", "{vendor: feetech, id: 2}", "{type: {a: 1}}", -3,
                 "[INFO] id: 0X2; baud: 115200; device name: ; inverse: false\r\n\n"},
        // A motor whose bus cannot be opened: the load reaches initialisation and stops there.
        RealCase{"motor_bus_missing", "{vendor: damiao, id: 2}", "{type: lifter}", -4,
                 "max_motor_pos:\n1,-1\n1,-1\n"}),
    [](const testing::TestParamInfo<RealCase>& info) { return info.param.name; });

// A damiao motor on a CAN interface that does not exist fails to initialise. The load returns -4,
// names the motor and interface on stderr, and records a FATAL status with code 3 for axis 1.
TEST(RealDeviceLoadTest, MissingMotorBusIsNamedAndRecordedAsFatal) {
  ParaDoc doc(1);
  doc.set("axis_paras",
          "[" + ParaDoc::axis("motor_init_para: {vendor: damiao, id: 5, dev_name: can0}") + "]");
  doc.remove("ctrl_io_devices");
  RobotPara para;
  const RealLoad outcome = loadReal(doc, para);
  EXPECT_EQ(outcome.result, -4);
  EXPECT_NE(outcome.err.find("damiaoMotor id 0x5 on \"can0\": CAN interface can0: No such "
                             "device"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::FATAL);
  EXPECT_EQ(StatusLogger::instance()->statusCode(), 3);
  EXPECT_EQ(StatusLogger::instance()->statusMessage(), "The 1st axis motor init error!\n");
}

// Two damiao motors on one bus and one master id whose ids share the low four bits would take
// each other's feedback: such a file is refused before any motor is initialised, naming both.
TEST(RealDeviceLoadTest, DamiaoMotorsWhoseFeedbackCannotBeToldApartAreRefused) {
  struct Case {
    const char* name;
    std::string second;  // motor_init_para of axis 2; axis 1 is id 1, master_id 0x11 on /dev/a
    int result;
  };
  // 17 is 0b10001 and 1 is 0b00001, so both have low four bits 0001. A clash needs the same bus
  // and master id as well, and gives -2. Otherwise the check passes and this setup returns -4 from
  // initialisation.
  const Case cases[] = {
      {"ids 1 and 17 on one master id", "{vendor: damiao, id: 17, master_id: 0x11, dev_name: /dev/a}",
       -2},
      {"ids 1 and 1", "{vendor: damiao, id: 1, master_id: 0x11, dev_name: /dev/a}", -2},
      {"another bus", "{vendor: damiao, id: 17, master_id: 0x11, dev_name: /dev/b}", -4},
      {"another master id", "{vendor: damiao, id: 17, master_id: 0x12, dev_name: /dev/a}", -4},
      {"other low bits", "{vendor: damiao, id: 2, master_id: 0x11, dev_name: /dev/a}", -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParaDoc doc(2);
    doc.set("axis_paras",
            "[" + ParaDoc::axis("motor_init_para: {vendor: damiao, id: 1, master_id: 0x11, "
                                "dev_name: /dev/a}") +
                ", " + ParaDoc::axis("motor_init_para: " + c.second) + "]");
    doc.remove("ctrl_io_devices");
    RobotPara para;
    const RealLoad outcome = loadReal(doc, para);
    EXPECT_EQ(outcome.result, c.result);
    // The second id is printed in hex: 17 as 11, 1 as 1.
    const std::string line = red("Error: the damiao motors of axis 1 (id 0x1) and axis 2 (id 0x" +
                                 std::string(c.second.find("id: 17") != std::string::npos ? "11"
                                                                                          : "1") +
                                 ") on /dev/a share master_id 0x11 and the low four bits of "
                                 "their ids, so their feedback cannot be told apart.");
    // The refusal line must appear exactly in the cases that return -2.
    EXPECT_EQ(outcome.out.find(line) != std::string::npos, c.result == -2) << outcome.out;
  }
}

// Motor initialisation with scripted motors: three tries per axis, stop at the first axis
// that never comes up.
class InitMotorsTest : public testing::Test {
 protected:
  // Each axis gets a new FakeMotor, kept in motors_ in axis order for scripting and counting.
  RobotPara paraWith(int axes) {
    RobotPara para;
    para.axis_num = axes;
    for (int i = 0; i < axes; ++i) {
      motors_.push_back(std::make_shared<FakeMotor>());
      AxisPara axis;
      axis.motor = motors_.back();
      para.axis_paras.push_back(axis);
    }
    return para;
  }
  std::vector<std::shared_ptr<FakeMotor>> motors_;
};

// failInit(2, 7) fails the first two tries, so the third succeeds. Axis 1 is tried three times,
// the load returns 0, and axis 2 is tried once.
TEST_F(InitMotorsTest, MotorFailingTwiceIsAccepted) {
  RobotPara para = paraWith(2);
  motors_[0]->failInit(2, 7);
  EXPECT_EQ(LoadRobotPara().initMotors(para), 0);
  EXPECT_EQ(motors_[0]->callCount(FakeMotor::Op::kInit), 3);
  EXPECT_EQ(motors_[1]->callCount(FakeMotor::Op::kInit), 1);
}

// Three failures use up axis 2's tries. The load returns -4, axes 3 and 4 are never tried, and the
// status records FATAL, code 3 and axis 2's message.
TEST_F(InitMotorsTest, SecondAxisFailingThreeTimesStopsTheLoad) {
  RobotPara para = paraWith(4);
  motors_[1]->failInit(3, -9);
  EXPECT_EQ(LoadRobotPara().initMotors(para), -4);
  EXPECT_EQ(motors_[0]->callCount(FakeMotor::Op::kInit), 1);
  EXPECT_EQ(motors_[1]->callCount(FakeMotor::Op::kInit), 3);
  EXPECT_EQ(motors_[2]->callCount(FakeMotor::Op::kInit), 0);
  EXPECT_EQ(motors_[3]->callCount(FakeMotor::Op::kInit), 0);
  EXPECT_EQ(ROBOTSTATUS(), RobotStatus::FATAL);
  EXPECT_EQ(StatusLogger::instance()->statusCode(), 3);
  EXPECT_EQ(StatusLogger::instance()->statusMessage(), "The 2st axis motor init error!\n");
}

}  // namespace
