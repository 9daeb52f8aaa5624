/*
 * Tests for the lifter device: how its settings are parsed from YAML, how they reach a libmodbus
 * context, and how the UpdownLifter behaves against a simulated Modbus controller. The settings
 * tests feed YAML maps to parseUpdownLifterConfig. Each bad-settings case also builds an
 * UpdownLifter from the same YAML and checks that it refuses every command. The device tests run
 * once per register layout. Each pairs a SimUpdownLifter with a lifter opened on the simulator's
 * device path, waits for a first answered exchange, then calls setIoCmd and polls getIoStatus
 * until the status changes. Log lines are checked through captured stderr.
 */
#include "updown_lifter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <modbus/modbus.h>

#include "lifter_modbus_context.h"
#include "sim_updown_lifter.h"
#include "updown_lifter_config.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// ---- Keys ----------------------------------------------------------------------------------

constexpr const char* kRequiredKeys =
    "type: lifter, dev_name: /dev/ttyUSB1, target_register: 16, position_register: 17, "
    "positions: {0: 0, 1: 350.5}";

// Appends `extra` to the required keys inside one flow map, adding the separating comma only when
// `extra` is non-empty; withKeys("scale: 0") ends in "positions: {0: 0, 1: 350.5}, scale: 0}".
std::string withKeys(const std::string& extra) {
  return "{" + std::string(kRequiredKeys) + (extra.empty() ? "" : ", " + extra) + "}";
}

TEST(UpdownLifterConfigTest, RequiredKeysAloneTakeTheDefaults) {
  UpdownLifterConfig c;
  std::string error;
  // withKeys("") gives exactly the required keys, so every other field checked below must come
  // from the parser's defaults.
  ASSERT_TRUE(parseUpdownLifterConfig(YAML::Load(withKeys("")), &c, &error)) << error;
  EXPECT_EQ(c.dev_name, "/dev/ttyUSB1");
  EXPECT_EQ(c.baudrate, 9600);
  EXPECT_EQ(c.parity, 'N');
  EXPECT_EQ(c.data_bits, 8);
  EXPECT_EQ(c.stop_bits, 1);
  EXPECT_EQ(c.slave_id, 1);
  EXPECT_EQ(c.target_register, 16);
  EXPECT_EQ(c.position_register, 17);
  EXPECT_FALSE(c.position_input_register);
  // Without run_register or fault_register the parser leaves kNoRegister, which marks those
  // registers as absent.
  EXPECT_EQ(c.run_register, UpdownLifterConfig::kNoRegister);
  EXPECT_EQ(c.fault_register, UpdownLifterConfig::kNoRegister);
  EXPECT_EQ(c.scale, 1.0);
  EXPECT_EQ(c.position_tolerance, 1.0);
  EXPECT_EQ(c.positions, (std::map<int, double>{{0, 0.0}, {1, 350.5}}));
  // With the default scale of 1.0, position 350.5 is 350.5 counts, which rounds up to 351.
  EXPECT_EQ(c.countsOf(350.5), 351);  // rounded to the nearest count
}

TEST(UpdownLifterConfigTest, ReadsEveryKey) {
  UpdownLifterConfig c;
  std::string error;
  ASSERT_TRUE(parseUpdownLifterConfig(
      YAML::Load("{dev_name: /dev/ttyS3, baudrate: 19200, parity: e, data_bits: 7, "
                 "stop_bits: 2, id: 247, target_register: 0x20, position_register: 0x21, "
                 "position_input_register: true, run_register: 0x22, run_value: 3, "
                 "fault_register: 0x23, scale: 10, position_tolerance: 0.5, "
                 "positions: {2: 12.34}, response_timeout_ms: 100, poll_period_ms: 40}"),
      &c, &error))
      << error;
  EXPECT_EQ(c.baudrate, 19200);
  // The lower-case "e" in the YAML comes back as 'E', so parity is case-insensitive on input.
  EXPECT_EQ(c.parity, 'E');
  EXPECT_EQ(c.data_bits, 7);
  EXPECT_EQ(c.stop_bits, 2);
  EXPECT_EQ(c.slave_id, 247);
  EXPECT_EQ(c.target_register, 0x20);
  EXPECT_EQ(c.position_register, 0x21);
  EXPECT_TRUE(c.position_input_register);
  EXPECT_EQ(c.run_register, 0x22);
  EXPECT_EQ(c.run_value, 3);
  EXPECT_EQ(c.fault_register, 0x23);
  EXPECT_EQ(c.position_tolerance, 0.5);
  // Position 12.34 at scale 10 is 123.4 counts, rounded to 123.
  EXPECT_EQ(c.countsOf(c.positions.at(2)), 123);
  EXPECT_EQ(c.response_timeout_ms, 100);
  EXPECT_EQ(c.poll_period_ms, 40);
}

// 110 and 4000000 are the ends of the accepted range, and 57600 and 1152000 are two rates in
// between; each must come back unchanged.
TEST(UpdownLifterConfigTest, TakesTheRatesLibmodbusSetsFromLowestToHighest) {
  for (const int rate : {110, 57600, 1152000, 4000000}) {
    UpdownLifterConfig c;
    std::string error;
    EXPECT_TRUE(parseUpdownLifterConfig(YAML::Load(withKeys("baudrate: " + std::to_string(rate))),
                                        &c, &error))
        << error;
    EXPECT_EQ(c.baudrate, rate);
  }
}

// One refused settings document and a piece of text the parser's error message must contain.
struct BadKeys {
  std::string yaml;
  std::string says;
};

// The case's document, without the keys every case shares, as a name fit for a test list.
void PrintTo(const BadKeys& c, std::ostream* os) {
  // The shared keys are cut out first, so withKeys("baudrate: fast") leaves "{, baudrate: fast}",
  // which the loop below turns into "baudrate_fast".
  std::string text = c.yaml;
  const std::string shared = kRequiredKeys;
  if (auto at = text.find(shared); at != std::string::npos) text.erase(at, shared.size());
  std::string name;
  for (char ch : text) {
    // The cast to unsigned char keeps std::isalnum defined for negative char values; every other
    // character collapses into at most one underscore, and leading ones are dropped because `name`
    // is still empty.
    const bool keep = std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-';
    if (keep)
      name += ch;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  *os << (name.empty() ? "empty" : name);
}

class UpdownLifterBadKeysTest : public testing::TestWithParam<BadKeys> {};

// Each fault names its key; the device built from such settings refuses every command.
TEST_P(UpdownLifterBadKeysTest, IsRefusedWithALineNamingTheKey) {
  const BadKeys& c = GetParam();
  UpdownLifterConfig config;
  std::string error;
  // The parse must fail and its message must name the key; that same message is then expected
  // inside the constructor's log line.
  EXPECT_FALSE(parseUpdownLifterConfig(YAML::Load(c.yaml), &config, &error));
  EXPECT_THAT(error, HasSubstr(c.says)) << c.yaml;

  testing::internal::CaptureStderr();
  // The constructor takes the bad YAML without throwing and logs the parse error, so the lifter
  // exists but has unusable settings.
  UpdownLifter lifter(YAML::Load(c.yaml));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("unusable settings: " + error + "; the lifter refuses every command"));
  EXPECT_FALSE(lifter.settingsValid());
  testing::internal::CaptureStderr();
  EXPECT_EQ(lifter.setIoCmd(1), lifter_error::kBadSettings);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("command 1 refused"));
  int status = 7;
  EXPECT_EQ(lifter.getIoStatus(&status), lifter_error::kBadSettings);
  // A refused status read leaves the caller's value untouched; the 7 put in beforehand shows
  // nothing was written.
  EXPECT_EQ(status, 7);
}

// No name generator is given, so gtest numbers these cases, and the PrintTo above is what shows
// each parameter. Each message is matched as a substring, so some cases check only the key name or
// a fragment of a long list.
INSTANTIATE_TEST_SUITE_P(
    Keys, UpdownLifterBadKeysTest,
    testing::Values(
        BadKeys{"~", "must be a map"}, BadKeys{"[1, 2]", "must be a map"},
        BadKeys{"{type: lifter, target_register: 1, position_register: 2, positions: {0: 0}}",
                "\"dev_name\" is missing"},
        BadKeys{"{dev_name: [a], target_register: 1, position_register: 2, positions: {0: 0}}",
                "\"dev_name\" must be a single value"},
        BadKeys{"{dev_name: /dev/x, position_register: 2, positions: {0: 0}}",
                "\"target_register\" is missing"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, positions: {0: 0}}",
                "\"position_register\" is missing"},
        BadKeys{withKeys("baudrate: fast"), "\"baudrate\" must be an integer, not \"fast\""},
        BadKeys{withKeys("baudrate: 0"), "\"baudrate\" must lie in [1, 4000000], not 0"},
        // Rates libmodbus has no line setting for (it would use 9600 without a word).
        BadKeys{withKeys("baudrate: 250000"), "\"baudrate\" must be one of 110, 300, 600, "},
        BadKeys{withKeys("baudrate: 2000000"),
                ", 1500000, 2500000, 3000000, 3500000, 4000000, not 2000000"},
        BadKeys{withKeys("baudrate: 14400"), "not 14400"},
        BadKeys{withKeys("parity: X"), "\"parity\" must be N, E or O"},
        BadKeys{withKeys("parity: none"), "\"parity\" must be N, E or O"},
        BadKeys{withKeys("data_bits: 9"), "\"data_bits\""},
        BadKeys{withKeys("stop_bits: 1.5"), "\"stop_bits\" must be an integer"},
        BadKeys{withKeys("id: 0"), "\"id\" must lie in [1, 247]"},
        BadKeys{withKeys("id: {a: 1}"), "\"id\" must be a single value"},
        BadKeys{"{dev_name: /dev/x, target_register: 70000, position_register: 2, "
                "positions: {0: 0}}",
                "\"target_register\" must lie in [0, 65535]"},
        BadKeys{withKeys("position_input_register: maybe"),
                "\"position_input_register\" must be true or false"},
        BadKeys{withKeys("run_register: -2"), "\"run_register\""},
        BadKeys{withKeys("fault_register: x"), "\"fault_register\" must be an integer"},
        BadKeys{withKeys("scale: 0"), "\"scale\" must be above 0"},
        BadKeys{withKeys("scale: .nan"), "\"scale\" must be a finite number"},
        BadKeys{withKeys("position_tolerance: -1"), "\"position_tolerance\" must not be negative"},
        BadKeys{withKeys("response_timeout_ms: 5000"), "\"response_timeout_ms\""},
        BadKeys{withKeys("poll_period_ms: 1"), "\"poll_period_ms\""},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2}",
                "\"positions\" must be a map"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2, positions: [0, 1]}",
                "\"positions\" must be a map"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2, positions: {}}",
                "\"positions\" must be a map"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2, "
                "positions: {up: 1}}",
                "\"positions\" must be keyed by integer commands"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2, "
                "positions: {1: high}}",
                "\"positions\" must be numbers"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2, "
                "positions: {1: .inf}}",
                "entry 1 lies outside the register range"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2, scale: 100, "
                "positions: {0: 0, 1: 700}}",
                "entry 1 lies outside the register range"},
        BadKeys{"{dev_name: /dev/x, target_register: 1, position_register: 2, "
                "positions: {3: -1}}",
                "entry 3 lies outside the register range"}));

// The shipped real-robot file must hold exactly one device whose init parameters have type
// "lifter", and that entry must parse; devices of other types are skipped.
TEST(UpdownLifterConfigTest, SampleRealRobotFileHoldsAUsableLifter) {
  const YAML::Node file = YAML::LoadFile(std::string(ARM_CONFIG_DIR) + "/tervane_6axis_real.yaml");
  int lifters = 0;
  for (const YAML::Node& device : file["ctrl_io_devices"]) {
    const YAML::Node init = device["ctrl_io_init_para"];
    if (init["type"].as<std::string>() != "lifter") continue;
    ++lifters;
    UpdownLifterConfig config;
    std::string error;
    EXPECT_TRUE(parseUpdownLifterConfig(init, &config, &error)) << error;
  }
  EXPECT_EQ(lifters, 1);
}

// ---- The settings as libmodbus holds them ---------------------------------------------------

// Every response time of the documented range reaches libmodbus as given: whole seconds in the
// seconds part (libmodbus refuses a microseconds part of a second or more).
TEST(LifterModbusContextTest, ResponseTimesOfTheWholeRangeAreApplied) {
  // Each millisecond count with the seconds and microseconds libmodbus should report; 1000 ms must
  // become 1 s and 0 us, not 0 s and 1000000 us.
  const struct {
    int ms;
    uint32_t sec, usec;
  } cases[] = {{1, 0, 1000}, {50, 0, 50000}, {999, 0, 999000}, {1000, 1, 0}};
  for (const auto& c : cases) {
    UpdownLifterConfig config;
    config.dev_name = "/dev/ttyUSB1";
    config.response_timeout_ms = c.ms;
    std::string error;
    // The config here is filled in directly rather than parsed, so only dev_name and the timeout
    // differ from the defaults.
    modbus_t* ctx = newLifterModbusContext(config, &error);
    ASSERT_NE(ctx, nullptr) << c.ms << ": " << error;
    // Seeded with 9 so that a getter which writes nothing fails the comparison instead of passing
    // by chance.
    uint32_t sec = 9, usec = 9;
    ASSERT_EQ(modbus_get_response_timeout(ctx, &sec, &usec), 0);
    EXPECT_EQ(sec, c.sec) << c.ms;
    EXPECT_EQ(usec, c.usec) << c.ms;
    // The byte timeout is expected to get the same value as the response timeout.
    ASSERT_EQ(modbus_get_byte_timeout(ctx, &sec, &usec), 0);
    EXPECT_EQ(sec, c.sec) << c.ms;
    EXPECT_EQ(usec, c.usec) << c.ms;
    modbus_free(ctx);
  }
}

// The file's ranges suit libmodbus; should they ever disagree, the refused key is named
// and no context runs on a library default.
TEST(LifterModbusContextTest, ASettingLibmodbusRefusesIsNamed) {
  // Out-of-range values set directly on the config, bypassing the parser's checks: slave id 248 is
  // above the Modbus limit of 247, and a response time of 0 is below the tested minimum of 1 ms.
  const struct {
    int slave_id, response_timeout_ms;
    const char* key;
  } cases[] = {{248, 50, "the setting id:"}, {1, 0, "the setting response_timeout_ms:"}};
  for (const auto& c : cases) {
    UpdownLifterConfig config;
    config.dev_name = "/dev/ttyUSB1";
    config.slave_id = c.slave_id;
    config.response_timeout_ms = c.response_timeout_ms;
    std::string error;
    EXPECT_EQ(newLifterModbusContext(config, &error), nullptr) << c.key;
    EXPECT_THAT(error, HasSubstr(std::string("libmodbus refuses ") + c.key)) << error;
  }
}

// ---- The device against a simulated controller ----------------------------------------------

bool waitFor(const std::function<bool()>& condition) {
  // Polls every millisecond for up to ten seconds; returns true as soon as the condition holds,
  // false once the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Layout {
  const char* name;
  SimUpdownLifter::Registers registers;
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// Builds the lifter's settings for the simulator: scale 10 makes position 25.0 into 250 counts and
// 40.04 into 400.4, which rounds to 400. The device path is single-quoted so that a path with
// YAML-special characters still parses.
std::string lifterYaml(const std::string& device, const SimUpdownLifter::Registers& r) {
  std::string yaml = "{type: lifter, dev_name: '" + device +
                     "', baudrate: 115200, id: 3, scale: 10, position_tolerance: 0.2, "
                     "positions: {0: 0, 1: 25.0, 2: 40.04}, response_timeout_ms: 100, "
                     "poll_period_ms: 5, target_register: " +
                     std::to_string(r.target) +
                     ", position_register: " + std::to_string(r.position);
  // A run or fault register of -1 in the layout means that register is absent, so its key is left
  // out.
  if (r.position_is_input) yaml += ", position_input_register: true";
  if (r.run >= 0) yaml += ", run_register: " + std::to_string(r.run);
  if (r.fault >= 0) yaml += ", fault_register: " + std::to_string(r.fault);
  return yaml + "}";
}

// The status word, or -1 when getIoStatus fails.
int statusOf(UpdownLifter& lifter) {
  int status = -1;
  return lifter.getIoStatus(&status) == 0 ? status : -1;
}

// Returns the call's result code and ignores the status word, for tests that wait on errors and
// recoveries.
int resultOf(UpdownLifter& lifter) {
  int status = -1;
  return lifter.getIoStatus(&status);
}

class UpdownLifterDeviceTest : public testing::TestWithParam<Layout> {
 protected:
  static constexpr int kSlave = 3;
  static constexpr int kSpeed = 2000;   // counts per second
  // 0.2 units of tolerance times scale 10 gives 2 counts.
  static constexpr int kTolerance = 2;  // counts: position_tolerance 0.2 at scale 10

  // sim_ is declared before lifter_, so it is built first and its device path exists when the
  // lifter opens it; swapping the two members would open the path before the simulator creates it.
  UpdownLifterDeviceTest()
      : sim_(kSlave, GetParam().registers, kSpeed),
        lifter_(YAML::Load(lifterYaml(sim_.devicePath(), GetParam().registers))) {}

  void SetUp() override {
    // Invalid settings would make every later command fail with kBadSettings rather than the error
    // a test is looking for.
    ASSERT_TRUE(lifter_.settingsValid());
    // Before its first exchange the lifter reports success, yet a first exchange that times out
    // (a starved simulator) makes it silent at once: wait for an answered one. The third
    // request served belongs to a later exchange, so the first has been judged.
    ASSERT_TRUE(waitFor([&] { return sim_.requestsServed() >= 3 && resultOf(lifter_) == 0; }));
  }

  SimUpdownLifter sim_;
  UpdownLifter lifter_;
};

TEST_P(UpdownLifterDeviceTest, MovesToANamedPositionAndReportsItThere) {
  EXPECT_EQ(statusOf(lifter_), 0);  // nothing commanded yet
  ASSERT_EQ(lifter_.setIoCmd(1), 0);
  // Accepting a command does not mark the target reached; the status stays 0 until the
  // controller's position confirms it.
  EXPECT_EQ(statusOf(lifter_), 0);  // the target has not been confirmed yet
  ASSERT_TRUE(waitFor([&] { return statusOf(lifter_) == 1; }));
  EXPECT_NEAR(sim_.position(), 250, kTolerance);

  // 40.04 units at 10 counts each: 400 counts; 0.2 units of tolerance is 2 counts.
  ASSERT_EQ(lifter_.setIoCmd(2), 0);
  EXPECT_EQ(statusOf(lifter_), 0);
  ASSERT_TRUE(waitFor([&] { return statusOf(lifter_) == 1; }));
  EXPECT_NEAR(sim_.position(), 400, kTolerance);

  const SimUpdownLifter::Registers& r = GetParam().registers;
  // Each command writes its target in counts and, when the layout has a run register, then writes
  // 1 to it; nothing else may be written.
  std::vector<std::pair<int, uint16_t>> expected{{r.target, 250}};
  if (r.run >= 0) expected.emplace_back(r.run, 1);
  expected.emplace_back(r.target, 400);
  if (r.run >= 0) expected.emplace_back(r.run, 1);
  EXPECT_EQ(sim_.writes(), expected);
}

// A new target while the column is still on its way to the last one takes over: the column
// stops at the new one, and only that one is reported reached.
TEST_P(UpdownLifterDeviceTest, TargetGivenWhileMovingTakesOver) {
  ASSERT_EQ(lifter_.setIoCmd(2), 0);
  // Waits until the column has started toward 400, so that the second command arrives while it is
  // moving.
  ASSERT_TRUE(waitFor([&] { return sim_.position() > 0; }));
  ASSERT_EQ(lifter_.setIoCmd(1), 0);
  EXPECT_EQ(statusOf(lifter_), 0);
  ASSERT_TRUE(waitFor([&] { return statusOf(lifter_) == 1; }));
  EXPECT_NEAR(sim_.position(), 250, kTolerance);
}

TEST_P(UpdownLifterDeviceTest, RefusesCommandsThatNameNoPosition) {
  testing::internal::CaptureStderr();
  // Only 0, 1 and 2 are configured positions, so 7 and -1 are both refused without reaching the
  // controller.
  EXPECT_EQ(lifter_.setIoCmd(7), lifter_error::kUnknownCommand);
  EXPECT_EQ(lifter_.setIoCmd(-1), lifter_error::kUnknownCommand);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("UpdownLifter id 3 on \"" + sim_.devicePath() +
                              "\": command 7 names no position; refused"));
  EXPECT_THAT(said, HasSubstr("command -1 names no position"));
  EXPECT_EQ(statusOf(lifter_), 0);
  EXPECT_TRUE(sim_.writes().empty());
  // A null status pointer is refused with a nonzero result.
  EXPECT_NE(lifter_.getIoStatus(nullptr), 0);
}

// A silent controller: the status becomes an error, a new target is refused, and the column
// does not start once the controller answers again.
TEST_P(UpdownLifterDeviceTest, SilentLifterIsReportedAndNeverStartsLate) {
  ASSERT_EQ(lifter_.setIoCmd(1), 0);
  ASSERT_TRUE(waitFor([&] { return statusOf(lifter_) == 1; }));
  testing::internal::CaptureStderr();
  sim_.setSilent(true);
  // While the simulator ignores requests, the lifter's status read ends with an error.
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter_) != 0; }));
  EXPECT_EQ(resultOf(lifter_), lifter_error::kNotAnswering);
  // A command given while the controller is silent is refused at once rather than queued.
  EXPECT_EQ(lifter_.setIoCmd(2), lifter_error::kNotAnswering);

  sim_.setSilent(false);
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter_) == 0; }));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("the controller does not answer"));
  EXPECT_THAT(said, HasSubstr("command 2 refused: the controller does not answer"));
  EXPECT_THAT(said, HasSubstr("the controller answers again"));
  // After recovery the lifter still reports the earlier target as reached, and no write of 400
  // counts (position 2) has ever reached the simulator.
  EXPECT_EQ(statusOf(lifter_), 1);  // still at the last target
  EXPECT_NEAR(sim_.position(), 250, kTolerance);
  for (const auto& write : sim_.writes()) EXPECT_NE(write.second, 400);
}

// A target the controller refuses with an exception is answered: the status fails with the
// refusal's code as soon as it came, the column stays, and the next target goes as usual.
TEST_P(UpdownLifterDeviceTest, TargetRefusedWithAnExceptionFailsAtOnceWithItsCode) {
  testing::internal::CaptureStderr();
  sim_.refuseTargets(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  ASSERT_EQ(lifter_.setIoCmd(1), 0);
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter_) != 0; }));
  EXPECT_EQ(resultOf(lifter_), lifter_error::refused(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE));
  // The result code for exception 3 is pinned to -103, so callers that compare against the literal
  // number keep working.
  EXPECT_EQ(resultOf(lifter_), -103);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("target 250 refused by the controller: Modbus exception 3 ("));
  EXPECT_THAT(said, Not(HasSubstr("does not answer")));
  // The refused target never moved the column.
  EXPECT_EQ(sim_.position(), 0);

  sim_.refuseTargets(0);
  ASSERT_EQ(lifter_.setIoCmd(1), 0);
  ASSERT_TRUE(waitFor([&] { return statusOf(lifter_) == 1; }));
  EXPECT_NEAR(sim_.position(), 250, kTolerance);
}

// A status read the controller refuses with an exception is answered too: the status fails with
// the refusal's code, never as a silent controller after its stale limit, and recovers with it.
TEST_P(UpdownLifterDeviceTest, StatusReadRefusedWithAnExceptionFailsWithItsCode) {
  testing::internal::CaptureStderr();
  sim_.refuseReads(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter_) != 0; }));
  EXPECT_EQ(resultOf(lifter_), lifter_error::refused(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS));
  // While status reads are refused, a new command is refused with the same code as the status.
  EXPECT_EQ(lifter_.setIoCmd(1), lifter_error::refused(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("status read refused by the controller: Modbus exception 2 ("));
  EXPECT_THAT(said, Not(HasSubstr("does not answer")));

  sim_.refuseReads(0);
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter_) == 0; }));
  ASSERT_EQ(lifter_.setIoCmd(1), 0);
  ASSERT_TRUE(waitFor([&] { return statusOf(lifter_) == 1; }));
}

// One layout uses holding registers with no run or fault register; the other reads position from
// an input register and has both run and fault registers.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UpdownLifterDeviceTest,
    testing::Values(Layout{"HoldingRegisters", {0x10, 0x11, false, -1, -1}},
                    Layout{"InputPositionRunAndFault", {0x20, 0x05, true, 0x21, 0x22}}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(UpdownLifterFaultTest, FaultRegisterRefusesCommandsUntilItClears) {
  // A holding-register layout that has a fault register at 0x12 and no run register.
  SimUpdownLifter::Registers registers{0x10, 0x11, false, -1, 0x12};
  SimUpdownLifter sim(3, registers, 2000);
  UpdownLifter lifter(YAML::Load(lifterYaml(sim.devicePath(), registers)));
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter) == 0; }));
  testing::internal::CaptureStderr();
  sim.setFault(0x0102);
  // A nonzero fault word makes the status fail with kDeviceFault, and the log shows the fault word
  // as four hex digits.
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter) == lifter_error::kDeviceFault; }));
  EXPECT_EQ(lifter.setIoCmd(1), lifter_error::kDeviceFault);
  sim.setFault(0);
  ASSERT_TRUE(waitFor([&] { return resultOf(lifter) == 0; }));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("the controller reports fault 0x0102"));
  EXPECT_THAT(said, HasSubstr("command 1 refused: the controller reports a fault"));
  EXPECT_THAT(said, HasSubstr("the controller's fault has cleared"));
  // No register was written, because the only command was refused while the fault was set.
  EXPECT_TRUE(sim.writes().empty());
}

TEST(UpdownLifterFaultTest, MissingDeviceIsNamedAndEveryCommandRefused) {
  // Default registers suffice here, because opening the device fails before any register is used.
  SimUpdownLifter::Registers registers;
  testing::internal::CaptureStderr();
  UpdownLifter lifter(YAML::Load(lifterYaml("/dev/no-such-lifter", registers)));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("UpdownLifter id 3 on \"/dev/no-such-lifter\": cannot open the device"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(lifter.setIoCmd(1), lifter_error::kPortClosed);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("command 1 refused: the device cannot be opened"));
  int status = 9;
  EXPECT_EQ(lifter.getIoStatus(&status), lifter_error::kPortClosed);
  // The 9 placed beforehand survives, so a status read on a port that never opened does not write
  // the caller's value.
  EXPECT_EQ(status, 9);
}

}  // namespace
