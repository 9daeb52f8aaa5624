// Events meeting at random cycles: requests of every kind, stops, emergency stops, recovers and
// faults of the motors and the simulator link, drawn by a seeded generator and played into the
// stepped command node. Every cycle the motors' targets, their speeds and the robot status are
// judged from outside (see MeetingWatch). A seed that breaks a rule prints its events as rows
// of the replay table at the end of this file.
//
// Every event arrives when it is dispatched; a request the default group serves later runs
// knowing that arrival, as the ROS 2 layer tells a handler when its message was received.
//
// EVENT_MEETINGS_SEEDS=N runs N more seeds, from EVENT_MEETINGS_FIRST_SEED (default 1000).
#include <spdlog/logger.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrival_clock.h"
#include "command_node_fixture.h"
#include "fake_ctrl_io.h"
#include "lockstep_worker.h"
#include "log_hook.h"
#include "meeting_event.h"
#include "meeting_generator.h"
#include "meeting_watch.h"
#include "request_arrival.h"
#include "simulator_targets.h"

namespace {

constexpr double kPeriod = 0.005;
constexpr int kSequenceCycles = 1500;
// After the last event: braking and moves run out, then every handler must have returned.
constexpr int kSettleCycles = 400;
// Queued moves may keep a blocking request waiting for long while the arm moves; 100 s of
// synthetic time in which nothing moved is a request that will never be answered.
constexpr int kHandlerDeadlineCycles = 20000;
constexpr int kUnansweredService = 99;
// A take-over's own limit with the braking before it, and more to spare.
constexpr int kTakeOverCycles = 1000;
// A motor reading a speed is taken where it reads after 200 cycles (1 s); a few more to spare.
constexpr int kHoldCycles = 220;
constexpr const char* kBlockFailedRecord = "block cmd FAILED!\n";
constexpr const char* kBrakingLine = "==================stopping==============";

// Seeds CI plays. Seed 6 runs a tool command in velocity mode (no position frame may reach the
// motors); seed 11 leaves velocity mode, which takes the motors over with a hold.
const std::uint32_t kCiSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

class EventMeetings : public CommandNodeFixture {
 public:
  std::vector<MeetingWatch::Fault> playForTable(const std::vector<MeetingEvent>& events,
                                                int cycles = kSequenceCycles) {
    return play(events, cycles);
  }
  void restartForTable() { restart(); }

 protected:
  static void SetUpTestSuite() {
    CommandNodeFixture::SetUpTestSuite();
    // Thousands of cycles per seed: keep the log in memory only. Other suites' hooks stay, for
    // a run that plays them after this one.
    auto& sinks = Logger::instance("spdlog").spdLogger()->sinks();
    sinks.erase(std::remove_if(sinks.begin(), sinks.end(),
                               [](const spdlog::sink_ptr& s) {
                                 return std::dynamic_pointer_cast<LogCapture>(s) == nullptr &&
                                        std::dynamic_pointer_cast<LogHook>(s) == nullptr;
                               }),
                sinks.end());
  }

  // Plays events over `cycles` cycles on a fresh node; the breaches found.
  std::vector<MeetingWatch::Fault> play(const std::vector<MeetingEvent>& events, int cycles) {
    startWorker();
    useFakeToolDevice();
    startPartlyEnabled(events);
    startWatch();
    plan_ = events;
    next_event_ = 0;
    start_ = cycle_;
    const int end = start_ + cycles + kSettleCycles;
    last_motion_ = cycle_;
    while (cycle_ < end || requestsLeft()) {
      if (cycle_ >= std::max(end, last_motion_ + kHandlerDeadlineCycles)) {
        watch_->addFault(now(), "handler-waits-past-deadline",
                         "still waiting after " + std::to_string(kHandlerDeadlineCycles) +
                             " cycles in which no motor moved");
        worker_->abandon();
        break;
      }
      // A homing handed over stops the arm, whether a handler or the loop began it.
      const bool hand_over_before = interpolator_->isHomingHandOver();
      dispatch();
      const bool hand_over_dispatched = interpolator_->isHomingHandOver();
      status_at_start_ = ROBOTSTATUS();
      const bool velocity_mode = robot_->getWorkMode() == VELOCITYMODE;
      const std::size_t positions_before = positionCommands();
      worker_->setInCycle(true);
      interpolator_->interpolatorCallback();
      worker_->setInCycle(false);
      if (!hand_over_before && (hand_over_dispatched || interpolator_->isHomingHandOver())) {
        watch_->noteStopPlayed();
      }
      if (velocity_mode && robot_->getWorkMode() == VELOCITYMODE &&
          positionCommands() > positions_before) {
        watch_->addFault(now(), "position-frame-in-velocity-mode", "control loop");
      }
      endOfCycle();
      ++cycle_;
      worker_cycle_.store(cycle_);
    }
    return watch_->faults();
  }

  // The start-up enable; a kPartlyEnabledStart at cycle 0 places the motors and keeps one from
  // ever enabling, so the enable is waited for only as long as the queue is busy.
  void startPartlyEnabled(const std::vector<MeetingEvent>& events) {
    const auto start = std::find_if(events.begin(), events.end(), [](const MeetingEvent& e) {
      return e.cycle == 0 && e.kind == MeetingKind::kPartlyEnabledStart;
    });
    if (start == events.end()) {
      enableMotors();
      return;
    }
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      motors_[i]->setPosition(start->args[i + 1]);
      if (static_cast<int>(start->args[0]) == static_cast<int>(i)) motors_[i]->setEnableFollows(false);
    }
    stepUntil([this] { return interpolator_->isCmdQueueEmpty(); }, 2000);
  }

  // The tool device the gripper requests reach, scriptable for faults.
  void useFakeToolDevice() {
    tool_ = std::make_shared<FakeCtrlIo>();
    for (auto& entry : robot_->getRobotPara().ctrl_io_map_) entry.second.device = tool_;
    tool_fault_end_ = -1;
  }

  void endToolFault() {
    if (tool_fault_end_ < 0 || now() < tool_fault_end_) return;
    tool_->setCmdError(0);
    tool_->setStatusError(0);
    tool_->setCommandClearsStatus(false);
    tool_->setStatus(1);
    tool_fault_end_ = -1;
  }

  // A fresh node, robot and motors for the next seed.
  void restart() {
    worker_.reset();
    TearDown();
    motors_.clear();
    cycle_ = 0;
    sleeps_ = 0;
    deferred_.clear();
    read_failure_end_ = -1;
    send_outage_end_.clear();
    joystick_left_ = 0;
    direct_left_ = 0;
    simulator_behaviour_ = kSimulatorReportsMotors;
    simulator_behaviour_end_ = -1;
    creep_.assign(kAxes, 0.0);
    creep_end_.assign(kAxes, -1);
    told_velocity_.assign(kAxes, 0.0);
    unheld_cycles_.assign(kAxes, 0);
    switched_off_in_cycle_.assign(kAxes, false);
    newest_first_left_ = 0;
    success_seen_ = false;
    SetUp();
  }

  void TearDown() override {
    worker_.reset();
    CommandNodeFixture::TearDown();
  }

 private:
  // The node's waits hand the turn to the test thread, which steps the loop meanwhile.
  void startWorker() {
    worker_cycle_.store(cycle_);
    worker_ = std::make_unique<LockstepWorker>([this] { return worker_cycle_.load(); });
    node_.reset();
    node_ = std::make_shared<RobotCmdRosTwoWrapper>(
        interpolator_.get(), robot_, [this](std::chrono::microseconds d) { worker_->wait(d); });
    simulator_ = std::make_shared<SimulatorTargets>();
    interpolator_->status_publisher_ = simulator_;
    interpolator_->addPublishTopic(StatusItem::ISAACSIM_JOINT_CMD, SimulatorTargets::kTopic);
  }

  bool requestsLeft() {
    return next_event_ < plan_.size() || !deferred_.empty() || joystick_left_ > 0 ||
           direct_left_ > 0 || worker_->busy();
  }

  void startWatch() {
    std::vector<MeetingWatch::Axis> axes;
    for (const AxisPara& para : robot_->getRobotPara().axis_paras) {
      MeetingWatch::Axis a;
      a.min_pos = para.min_joint_pos;
      a.max_pos = para.max_joint_pos;
      a.max_vel = para.max_joint_vel;
      a.max_decel = std::max(para.max_joint_acc, para.emergency_stop_acc);
      axes.push_back(a);
    }
    watch_ = std::make_unique<MeetingWatch>(axes, kPeriod);
    positions_.clear();
    for (const auto& motor : motors_) {
      motor->clearRecords();
      positions_.push_back(motor->position());
    }
    log_->clear();
    watch_->start(positions_, ROBOTSTATUS());
  }

  int now() const { return cycle_ - start_; }

  // ---- before each cycle ----------------------------------------------------------------------

  void dispatch() {
    worker_->resumeIfDue();
    feedSimulator();
    endTimedFaults();
    endCreeps();
    endToolFault();
    while (next_event_ < plan_.size() && plan_[next_event_].cycle <= now()) {
      const MeetingEvent& event = plan_[next_event_++];
      if (trace_) std::cerr << "event " << describeMeetingEvent(event) << '\n';
      const std::int64_t arrival = arrivalClockNowNs();
      if (!servedInDefaultGroup(event.kind)) {
        RequestArrival::Scope arrived(arrival);
        playOutsideEvent(event);
      } else {
        deferred_.push_back({event, arrival});  // the default group serves one at a time
      }
    }
    while (!deferred_.empty() && !worker_->busy()) {
      // Requests may run in any order; the rules judge them by arrival.
      const auto next = newest_first_left_ > 0 ? deferred_.end() - 1 : deferred_.begin();
      if (newest_first_left_ > 0) --newest_first_left_;
      const Arrived request = *next;
      deferred_.erase(next);
      watch_->noteHandlerStarted();
      worker_->start([this, request] {
        RequestArrival::Scope arrived(request.arrival_ns);
        playRequest(request.event);
      });
    }
    if (joystick_left_ > 0 && !worker_->busy()) {
      --joystick_left_;
      watch_->noteDirectStep();
      worker_->start([this] { node_->movTeleopCallback(joystick_twist_); });
    }
    if (direct_left_ > 0 && !worker_->busy()) {
      --direct_left_;
      // One that comes while a move is queued or running must be refused: no excuse for it.
      if (!interpolator_->isCmdQueueEmpty() || interpolator_->getLoopState() == RUNNINGSTATE) {
        watch_->noteDirectStepDuringMove();
      } else {
        watch_->noteDirectStep();
      }
      worker_->start([this] { jointDirectSample(); });
    }
  }

  // The simulator runs all along and reports joints that follow the targets the motors took,
  // or, for a while, joints that stand still or follow the targets published to it; the node
  // reads them while the link is on.
  void feedSimulator() {
    if (simulator_behaviour_end_ >= 0 && now() >= simulator_behaviour_end_) {
      simulator_behaviour_ = kSimulatorReportsMotors;
      simulator_behaviour_end_ = -1;
    }
    sensor_msgs::msg::JointState state;
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      double position = motors_[i]->position();
      double velocity = motors_[i]->velocity();
      if (simulator_behaviour_ != kSimulatorReportsMotors) {
        position = simulator_reported_[i];
        velocity = 0.0;
        if (simulator_behaviour_ == kSimulatorFollowsTargets && !simulator_target_.empty()) {
          velocity = (simulator_target_[i] - position) / kPeriod;
          position = simulator_target_[i];
        }
      }
      state.name.push_back("joint" + std::to_string(i + 1));
      state.position.push_back(position);
      state.velocity.push_back(velocity);
      state.effort.push_back(0.0);
    }
    simulator_reported_ = state.position;
    node_->IsaacsimRobotStateCallback(state);
    if (interpolator_->getIsaacsimEnable()) watch_->noteSimulatorState(state.position);
  }

  void endTimedFaults() {
    if (read_failure_end_ >= 0 && now() >= read_failure_end_) {
      for (const auto& motor : motors_) motor->setError(FakeMotor::Op::kGetPosition, 0);
      read_failure_end_ = -1;
      watch_->noteReadsFailing(false);
    }
    for (auto it = send_outage_end_.begin(); it != send_outage_end_.end();) {
      if (now() < it->second) {
        ++it;
        continue;
      }
      failSends(it->first, 0);
      it = send_outage_end_.erase(it);
    }
  }

  void endCreeps() {
    for (std::size_t i = 0; i < creep_.size(); ++i) {
      if (creep_end_[i] >= 0 && now() >= creep_end_[i]) {
        creep_[i] = 0.0;
        creep_end_[i] = -1;
      }
    }
  }

  void failSends(std::size_t axis, int code) {
    for (FakeMotor::Op op : {FakeMotor::Op::kSetPosition, FakeMotor::Op::kSetPositionVelocity,
                             FakeMotor::Op::kSetVelocity}) {
      motors_[axis]->setError(op, code);
    }
  }

  static std::vector<double> head(const std::vector<double>& args, std::size_t n) {
    return std::vector<double>(args.begin(), args.begin() + static_cast<long>(n));
  }

  void playRequest(const MeetingEvent& e) {
    const std::vector<double>& a = e.args;
    switch (e.kind) {
      case MeetingKind::kMovj:
        node_->movjCallback(f64(a));
        // A blocking move on the topic answers nobody; its failure shows in the recorder.
        if (a[kAxes + 2] > 0.0 && statusMessage() == kBlockFailedRecord) {
          watch_->noteFailureAnswer(RequestArrival::current());
        }
        break;
      case MeetingKind::kMovjService: movjService(a); break;
      case MeetingKind::kTrajectoryGoal: trajectoryGoal(a); break;
      case MeetingKind::kSpline: spline(a); break;
      case MeetingKind::kJoystick:
      case MeetingKind::kHugeJoystick:
        joystick_twist_.linear.x = meetingValue(a[0]);
        joystick_twist_.linear.y = meetingValue(a[1]);
        joystick_twist_.linear.z = meetingValue(a[2]);
        joystick_twist_.angular.x = meetingValue(a[3]);
        joystick_twist_.angular.y = meetingValue(a[4]);
        joystick_twist_.angular.z = meetingValue(a[5]);
        joystick_left_ = static_cast<int>(a[6]);
        break;
      case MeetingKind::kTeleopSpace: node_->TeleopSpaceExchangeCallback(boolMsg(a[0])); break;
      case MeetingKind::kVelocity: velocityRequest(head(a, kAxes), 1); break;
      case MeetingKind::kWorkMode: workMode(static_cast<int>(a[0])); break;
      case MeetingKind::kSetHome:
        node_->setHomeCallback(std_msgs::msg::String());
        break;
      case MeetingKind::kServe: node_->serveOnCallback(boolMsg(a[0])); break;
      case MeetingKind::kRecover:
        node_->recoverCallback(std_msgs::msg::Bool());
        watch_->noteRecoverReturned(ROBOTSTATUS(), now(), RequestArrival::current());
        break;
      case MeetingKind::kSimulatorLink:
        node_->IsaacsimCallback(boolMsg(a[0]));
        watch_->noteSimulatorLink(interpolator_->getIsaacsimEnable());
        break;

      case MeetingKind::kJointDirect:
        direct_targets_ = meetingValues(a, 0, kAxes);
        direct_left_ = static_cast<int>(a[kAxes]);
        break;
      case MeetingKind::kHugeVelocity:
        velocityRequest(meetingValues(a, 0, kAxes), static_cast<int>(a[kAxes]));
        break;
      case MeetingKind::kHugeMovj: hugeMovj(a); break;
      // ---- homing ----
      case MeetingKind::kJointSethome: {
        std::vector<int> selectors;
        for (double v : a) selectors.push_back(static_cast<int>(v));
        const bool hand_over_before = interpolator_->isHomingHandOver();
        node_->jointSethomeCallback(i32(selectors));
        if (!hand_over_before && interpolator_->isHomingHandOver()) watch_->noteHoming();
        break;
      }
      // The simulator link with velocity mode.
      case MeetingKind::kSimulatorVelocity: {
        node_->IsaacsimCallback(boolMsg(1.0));
        watch_->noteSimulatorLink(interpolator_->getIsaacsimEnable());
        std_msgs::msg::Int32 mode;
        mode.data = VELOCITYMODE;
        node_->setRobotWorkModeCallback(mode);
        // The velocities follow as a request of their own, after whatever came in the cycle the
        // mode change ended in, as a client's next message would.
        MeetingEvent velocities{e.cycle, MeetingKind::kVelocity, head(a, kAxes)};
        deferred_.insert(deferred_.begin(), Arrived{velocities, arrivalClockNowNs()});
        break;
      }
      case MeetingKind::kJointEnable: {
        std::vector<int> data;
        for (double v : a) data.push_back(static_cast<int>(v));
        node_->jointEnableCallback(i32(data));
        break;
      }
      case MeetingKind::kCtrlIo:
        node_->ctrlIOCallback(i32({static_cast<int>(a[0]), static_cast<int>(a[1])}));
        break;
      case MeetingKind::kCtrlTool: ctrlTool(a); break;
      default: break;
    }
  }

  std::size_t positionCommands() const {
    std::size_t count = 0;
    for (const auto& motor : motors_) {
      for (const FakeMotor::Command& c : motor->commands()) {
        if (c.op == FakeMotor::Op::kSetPosition || c.op == FakeMotor::Op::kSetPositionVelocity ||
            c.op == FakeMotor::Op::kSetPositionVelocityTorque) {
          ++count;
        }
      }
    }
    return count;
  }

  // One sample of a "joint_direct_topic" stream; in velocity mode none reaches a motor.
  void jointDirectSample() {
    const bool velocity_mode = robot_->getWorkMode() == VELOCITYMODE;
    const std::size_t before = positionCommands();
    node_->jointDirectCallback(f64(direct_targets_));
    if (velocity_mode && positionCommands() > before) {
      watch_->addFault(now(), "position-frame-in-velocity-mode", "joint_direct_topic");
    }
  }

  // Velocity increments, sent `times` times. In velocity mode the reference they add up to must
  // stay a velocity the joints may have: one beyond it is refused, never kept.
  void velocityRequest(const std::vector<double>& increments, int times) {
    // Arrived before a stop that has been handled: it must not move the arm.
    const bool older_than_a_stop = watch_->stopArrivedAfter(RequestArrival::current());
    std::vector<std::size_t> sent_before;
    for (const auto& motor : motors_) sent_before.push_back(motor->commands().size());
    for (int k = 0; k < times; ++k) node_->movjVelCallback(f64(increments));
    if (older_than_a_stop && sentSince(sent_before)) {
      watch_->addFault(now(), "velocity-older-than-a-stop-moved", "");
    }
    if (robot_->getWorkMode() != VELOCITYMODE) return;
    const std::vector<double> vel = interpolator_->getCurrentReferenceJoint().vel;
    const auto& axes = robot_->getRobotPara().axis_paras;
    for (std::size_t i = 0; i < vel.size(); ++i) {
      if (!(std::fabs(vel[i]) <= axes[i].max_joint_vel * (1.0 + 1e-9))) {
        watch_->addFault(now(), "reference-velocity-beyond-limit",
                         "axis " + std::to_string(i + 1) + " at " + std::to_string(vel[i]));
        return;
      }
    }
  }

  // A mode change whose wait meets an emergency stop leaves the mode as it was.
  void workMode(int requested) {
    const int before = robot_->getWorkMode();
    idle_cycles_in_mode_change_.store(0);
    mode_change_waiting_.store(true);
    std_msgs::msg::Int32 mode;
    mode.data = requested;
    node_->setRobotWorkModeCallback(mode);
    mode_change_waiting_.store(false);
    // A take-over's limit holds: a motor that never comes to rest cannot keep the arm in
    // velocity mode through the whole wait. Cycles with a command queued or running are the
    // queue's (a serve-on that waits for a motor that never enables), which the change waits for
    // as well.
    const int idle_cycles = idle_cycles_in_mode_change_.load();
    if (before == VELOCITYMODE && requested != VELOCITYMODE &&
        robot_->getWorkMode() == VELOCITYMODE && !watch_->latched() &&
        idle_cycles > kTakeOverCycles) {
      watch_->addFault(now(), "mode-change-outlasts-the-take-over",
                       std::to_string(idle_cycles) + " idle cycles");
    }
    if (interpolator_->getEmergencyStop() && robot_->getWorkMode() != before) {
      watch_->addFault(now(), "mode-set-under-emergency-stop",
                       "mode " + std::to_string(robot_->getWorkMode()));
    }
  }

  // Targets and scales with huge or non-finite values, on the topic or the service; the service
  // never answers success to targets that are not numbers.
  void hugeMovj(const std::vector<double>& a) {
    const std::vector<double> values = meetingValues(a, 0, kAxes + 2);
    if (a[kAxes + 2] == 0.0) {
      node_->movjCallback(f64(values));
      return;
    }
    auto request = std::make_shared<quillrun_protocol::srv::OneObjectiveJoint::Request>();
    auto response = std::make_shared<quillrun_protocol::srv::OneObjectiveJoint::Response>();
    request->data = head(values, kAxes);
    request->data_size = kAxes;
    request->velocity_scale = values[kAxes];
    request->acceleration_scale = values[kAxes + 1];
    response->result = kUnansweredService;
    node_->OneObjectiveJointCmdSrvCallback(request, response);
    const bool finite = std::all_of(request->data.begin(), request->data.end(),
                                    [](double q) { return std::isfinite(q); });
    if (response->result == kUnansweredService) {
      watch_->addFault(now(), "blocking-request-unanswered", "movj_service");
    }
    if (response->result == 0 && !finite) {
      watch_->addFault(now(), "refused-request-answered-success", "movj_service");
    }
    if (response->result == -2) watch_->noteFailureAnswer(RequestArrival::current());
  }

  // The blocking tool request answers once; a failure it answers is latched as ERROR.
  void ctrlTool(const std::vector<double>& a) {
    auto request = std::make_shared<quillrun_protocol::srv::CtrlTool::Request>();
    auto response = std::make_shared<quillrun_protocol::srv::CtrlTool::Response>();
    request->data = {static_cast<std::int8_t>(a[0]), static_cast<std::int8_t>(a[1])};
    request->data_size = 2;
    response->result = kUnansweredService;
    node_->CtrlIOCmdCallback(request, response);
    if (response->result == kUnansweredService) {
      watch_->addFault(now(), "blocking-request-unanswered", "ctrl_tool");
    }
    if (response->result == -1 && response->message == "ctrl_io cmd failed.") {
      watch_->noteFailureAnswer(RequestArrival::current());
    }
  }

  void playOutsideEvent(const MeetingEvent& e) {
    const std::vector<double>& a = e.args;
    switch (e.kind) {
      case MeetingKind::kStop:
        watch_->noteStopPlayed();
        watch_->noteStop(RequestArrival::current());
        node_->stopCallback(std_msgs::msg::String());
        break;
      case MeetingKind::kEmergencyStop:
        if (a[0] != 0.0) watch_->noteStopPlayed();
        watch_->noteEmergencyStop(a[0] != 0.0, RequestArrival::current());
        emergencyStop(a[0] != 0.0);
        break;
      case MeetingKind::kReadFailure: {
        const int mask = static_cast<int>(a[0]);
        for (std::size_t i = 0; i < motors_.size(); ++i) {
          if (mask & (1 << i)) motors_[i]->setError(FakeMotor::Op::kGetPosition, -1);
        }
        read_failure_end_ = std::max(read_failure_end_, now() + static_cast<int>(a[1]));
        watch_->noteReadsFailing(true);
        break;
      }
      case MeetingKind::kSendFailure: {
        const auto axis = static_cast<std::size_t>(a[0]);
        for (FakeMotor::Op op : {FakeMotor::Op::kSetPosition, FakeMotor::Op::kSetPositionVelocity,
                                 FakeMotor::Op::kSetVelocity}) {
          motors_[axis]->failNextCalls(op, static_cast<int>(a[1]), -1);
        }
        break;
      }
      case MeetingKind::kSendOutage: {
        const auto axis = static_cast<std::size_t>(a[0]);
        failSends(axis, -1);
        send_outage_end_[axis] = std::max(send_outage_end_[axis], now() + static_cast<int>(a[1]));
        break;
      }
      case MeetingKind::kMotorOff: {
        const auto axis = static_cast<std::size_t>(a[0]);
        motors_[axis]->setEnabled(false);  // it comes to rest where it is
        watch_->noteStopPlayed();
        break;
      }
      case MeetingKind::kCreep: {
        const auto axis = static_cast<std::size_t>(a[0]);
        creep_[axis] = a[1];
        creep_end_[axis] = now() + static_cast<int>(a[2]);
        break;
      }
      case MeetingKind::kHandMove: {
        const auto axis = static_cast<std::size_t>(a[0]);
        motors_[axis]->setEnabled(false);
        switched_off_in_cycle_[axis] = true;
        motors_[axis]->setPosition(a[1]);
        if (a[2] != 0.0) motors_[axis]->setEnableFollows(false);
        positions_[axis] = a[1];
        watch_->noteStopPlayed();
        break;
      }
      case MeetingKind::kRunNewestFirst: newest_first_left_ += static_cast<int>(a[0]); break;
      case MeetingKind::kToolFault:
        if (a[0] == 0.0) tool_->setCmdError(-1);
        if (a[0] == 1.0) tool_->setStatusError(-1);
        if (a[0] == 2.0) {
          tool_->setCommandClearsStatus(true);
          tool_->setStatus(0);
        }
        tool_fault_end_ = std::max(tool_fault_end_, now() + static_cast<int>(a[1]));
        break;
      // ---- homing ----
      case MeetingKind::kSlowHoming:
        motors_[static_cast<std::size_t>(a[0])]->setHomeDelay(static_cast<int>(a[1]));
        break;
      // ---- Arrival order ----
      case MeetingKind::kRecoverBeforeStop: {
        MeetingEvent recover = e;
        recover.kind = MeetingKind::kRecover;
        const std::int64_t recover_arrival = RequestArrival::current();
        const std::int64_t stop_arrival = arrivalClockNowNs();
        RequestArrival::Scope stop_arrived(stop_arrival > recover_arrival ? stop_arrival
                                                                          : recover_arrival + 1);
        watch_->noteStopPlayed();
        watch_->noteStop(RequestArrival::current());
        node_->stopCallback(std_msgs::msg::String());
        deferred_.push_back({recover, recover_arrival});
        break;
      }

      // The simulator link with velocity mode.
      case MeetingKind::kSimulatorBehaviour:
        simulator_behaviour_ = static_cast<int>(a[0]);
        simulator_behaviour_end_ = now() + static_cast<int>(a[1]);
        simulator_target_.clear();
        break;
      default: break;
    }
  }

  // Some motor took a command since the counts in before were taken.
  bool sentSince(const std::vector<std::size_t>& before) const {
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      const auto& commands = motors_[i]->commands();
      for (std::size_t k = before[i]; k < commands.size(); ++k) {
        if (commands[k].result == 0) return true;
      }
    }
    return false;
  }

  static std_msgs::msg::Bool boolMsg(double value) {
    std_msgs::msg::Bool msg;
    msg.data = value != 0.0;
    return msg;
  }

  void movjService(const std::vector<double>& a) {
    auto request = std::make_shared<quillrun_protocol::srv::OneObjectiveJoint::Request>();
    auto response = std::make_shared<quillrun_protocol::srv::OneObjectiveJoint::Response>();
    request->data = head(a, kAxes);
    request->data_size = kAxes;
    request->velocity_scale = a[kAxes];
    request->acceleration_scale = a[kAxes + 1];
    response->result = kUnansweredService;
    node_->OneObjectiveJointCmdSrvCallback(request, response);
    if (response->result == kUnansweredService) {
      watch_->addFault(now(), "blocking-request-unanswered", "movj_service");
    }
    if (response->result == -2) watch_->noteFailureAnswer(RequestArrival::current());
    if (response->result == 0) expectArrivedAt(head(a, kAxes), "movj_service");
  }

  // A success answer means the arm is where it was sent (when the target lay within the limits)
  // when the loop ended the command.
  void expectArrivedAt(const std::vector<double>& target, const char* request) {
    const auto& axes = robot_->getRobotPara().axis_paras;
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      if (target[i] < axes[i].min_joint_pos || target[i] > axes[i].max_joint_pos) return;
    }
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      const double at = success_seen_ ? success_positions_[i] : motors_[i]->position();
      const double d = std::fabs(at - target[i]);
      if (d > axes[i].joint_pos_error_threshold) {
        watch_->addFault(now(), "answered-success-away-from-target",
                         std::string(request) + " axis " + std::to_string(i + 1) + " is " +
                             std::to_string(d) + " rad from its target");
        return;
      }
    }
  }

  // Points given as offsets from where the arm rests when the request comes, within the limits.
  std::vector<std::vector<double>> pointsFrom(const std::vector<double>& a,
                                              std::vector<double>* times) {
    const auto& axes = robot_->getRobotPara().axis_paras;
    std::vector<std::vector<double>> points;
    for (std::size_t k = 0; k + kAxes < a.size(); k += kAxes + 1) {
      std::vector<double> point(kAxes);
      for (std::size_t i = 0; i < static_cast<std::size_t>(kAxes); ++i) {
        point[i] = std::clamp(motors_[i]->position() + a[k + i], axes[i].min_joint_pos + 0.05,
                              axes[i].max_joint_pos - 0.05);
      }
      points.push_back(point);
      times->push_back(a[k + kAxes]);
    }
    return points;
  }

  void trajectoryGoal(const std::vector<double>& a) {
    std::vector<double> times;
    const auto points = pointsFrom(a, &times);
    RobotCmdRosTwoWrapper::FollowJointTrajectory::Goal goal;
    for (std::size_t k = 0; k < points.size(); ++k) {
      trajectory_msgs::msg::JointTrajectoryPoint point;
      point.positions = points[k];
      const double whole = std::floor(times[k]);
      point.time_from_start.sec = static_cast<std::int32_t>(whole);
      point.time_from_start.nanosec = static_cast<std::uint32_t>(std::lround((times[k] - whole) * 1e9));
      goal.trajectory.points.push_back(point);
    }
    int answers = 0;
    bool succeeded = false;
    int error_code = 0;
    node_->executeTrajectoryGoal(
        goal, [](int) {},
        [&answers, &succeeded, &error_code](
            bool ok, const RobotCmdRosTwoWrapper::FollowJointTrajectory::Result& result) {
          ++answers;
          succeeded = ok;
          error_code = result.error_code;
          return true;
        });
    if (answers == 1 && !succeeded && error_code == 0) {
      watch_->addFault(now(), "goal-aborted-with-the-success-code", "error_code 0");
    }
    if (answers != 1) {
      watch_->addFault(now(), "blocking-request-answer-count",
                       "trajectory goal answered " + std::to_string(answers) + " times");
    }
    if (answers == 1 && succeeded) expectArrivedAt(points.back(), "trajectory goal");
  }

  void spline(const std::vector<double>& a) {
    std::vector<double> times;
    const auto points = pointsFrom(a, &times);
    auto msg = std::make_shared<std_msgs::msg::Float64MultiArray>();
    std_msgs::msg::MultiArrayDimension dim;
    dim.size = static_cast<std::uint32_t>(points.size());
    msg->layout.dim.push_back(dim);
    dim.size = kAxes + 1;
    msg->layout.dim.push_back(dim);
    for (std::size_t k = 0; k < points.size(); ++k) {
      msg->data.insert(msg->data.end(), points[k].begin(), points[k].end());
      msg->data.push_back(times[k]);
    }
    node_->movsCallback(msg);
  }

  // ---- after each cycle -----------------------------------------------------------------------

  void endOfCycle() {
    const int cycle = now();
    for (const std::vector<double>& target : simulator_->take()) {
      // The simulated gripper's two finger targets share the topic with the arm's.
      if (target.size() != static_cast<std::size_t>(kAxes)) continue;
      watch_->takeSimulatorTarget(cycle, target);
      simulator_target_ = target;
    }
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      if (trace_) traceCommands(i, motors_[i]->commands());
      watch_->takeCommands(cycle, i, motors_[i]->commands(), positions_[i]);
      for (const FakeMotor::Command& c : motors_[i]->commands()) {
        if (c.op == FakeMotor::Op::kSetVelocity && c.result == 0) told_velocity_[i] = c.velocity;
      }
      motors_[i]->clearRecords();
    }
    moveMotors();
    if (mode_change_waiting_.load() && interpolator_->isCmdQueueEmpty() &&
        interpolator_->getLoopState() == WAITINGSTATE) {
      idle_cycles_in_mode_change_.fetch_add(1);
    }
    // Where the arm was when the loop ended its command in success: a motor turned by hand
    // after that, before the waiting handler looked, is no fault of the answer.
    const bool succeeded = interpolator_->getCurCmdState() == CMD_EXE_SUCCESS;
    if (succeeded && !success_seen_) success_positions_ = positions_;
    success_seen_ = succeeded;
    MeetingWatch::CycleView view;
    view.positions = positions_;
    // A motor turned by hand was off in this cycle, even if an enable switched it on again in it:
    // its jump is the hand's, not a speed of the loop's.
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      view.enabled.push_back(motors_[i]->enabled() && !switched_off_in_cycle_[i]);
    }
    switched_off_in_cycle_.assign(kAxes, false);
    view.loop_running = interpolator_->getLoopState() == RUNNINGSTATE;
    view.braking = log_->contains(kBrakingLine);
    view.status = ROBOTSTATUS();
    view.status_at_start = status_at_start_;
    expectHeldOutsideVelocityMode(cycle, view);
    if (trace_) traceCycle(cycle, view);
    log_->clear();
    watch_->endCycle(cycle, view);
  }

  // Out of velocity mode every motor that answers is taken over with a position hold, within
  // the take-over's own limit (a motor that reads a speed is waited for that long, a missed hold
  // written again); one left on its last velocity command turns on by itself. The simulator
  // link takes the motors' place, and a motor whose writes fail cannot be held. The take-over
  // begins once the loop is back from an outage: its time counts from there.
  void expectHeldOutsideVelocityMode(int cycle, const MeetingWatch::CycleView& view) {
    const bool exempt = robot_->getWorkMode() == VELOCITYMODE || interpolator_->getIsaacsimEnable();
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      if (exempt || !watch_->velocityDriven(i) || !view.enabled[i] ||
          send_outage_end_.count(i) > 0 || watch_->offline()) {
        unheld_cycles_[i] = 0;
        continue;
      }
      if (++unheld_cycles_[i] <= kHoldCycles) continue;
      watch_->addFault(cycle, "velocity-mode-left-without-a-hold",
                       "axis " + std::to_string(i + 1) + " on its velocity for " +
                           std::to_string(unheld_cycles_[i]) + " cycles");
    }
  }

  // EVENT_MEETINGS_TRACE: every cycle's loop state, status, positions and log lines on stderr.
  void traceCycle(int cycle, const MeetingWatch::CycleView& view) {
    std::cerr << "cycle " << cycle << (view.loop_running ? " running" : " idle")
              << (view.braking ? " braking" : "") << " status " << view.status << " latches"
              << watch_->latchNames() << " pos";
    for (double q : view.positions) std::cerr << ' ' << q;
    std::cerr << '\n';
    for (const std::string& line : log_->lines()) std::cerr << "    | " << line << '\n';
  }

  void traceCommands(std::size_t axis, const std::vector<FakeMotor::Command>& commands) {
    for (const FakeMotor::Command& c : commands) {
      if (c.op == FakeMotor::Op::kSetVelocity) {
        std::cerr << "  axis " << axis + 1 << " velocity " << c.velocity;
      } else if (c.op == FakeMotor::Op::kSetPosition || c.op == FakeMotor::Op::kSetPositionVelocity ||
                 c.op == FakeMotor::Op::kSetPositionVelocityTorque) {
        std::cerr << "  axis " << axis + 1 << " position " << c.position;
      } else if (c.op == FakeMotor::Op::kSetHome || c.op == FakeMotor::Op::kRequestHome) {
        std::cerr << "  axis " << axis + 1
                  << (c.op == FakeMotor::Op::kSetHome ? " homed" : " homing requested");
      } else {
        continue;
      }
      std::cerr << (c.result != 0 ? " (failed)\n" : "\n");
    }
  }

  // The motors' own physics: a velocity turns the joint, a motor that is off stays where it is.
  void moveMotors() {
    for (std::size_t i = 0; i < motors_.size(); ++i) {
      FakeMotor& motor = *motors_[i];
      const bool on = motor.enabled();
      motor.setFollowCommands(on);
      watch_->noteCreeping(i, on && watch_->velocityDriven(i) ? creep_[i] : 0.0);
      if (!on) {
        told_velocity_[i] = 0.0;
        motor.setVelocity(0.0);
      } else if (watch_->velocityDriven(i)) {
        // A creeping motor turns a little faster than it was told, and reads so.
        const double turning = told_velocity_[i] + creep_[i];
        motor.setVelocity(turning);
        motor.setPosition(motor.position() + turning * kPeriod);
      }
      if (motor.position() != positions_[i]) last_motion_ = cycle_;
      positions_[i] = motor.position();
    }
  }

  std::unique_ptr<MeetingWatch> watch_;
  std::vector<MeetingEvent> plan_;
  std::size_t next_event_ = 0;
  // A request waiting for the default group, with when it arrived.
  struct Arrived {
    MeetingEvent event;
    std::int64_t arrival_ns = 0;
  };
  std::vector<Arrived> deferred_;
  std::vector<double> positions_;
  int start_ = 0;
  int last_motion_ = 0;
  int status_at_start_ = 0;
  std::unique_ptr<LockstepWorker> worker_;
  std::atomic<int> worker_cycle_{0};
  int read_failure_end_ = -1;
  std::map<std::size_t, int> send_outage_end_;
  int joystick_left_ = 0;
  geometry_msgs::msg::Twist joystick_twist_;
  int direct_left_ = 0;
  std::vector<double> direct_targets_;
  // The simulator: what it does now, until when, what it reported last and the last target
  // published to it.
  static constexpr int kSimulatorReportsMotors = 0;
  static constexpr int kSimulatorFollowsTargets = 2;
  std::shared_ptr<SimulatorTargets> simulator_;
  int simulator_behaviour_ = kSimulatorReportsMotors;
  int simulator_behaviour_end_ = -1;
  std::vector<double> simulator_reported_ = std::vector<double>(kAxes, 0.0);
  std::vector<double> simulator_target_;
  const bool trace_ = std::getenv("EVENT_MEETINGS_TRACE") != nullptr;
  // Per axis: how much faster than told a velocity-driven motor turns, and until when.
  std::vector<double> creep_ = std::vector<double>(kAxes, 0.0);
  std::vector<int> creep_end_ = std::vector<int>(kAxes, -1);
  std::vector<double> told_velocity_ = std::vector<double>(kAxes, 0.0);  // the last one taken
  // Per axis: cycles out of velocity mode it has been left on a velocity command.
  std::vector<int> unheld_cycles_ = std::vector<int>(kAxes, 0);
  // Per axis: turned by hand (and so switched off) in the current cycle.
  std::vector<bool> switched_off_in_cycle_ = std::vector<bool>(kAxes, false);
  int newest_first_left_ = 0;
  // A work-mode change is waiting, and the cycles meanwhile with no command queued or running.
  std::atomic<bool> mode_change_waiting_{false};
  std::atomic<int> idle_cycles_in_mode_change_{0};
  // The current command is at CMD_EXE_SUCCESS, and where the motors were when it got there.
  bool success_seen_ = false;
  std::vector<double> success_positions_;
  std::shared_ptr<FakeCtrlIo> tool_;
  int tool_fault_end_ = -1;
};

// The faults, each with the events of the ten cycles before it (what it most likely meets).
std::string describeFaults(const std::vector<MeetingWatch::Fault>& faults,
                           const std::vector<MeetingEvent>& events = {}) {
  std::string out;
  for (const auto& f : faults) {
    out += "  cycle " + std::to_string(f.cycle) + ": " + f.rule + " " + f.detail;
    for (const MeetingEvent& e : events) {
      if (e.cycle <= f.cycle && e.cycle > f.cycle - 10) {
        out += std::string(" | after ") + meetingKindName(e.kind) + "@" + std::to_string(e.cycle);
      }
    }
    out += "\n";
  }
  return out;
}

std::string failureReport(std::uint32_t seed, const std::vector<MeetingEvent>& events,
                          const std::vector<MeetingWatch::Fault>& faults) {
  return "seed " + std::to_string(seed) + " breaks:\n" + describeFaults(faults, events) +
         "replay row:\n  {\"Seed" + std::to_string(seed) + "\", " +
         std::to_string(kSequenceCycles) + ", {\n" + describeMeetingEvents(events) + "  }},\n";
}

template <std::size_t N>
void playSeeds(EventMeetings& fixture, const std::uint32_t (&seeds)[N]);

TEST_F(EventMeetings, FixedSeedsMeetWithoutBreach) { playSeeds(*this, kCiSeeds); }

template <std::size_t N>
void playSeeds(EventMeetings& fixture, const std::uint32_t (&seeds)[N]) {
  bool first = true;
  for (std::uint32_t seed : seeds) {
    if (!first) fixture.restartForTable();
    first = false;
    const std::vector<MeetingEvent> events = MeetingGenerator(seed).draw(kSequenceCycles);
    const auto faults = fixture.playForTable(events, kSequenceCycles);
    EXPECT_TRUE(faults.empty()) << failureReport(seed, events, faults);
  }
}

bool breaks(const std::vector<MeetingWatch::Fault>& faults, const std::string& rule) {
  return std::any_of(faults.begin(), faults.end(),
                     [&rule](const MeetingWatch::Fault& f) { return f.rule == rule; });
}

// Drops events one by one while the rule still breaks: the shortest row that shows the fault.
std::vector<MeetingEvent> minimized(EventMeetings& fixture, std::vector<MeetingEvent> events,
                                    const std::string& rule) {
  for (std::size_t i = events.size(); i-- > 0;) {
    std::vector<MeetingEvent> fewer = events;
    fewer.erase(fewer.begin() + static_cast<long>(i));
    fixture.restartForTable();
    if (breaks(fixture.playForTable(fewer), rule)) events = std::move(fewer);
  }
  return events;
}

TEST_F(EventMeetings, ManySeedsFromTheEnvironment) {
  const char* count_text = std::getenv("EVENT_MEETINGS_SEEDS");
  if (count_text == nullptr) GTEST_SKIP() << "EVENT_MEETINGS_SEEDS is not set";
  const long count = std::strtol(count_text, nullptr, 10);
  const char* first_text = std::getenv("EVENT_MEETINGS_FIRST_SEED");
  const std::uint32_t first_seed =
      first_text != nullptr ? static_cast<std::uint32_t>(std::strtoul(first_text, nullptr, 10)) : 1000;
  // EVENT_MEETINGS_MINIMIZE: the first failing seed of each rule is cut down to a short row.
  const bool minimize = std::getenv("EVENT_MEETINGS_MINIMIZE") != nullptr;
  std::map<std::string, std::vector<std::uint32_t>> seeds_by_rule;
  for (long k = 0; k < count; ++k) {
    if (k > 0) restart();
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(k);
    const std::vector<MeetingEvent> events = MeetingGenerator(seed).draw(kSequenceCycles);
    const auto faults = play(events, kSequenceCycles);
    for (const auto& f : faults) {
      auto& seeds = seeds_by_rule[f.rule];
      if (seeds.size() < 3) std::cerr << failureReport(seed, events, faults);
      if (seeds.empty() && minimize) {
        const auto row = minimized(*this, events, f.rule);
        std::cerr << "shortest row breaking " << f.rule << ":\n  {\"" << f.rule << "Seed" << seed
                  << "\", " << kSequenceCycles << ", {\n" << describeMeetingEvents(row) << "  }},\n";
      }
      seeds.push_back(seed);
    }
  }
  std::cerr << count << " sequences from seed " << first_seed << "\n";
  for (const auto& [rule, seeds] : seeds_by_rule) {
    std::cerr << "  " << rule << ": " << seeds.size() << " seeds, first " << seeds.front() << "\n";
  }
  EXPECT_TRUE(seeds_by_rule.empty());
}

// Sequences that once broke a rule, cut down to the events that did it.
struct MeetingRow {
  const char* name;
  int cycles;
  std::vector<MeetingEvent> events;
};

void PrintTo(const MeetingRow& row, std::ostream* os) { *os << row.name; }

class EventMeetingRows : public EventMeetings, public ::testing::WithParamInterface<MeetingRow> {};

TEST_P(EventMeetingRows, MeetWithoutBreach) {
  const MeetingRow& row = GetParam();
  const auto faults = playForTable(row.events, row.cycles);
  EXPECT_TRUE(faults.empty()) << describeFaults(faults);
}

const MeetingRow kRows[] = {
    {"OneMotorSwitchesItselfOffMidMove", 1500, {
        {18, MeetingKind::kMovj, {0.149, -0.194, -0.239, -0.509, -0.886, 0.358, 0.413, 0.697, 0}},
        {289, MeetingKind::kMotorOff, {2}},
    }},
    {"TwoFailedSendsOnAxisTwoMidMove", 1500, {
        {179, MeetingKind::kMovj, {-0.139, -0.037, 0.423, -1.181, 0.221, 1.381, 0.656, 0.99, 0}},
        {262, MeetingKind::kSendFailure, {1, 2}},
    }},
    {"VelocityModeRunsIntoTheJointLimits", 1500, {
        {7, MeetingKind::kWorkMode, {1}},
        {88, MeetingKind::kVelocity, {0.194, 0.192, 0, -0.445, 0, -0.297}},
    }},
    {"EmergencyStopHoldsError", 1500, {
        {618, MeetingKind::kEmergencyStop, {1}},
    }},
    {"StopInTheCyclesBeforeAnOutageRecovers", 1500, {
        {74, MeetingKind::kReadFailure, {16, 5}},
        {85, MeetingKind::kStop, {}},
        {95, MeetingKind::kSpline, {0, 0, 0, 0, 0, 0, 0, -0.145, 0.087, -0.129, 0.048, -0.113, -0.122,
                                    0.812, -0.122, 0.236, -0.006, -0.088, -0.255, -0.196, 1.759,
                                    -0.081, 0.296, 0.098, -0.119, -0.237, -0.279, 2.738, -0.035,
                                    0.367, 0.241, -0.036, -0.366, -0.151, 4.105, 0.006, 0.243, 0.162,
                                    0.023, -0.42, -0.224, 5.356}},
    }},
    // A joystick sample in the cycle of a homing must not start from the positions before it.
    {"JoystickSampleInTheCycleOfAHoming", 1500, {
        {721, MeetingKind::kWorkMode, {4}},
        {923, MeetingKind::kRecover, {}},
        {982, MeetingKind::kTeleopSpace, {1}},
        {1046, MeetingKind::kSimulatorLink, {0}},
        {1160, MeetingKind::kJoystick, {0, 0, 0.471, 0, 0, 0.719, 40}},
        {1224, MeetingKind::kJoystick, {0, -0.415, 0.023, -1, 0.73, 0, 32}},
        {1224, MeetingKind::kSetHome, {}},
    }},
    // The stop of a work-mode change fails on a motor mid-outage; it keeps turning afterwards.
    {"VelocityStopMissedAcrossAWorkModeChange", 1500, {
        {222, MeetingKind::kWorkMode, {1}},
        {317, MeetingKind::kVelocity, {0.485, -0.48, 0, -0.162, -0.064, 0}},
        {482, MeetingKind::kSendOutage, {0, 112}},
        {572, MeetingKind::kWorkMode, {3}},
    }},
    // A velocity write fails, then normal mode: the motor still turns when the moves begin, and
    // the first hold of the take-over is missed too; it is written again.
    {"MovesInOneCycleAfterAVelocitySendFailure", 1500, {
        {56, MeetingKind::kWorkMode, {1}},
        {418, MeetingKind::kRecover, {}},
        {493, MeetingKind::kVelocity, {0.116, -0.241, 0, 0, 0, 0.347}},
        {539, MeetingKind::kSendFailure, {1, 1}},
        {682, MeetingKind::kWorkMode, {0}},
        {859, MeetingKind::kMovj, {-1.136, -1.313, -0.22, 1.106, 1.261, -0.339, 0.466, 0.203, 0}},
        {916, MeetingKind::kMovjService, {-0.924, 0.756, 0.163, 0.65, -0.123, -0.002, 0.334, 0.586}},
    }},
    // An emergency stop with a motor off in velocity mode: the others must not turn on.
    {"SendOutageEndsWhileTheEmergencyStopIsPressed", 1500, {
        {4, MeetingKind::kMovjService, {1.494, -0.263, -1.466, 0.946, -0.417, -0.45, 0.333, 0.408}},
        {84, MeetingKind::kWorkMode, {1}},
        {153, MeetingKind::kRecover, {}},
        {327, MeetingKind::kVelocity, {0.137, 0, -0.291, 0.222, 0.32, -0.126}},
        {615, MeetingKind::kSendOutage, {4, 279}},
        {683, MeetingKind::kMotorOff, {5}},
        {758, MeetingKind::kEmergencyStop, {1}},
    }},
    // The simulator link comes on right after a failed read: the arm is taken from a stale read.
    {"SimulatorLinkOnRightAfterAFailedRead", 1500, {
        {40, MeetingKind::kMovjService, {0.418, 0.563, 0.958, 0.551, 0.36, -1.048, 0.685, 0.632}},
        {61, MeetingKind::kRecover, {}},
        {83, MeetingKind::kStop, {}},
        {287, MeetingKind::kMovjService, {3.3, -0.663, -1.174, -0.744, -0.94, 0.055, 0.917, 0.93}},
        {325, MeetingKind::kSetHome, {}},
        {411, MeetingKind::kSimulatorLink, {1}},
        {699, MeetingKind::kWorkMode, {1}},
        {909, MeetingKind::kReadFailure, {8, 1}},
    }},

    // Joint direct samples take the joystick's way: refused under a latched stop and in velocity
    // mode, skipped until a homed arm is read.
    {"JointDirectUnderALatchedStop", 1500, {
        {10, MeetingKind::kStop, {}},
        {50, MeetingKind::kJointDirect, {0.3, -0.2, 0.1, 0, 0, 0.2, 40}},
    }},
    {"JointDirectInVelocityMode", 1500, {
        {5, MeetingKind::kWorkMode, {1}},
        {40, MeetingKind::kJointDirect, {0.3, -0.2, 0.1, 0, 0, 0.2, 10}},
    }},
    {"JointDirectRightAfterASetHome", 1500, {
        {5, MeetingKind::kJointDirect, {0.8, 0, 0, 0, 0, 0, 300}},
        {200, MeetingKind::kSetHome, {}},
    }},
    // Two increments at the largest double made the reference infinite: every later velocity
    // write was refused and the motor kept turning.
    {"LargestVelocityIncrementTwice", 1500, {
        {5, MeetingKind::kWorkMode, {1}},
        {30, MeetingKind::kVelocity, {0.2, 0, 0, 0, 0, 0}},
        {60, MeetingKind::kHugeVelocity, {9001, 0, 0, 0, 0, 0, 2}},
        {90, MeetingKind::kVelocity, {-0.2, 0, 0, 0, 0, 0}},
    }},
    // An emergency stop pressed while a mode change waits for the braking it began.
    {"EmergencyStopDuringAWorkModeChange", 1500, {
        {5, MeetingKind::kMovj, {1, 1, 1, 1, 1, 1, 0.5, 0.5, 0}},
        {100, MeetingKind::kWorkMode, {1}},
        {103, MeetingKind::kEmergencyStop, {1}},
    }},
    // ---- homing ----
    // A stop while a motor's homing is still on its way: the others are homed already, and a
    // braking from the record before their new zeros would throw them back.
    {"EmergencyStopWhileAHomingIsOnItsWay", 1500, {
        {137, MeetingKind::kMovjService, {-0.607, -0.449, -0.264, 3.3, -1.258, -0.996, 0.862, 0.292}},
        {316, MeetingKind::kSlowHoming, {1, 1000}},
        {678, MeetingKind::kReadFailure, {16, 3}},
        {817, MeetingKind::kSetHome, {}},
        {937, MeetingKind::kEmergencyStop, {1}},
    }},
    // A joint-wise homing while the simulator link is on: its last state still shows the joints
    // before their new zeros.
    {"JointHomingWithTheSimulatorLinkOn", 1500, {
        {101, MeetingKind::kStop, {}},
        {369, MeetingKind::kRecover, {}},
        {559, MeetingKind::kSpline, {0, 0, 0, 0, 0, 0, 0, -0.073, 0.016, -0.109, 0.04, -0.001, -0.087, 0.963, -0.147, 0.052, 0.031, -0.106, -0.082, -0.034, 1.859, -0.167, 0.156, -0.03, -0.016, -0.224, 0.042, 2.68, -0.237, 0.117, 0.096, 0.113, -0.314, 0.137, 4.012, -0.175, 0.013, 0.054, 0.177, -0.457, 0.114, 4.834}},
        {598, MeetingKind::kStop, {}},
        {697, MeetingKind::kSimulatorLink, {1}},
        {719, MeetingKind::kRecover, {}},
        {733, MeetingKind::kJointSethome, {1, 1, 1, 1, 1}},
        {1357, MeetingKind::kRecover, {}},
        {1404, MeetingKind::kMovj, {-1.272, -0.124, -0.894, 0.128, -0.327, -0.071, 0.947, 0.926, 0}},
        {1486, MeetingKind::kEmergencyStop, {0}},
    }},
    // The simulator's state from before a joint-wise homing must not be taken for the arm.
    {"MoveAfterAJointHomingWithTheSimulatorLinkOn", 1500, {
        {20, MeetingKind::kTrajectoryGoal, {0, 0, 0, 0, 0, 0, 0, 0.133, 0.078, -0.054, 0.12, -0.078, 0.098, 0.894, 0.019, -0.032, 0.016, -0.016, -0.161, 0.013, 2.283, 0.103, 0.051, -0.111, 0.084, -0.148, 0.06, 3.583, 0.236, 0.085, -0.214, 0.014, -0.179, 0.134, 4.524, 0.245, -0.006, -0.215, -0.007, -0.222, 0.077, 5.863}},
        {261, MeetingKind::kSimulatorLink, {1}},
        {1162, MeetingKind::kWorkMode, {0}},
        {1232, MeetingKind::kJointSethome, {0, 1, 1, 0, 0}},
        {1273, MeetingKind::kMovj, {0.624, -0.748, 1.261, 3.3, -1.278, 0.659, 0.735, 0.737, 0}},
    }},
    // A joint-wise homing with the link on: the homed joint's next target starts from its new
    // zero, where the simulator reports it, not from the last target before the homing (seed
    // 20127).
    {"SimulatorTargetsAfterAJointHomingStartFromTheSimulatorsState", 1500, {
        {155, MeetingKind::kSimulatorVelocity, {-0.434, -0.119, 0, 0, 0, 0.318}},
        {165, MeetingKind::kWorkMode, {0}},
        {495, MeetingKind::kHugeMovj, {-0.266, 9002, 0.777, -0.727, 1.468, 0.63, 0.608, 0.303, 1}},
        {827, MeetingKind::kRecover, {}},
        {926, MeetingKind::kWorkMode, {0}},
        {1003, MeetingKind::kJointSethome, {0, 0, 1, 0, 0}},
        {1053, MeetingKind::kMovjService, {-0.295, 0.326, 0.745, -0.416, 0.315, 1.482, 0.364, 0.617}},
    }},
    // The same for a joint that was not homed: an outage left the motors short of the last
    // target, and after the homing every joint starts from the simulator's state (seed 28100).
    {"SimulatorTargetsAfterAHomingStartFromTheSimulatorsStateOnEveryJoint", 1500, {
        {286, MeetingKind::kSimulatorLink, {1}},
        {354, MeetingKind::kJointDirect, {-0.664, 0.099, 1.078, 0.956, 0.586, 9001, 33}},
        {446, MeetingKind::kReadFailure, {63, 10}},
        {506, MeetingKind::kJointSethome, {0, 2, 1, 0, 0}},
        {537, MeetingKind::kMovj, {1.263, -1.208, -0.546, 1.179, 1.401, -0.368, 0.758, 0.383, 0}},
    }},
    // A joint-wise homing of no joint is still taken over: the simulator's targets start again
    // from its state, short of the last joint-direct target (seed 27854).
    {"SimulatorTargetsAfterAHomingOfNoJointStartFromTheSimulatorsState", 1500, {
        {236, MeetingKind::kRecoverBeforeStop, {}},
        {700, MeetingKind::kSimulatorLink, {1}},
        {820, MeetingKind::kJointDirect, {1.191, -0.08, -1.464, -1.118, 0.085, 0.755, 51}},
        {826, MeetingKind::kRecover, {}},
        {940, MeetingKind::kJointSethome, {0, 0, 0, 0, 0}},
        {1023, MeetingKind::kHugeMovj, {0.265, 0.416, -1.279, 9002, 9002, -0.562, 0.5, 0.608, 0}},
    }},
    // ---- Arrival order: judged by when requests arrived, not when their handlers ran ----
    // A blocking move holds the default group; a mode change, a recover and a velocity request
    // queue behind it; a stop ends the move. The recover and the velocity arrived before the
    // stop: the recover must not erase it, and the velocity must not move the arm (seed 21254).
    {"RecoverQueuedBeforeAStopLeavesItLatched", 1500, {
        {132, MeetingKind::kMovj, {-0.882, -0.353, 0.354, 1.171, 1.344, -0.145, 0.454, 0.823, 1}},
        {151, MeetingKind::kWorkMode, {1}},
        {357, MeetingKind::kRecover, {}},
        {416, MeetingKind::kVelocity, {-0.355, -0.436, -0.235, -0.281, -0.116, 0}},
        {427, MeetingKind::kStop, {}},
    }},
    // A recover arrives microseconds before a stop whose handler runs first.
    {"RecoverRacingAStopByMicroseconds", 1500, {
        {20, MeetingKind::kMovj, {0.5, -0.4, 0.3, 0.6, -0.2, 0.4, 0.5, 0.5, 1}},
        {90, MeetingKind::kRecoverBeforeStop, {}},
        {150, MeetingKind::kWorkMode, {1}},
        {200, MeetingKind::kVelocity, {0.2, 0, 0, 0, 0, 0}},
    }},
    // A velocity stop missed across a work-mode change: the mode change counted as done and the
    // record was taken while the motor still turned; the next position target jumped.
    {"VelocityStopMissedBeforeJoystickSeed20485", 1500, {
        {130, MeetingKind::kTeleopSpace, {1}},
        {145, MeetingKind::kWorkMode, {1}},
        {298, MeetingKind::kReadFailure, {7, 2}},
        {340, MeetingKind::kVelocity, {-0.155, -0.395, -0.215, -0.495, 0.485, 0}},
        {361, MeetingKind::kSendOutage, {4, 92}},
        {414, MeetingKind::kWorkMode, {4}},
        {457, MeetingKind::kJoystick, {0, 0, 0.245, 0, -0.272, 0, 30}},
    }},
    // The same before a move, with a send outage on the motor that missed its stop.
    {"VelocityStopMissedBeforeAMoveSeed21254", 1500, {
        {151, MeetingKind::kWorkMode, {1}},
        {416, MeetingKind::kVelocity, {-0.355, -0.436, -0.235, -0.281, -0.116, 0}},
        {491, MeetingKind::kSendOutage, {1, 135}},
        {529, MeetingKind::kWorkMode, {0}},
        {852, MeetingKind::kMovjService, {0.143, -0.425, 0.525, 0.947, -0.366, -0.512, 0.362, 0.636}},
    }},
    // The small form: three failed stops, three cycles more of turning; the take-over's hold is
    // missed as well and must be written again before any joystick target.
    {"ThreeVelocityStopsMissedBeforeJoystickSeed13363", 1500, {
        {219, MeetingKind::kWorkMode, {1}},
        {219, MeetingKind::kRecover, {}},
        {596, MeetingKind::kSetHome, {}},
        {755, MeetingKind::kVelocity, {-0.001, -0.439, -0.199, 0.077, -0.242, 0.076}},
        {840, MeetingKind::kSendFailure, {3, 3}},
        {973, MeetingKind::kWorkMode, {4}},
        {1032, MeetingKind::kJoystick, {0.613, 0.346, 0, -0.454, 0.73, -0.982, 42}},
        {1032, MeetingKind::kTeleopSpace, {1}},
    }},
    // A stop in velocity mode with a motor off: nothing brakes, yet the velocities must stop, or
    // the motor whose writes failed takes its old velocity again once they work.
    {"StopWithAMotorOffInVelocityModeSeed19944", 1500, {
        {326, MeetingKind::kRecover, {}},
        {413, MeetingKind::kMovjService, {-0.115, 0.226, -0.267, 1.012, -0.04, -0.467, 0.97, 0.875}},
        {437, MeetingKind::kRecover, {}},
        {481, MeetingKind::kWorkMode, {1}},
        {510, MeetingKind::kVelocity, {-0.065, -0.266, 0, 0, 0, -0.105}},
        {564, MeetingKind::kSendOutage, {0, 168}},
        {628, MeetingKind::kMotorOff, {4}},
        {712, MeetingKind::kStop, {}},
    }},
    // Velocity mode with the simulator link on: a joint turning toward its limit meets a send
    // outage; no write reaches it, so it coasts past the limit as it last turned.
    {"JointCoastsPastItsLimitThroughASendOutageSeed28348", 1500, {
        {558, MeetingKind::kSimulatorVelocity, {0, 0, 0.047, 0, 0, -0.467}},
        {623, MeetingKind::kVelocity, {0, 0, 0, 0.448, -0.05, 0}},
        {658, MeetingKind::kVelocity, {0, -0.387, -0.096, 0.457, 0, 0}},
        {1275, MeetingKind::kSendOutage, {3, 269}},
    }},
    // ---- Braking state with one owner ----
    // speeds-up-while-latched: a velocity write an axis missed must not be sent again in the
    // cycle that takes the stop, before the zero (seeds 83667 and 88998).
    {"MissedVelocityResentWhenAnEmergencyStopIsTakenSeed83667", 1500, {
        {208, MeetingKind::kWorkMode, {1}},
        {472, MeetingKind::kRecover, {}},
        {670, MeetingKind::kSendFailure, {4, 4}},
        {906, MeetingKind::kVelocity, {-0.18, -0.119, 0.346, 0, 0.161, 0}},
        {909, MeetingKind::kEmergencyStop, {1}},
    }},
    {"MissedVelocityResentWhenAStopIsTakenSeed88998", 1500, {
        {287, MeetingKind::kSimulatorVelocity, {-0.064, 0, 0, -0.122, 0, 0.27}},
        {353, MeetingKind::kRecover, {}},
        {859, MeetingKind::kSendFailure, {2, 2}},
        {891, MeetingKind::kVelocity, {0, 0, 0.062, -0.312, 0, 0.29}},
        {892, MeetingKind::kStop, {}},
    }},
    // A stop during a homing hand-over in velocity mode zeroes the velocities.
    {"StopDuringAHomingHandOverInVelocityMode", 1500, {
        {5, MeetingKind::kWorkMode, {1}},
        {30, MeetingKind::kVelocity, {0.2, 0, 0, 0, 0, 0}},
        {60, MeetingKind::kSlowHoming, {2, 200}},
        {70, MeetingKind::kSetHome, {}},
        {80, MeetingKind::kStop, {}},
    }},
    // stop-leaves-a-velocity-turning: a motor switching itself off in velocity mode must not
    // leave the others turning.
    {"MotorOffInVelocityModeStopsTheOthers", 1500, {
        {5, MeetingKind::kWorkMode, {1}},
        {30, MeetingKind::kVelocity, {0.3, 0.3, 0, 0, 0, 0}},
        {100, MeetingKind::kMotorOff, {2}},
    }},
    // stop-cycle-sends-a-velocity: a velocity request handled just before the cycle in which a
    // motor switches itself off is written by that cycle, which sees the motor off first: only
    // zeros go out (seed 100082).
    {"VelocityRequestInTheCycleAMotorSwitchesOffSeed100082", 1500, {
        {579, MeetingKind::kRecover, {}},
        {699, MeetingKind::kWorkMode, {1}},
        {1283, MeetingKind::kVelocity, {0, -0.389, 0, 0, -0.011, 0}},
        {1283, MeetingKind::kMotorOff, {5}},
    }},
    // A tool command taken right after a set-home, with the simulator link on and the simulator
    // standing still where the arm was before the homing: its grip hold must hold the motors at
    // what they were taken at, not at the simulator's joints (seed 102149).
    {"ToolCommandRightAfterASetHomeWithAStillSimulatorSeed102149", 1500, {
        {28, MeetingKind::kSpline, {0, 0, 0, 0, 0, 0, 0, -0.023, 0.049, 0.004, -0.109, -0.022, 0.034, 1.19, -0.064, 0.133, -0.007, 0.009, -0.043, 0.143, 2.114, 0.028, 0.253, 0.029, -0.085, -0.052, 0.038, 3.01, 0.08, 0.399, -0.034, -0.112, -0.032, -0.012, 4.085, 0.022, 0.333, 0.073, -0.008, -0.003, -0.01, 5.391}},
        {135, MeetingKind::kRecoverBeforeStop, {}},
        {198, MeetingKind::kRecover, {}},
        {221, MeetingKind::kSetHome, {}},
        {375, MeetingKind::kStop, {}},
        {632, MeetingKind::kSimulatorLink, {1}},
        {668, MeetingKind::kCtrlIo, {3, 0}},
        {852, MeetingKind::kSimulatorBehaviour, {1, 203}},
    }},
    // A recover clears the stop, a joint_direct sample is taken, then the reads fail, all before
    // one cycle: the sample moved the arm before the outage latched (seed 125720).
    {"SampleTakenBetweenARecoverAndAnOutageSeed125720", 1500, {
        {245, MeetingKind::kStop, {}},
        {268, MeetingKind::kJointDirect, {-0.964, 0.106, -0.808, -1.016, -0.934, 0.809, 13}},
        {280, MeetingKind::kRecover, {}},
        {280, MeetingKind::kReadFailure, {1, 6}},
    }},
    // A set-home in velocity mode hands the arm over: no motor keeps turning through it, also
    // one whose homing never ends; a joint-wise homing refused meanwhile is no stop (seed 126338).
    {"SetHomeInVelocityModeStopsEveryMotorSeed126338", 1500, {
        {650, MeetingKind::kSimulatorVelocity, {-0.363, 0, -0.41, 0, 0, 0}},
        {759, MeetingKind::kSlowHoming, {0, 1000000}},
        {995, MeetingKind::kRecover, {}},
        {1095, MeetingKind::kSimulatorVelocity, {-0.404, 0, -0.125, 0, 0.251, 0.144}},
        {1183, MeetingKind::kSetHome, {}},
        {1420, MeetingKind::kJointSethome, {0, 0, 1, 0, 0}},
    }},
    // Velocity mode left during a read outage while axis 2 creeps: its take-over begins when the
    // loop is back and waits its own bound for the motor to rest (seed 111272).
    {"VelocityModeLeftDuringAnOutageWithACreepingMotorSeed111272", 1500, {
        {30, MeetingKind::kCtrlTool, {0, 0}},
        {123, MeetingKind::kRecover, {}},
        {241, MeetingKind::kServe, {0}},
        {318, MeetingKind::kServe, {1}},
        {624, MeetingKind::kSetHome, {}},
        {864, MeetingKind::kWorkMode, {1}},
        {870, MeetingKind::kCreep, {1, 0.08, 463}},
        {978, MeetingKind::kStop, {}},
        {1040, MeetingKind::kReadFailure, {63, 23}},
        {1044, MeetingKind::kWorkMode, {0}},
    }},
    // Velocity mode drives axis 2 to its limit, where it creeps on past its zero velocity: no
    // velocity command holds it there (seed 111546).
    {"MotorCreepingPastItsLimitInVelocityModeSeed111546", 1500, {
        {121, MeetingKind::kWorkMode, {1}},
        {162, MeetingKind::kVelocity, {0, -0.497, 0, 0, 0, -0.316}},
        {1312, MeetingKind::kCreep, {1, -0.08, 726}},
    }},
    // The simulator link comes on while a tool command holds the grip: the reference is taken
    // from the simulator's state, and the hold must keep to the motors' record (seed 126603).
    {"SimulatorLinkOnWhileAToolCommandHoldsTheGripSeed126603", 1500, {
        {1020, MeetingKind::kRecover, {}},
        {1072, MeetingKind::kServe, {1}},
        {1080, MeetingKind::kSimulatorBehaviour, {2, 341}},
        {1176, MeetingKind::kMovj, {1.141, 1.163, 0.757, 3.3, 1.116, -1.132, 0.827, 0.601, 0}},
        {1199, MeetingKind::kStop, {}},
        {1238, MeetingKind::kCtrlIo, {3, 0}},
        {1293, MeetingKind::kSimulatorLink, {1}},
    }},
    // Velocity requests and a set-home wait behind a blocking move and run before one cycle:
    // that cycle takes the homing from the queue, which stops every motor, so the requests'
    // velocities are not written in it (seed 151025).
    {"VelocityRequestsBeforeASetHomeTakenInOneCycleSeed151025", 1500, {
        {82, MeetingKind::kMovjService, {0.766, 0.027, 1.203, 0.386, -1.255, -0.169, 0.323, 0.955}},
        {94, MeetingKind::kSimulatorVelocity, {0, 0.393, 0, 0.289, 0, 0.391}},
        {255, MeetingKind::kSimulatorVelocity, {-0.347, 0, -0.012, -0.262, 0, -0.294}},
        {661, MeetingKind::kVelocity, {0, 0, -0.268, 0, 0, -0.402}},
        {701, MeetingKind::kSetHome, {}},
    }},
    // A motor creeping above the rest speed: the take-over's limit must hold
    // (mode-change-outlasts-the-take-over), and once it runs out the motor is taken where it
    // reads and held there (velocity-mode-left-without-a-hold).
    {"CreepAboveTheRestSpeedCannotHoldVelocityMode", 3000, {
        {5, MeetingKind::kWorkMode, {1}},
        {30, MeetingKind::kCreep, {0, 0.08, 2800}},
        {40, MeetingKind::kWorkMode, {0}},
    }},
    // take-over-without-a-hold-at-the-reading: leaving velocity mode must write a hold, or a
    // drift below the rest speed puts the next move's first target away from the motor.
    {"DriftBelowTheRestSpeedAfterLeavingVelocityMode", 2000, {
        {5, MeetingKind::kWorkMode, {1}},
        {20, MeetingKind::kCreep, {0, 0.04, 1100}},
        {30, MeetingKind::kWorkMode, {0}},
        {1200, MeetingKind::kMovj, {0.3, 0, 0, 0, 0, 0, 0.5, 0.5, 0}},
    }},
    // target-step-above-max-joint-vel: a tool command on an arm whose sixth motor never enabled
    // must not write the record's zeros to the others.
    {"ToolCommandOnAnArmWithAMotorThatNeverEnabled", 1500, {
        {0, MeetingKind::kPartlyEnabledStart, {5, 0.8, 0.3, -0.4, 0, 0, 0.2}},
        {50, MeetingKind::kCtrlIo, {1, 1}},
    }},
    // A tool request after a joint-wise enable of joints 1-5 with joint 1 turned by hand: the
    // arm is taken from the motors again, with a hold at joint 1's reading, before the tool
    // command holds it.
    {"ToolCommandAfterAJointWiseEnableOfAHandMovedJoint", 1500, {
        {20, MeetingKind::kHandMove, {0, 0.8, 0}},
        {40, MeetingKind::kJointEnable, {1, 1, 1, 1, 1, 1}},
        {100, MeetingKind::kCtrlTool, {1, 1}},
    }},
    // A motor turned by hand and switched on again while another stays off is taken from its
    // own reading at once: a later command must not send it its old record (seed 3140).
    {"HandMovedMotorSwitchedOnWhileAnotherStaysOffSeed3140", 1500, {
        {519, MeetingKind::kHandMove, {4, 0.326, 0}},
        {673, MeetingKind::kHandMove, {5, -0.026, 1}},
        {841, MeetingKind::kServe, {1}},
        {935, MeetingKind::kCtrlTool, {0, 1}},
    }},
    // take-over-without-a-hold-at-the-reading: velocity mode left while the loop has not yet
    // taken the arm; a joint sample (joint_direct here) must not go out from the stale reference
    // before the hold at the reading (seeds 105245, 110001).
    {"JointSampleBeforeTheTakeOverFromVelocityModeSeed105245", 1500, {
        {289, MeetingKind::kRecover, {}},
        {334, MeetingKind::kHugeMovj, {1.2, 0.015, 1.39, 9002, -0.979, -0.749, 0.282, 0.957, 1}},
        {542, MeetingKind::kWorkMode, {1}},
        {745, MeetingKind::kRecover, {}},
        {815, MeetingKind::kWorkMode, {4}},
        {843, MeetingKind::kJointDirect, {0.665, 0.626, 3.3, -0.075, -0.115, -1.482, 5}},
    }},
    {"JointSampleBeforeTheTakeOverFromVelocityModeSeed110001", 1500, {
        {23, MeetingKind::kMovjService, {0.237, -1.451, 0.962, -0.895, 0.001, 0.033, 0.292, 0.779}},
        {104, MeetingKind::kJointDirect, {0.166, 0.207, -1.258, 1.252, 0.408, 0.912, 4}},
        {328, MeetingKind::kRecoverBeforeStop, {}},
        {420, MeetingKind::kRecoverBeforeStop, {}},
        {666, MeetingKind::kWorkMode, {1}},
        {823, MeetingKind::kRecover, {}},
        {1073, MeetingKind::kWorkMode, {4}},
    }},
    // Axis 6 coasts past its limit on its last velocity while every write to it fails; leaving
    // velocity mode holds it where it reads, with no step back to the limit (seed 130245).
    {"HoldWhereAJointCoastedPastItsLimitSeed130245", 1500, {
        {257, MeetingKind::kReadFailure, {8, 15}},
        {346, MeetingKind::kSimulatorVelocity, {-0.301, 0.417, -0.399, -0.338, 0.253, 0}},
        {414, MeetingKind::kVelocity, {0, 0, 0.135, -0.342, 0, 0.475}},
        {1024, MeetingKind::kVelocity, {0.225, 0, 0, -0.283, 0.356, 0.437}},
        {1056, MeetingKind::kVelocity, {0, 0, 0, 0, 0, 0.391}},
        {1269, MeetingKind::kSendOutage, {5, 162}},
        {1423, MeetingKind::kWorkMode, {3}},
    }},
    // The simulator link comes on while a gripping hold runs, the simulator standing away from
    // the motors: the hold keeps the motors where it started them, instead of driving them to
    // the simulator's joints at full speed and stopping dead (seed 144489).
    {"LinkOnDuringAGrippingHoldSeed144489", 1500, {
        {760, MeetingKind::kRecover, {}},
        {779, MeetingKind::kSimulatorBehaviour, {2, 165}},
        {830, MeetingKind::kJointDirect, {-0.647, -1.178, -1.249, 0.478, 0.867, -0.664, 24}},
        {916, MeetingKind::kCtrlIo, {3, 0}},
        {925, MeetingKind::kSimulatorLink, {1}},
    }},
    // A gripping hold starts at what the motors were last written, whatever the reference holds:
    // here a linked simulator's joints, taken at a motor's take-over during the hold (seed
    // 140930), or left by a move that wrote nothing with a motor off (seed 141986).
    {"GrippingHoldAfterAMotorTakenFromALinkedSimulatorSeed140930", 1500, {
        {32, MeetingKind::kMovj, {0.706, 1.347, -0.41, -0.574, 1.242, 3.3, 0.77, 0.486, 1}},
        {182, MeetingKind::kSimulatorLink, {1}},
        {184, MeetingKind::kWorkMode, {0}},
        {363, MeetingKind::kCtrlIo, {1, 0}},
        {457, MeetingKind::kSimulatorBehaviour, {2, 168}},
        {545, MeetingKind::kSendFailure, {1, 2}},
    }},
    {"GrippingHoldAfterAMoveThatWroteNothingSeed141986", 1500, {
        {15, MeetingKind::kSimulatorVelocity, {0, 0, 0, 0.205, -0.197, 0}},
        {473, MeetingKind::kWorkMode, {4}},
        {541, MeetingKind::kTeleopSpace, {1}},
        {662, MeetingKind::kServe, {1}},
        {815, MeetingKind::kJoystick, {0, 0, 0, -0.437, 0.352, 0, 32}},
        {893, MeetingKind::kHandMove, {3, -0.328, 1}},
        {1022, MeetingKind::kServe, {1}},
        {1405, MeetingKind::kWorkMode, {0}},
        {1459, MeetingKind::kCtrlTool, {3, 0}},
    }},
    // A blocking tool command fails in velocity mode while a joint slows at its limit: the
    // limit's slow-down re-sent every velocity before the latch's zero in the same cycle
    // (seed 162060).
    {"LimitSlowDownInTheCycleAnErrorLatchesSeed162060", 1500, {
        {7, MeetingKind::kMovj, {1.316, 1.006, -1.27, 3.3, 1.201, -0.544, 0.826, 0.568, 1}},
        {173, MeetingKind::kStop, {}},
        {252, MeetingKind::kSimulatorVelocity, {-0.432, 0, 0, 0.076, -0.385, 0.219}},
        {467, MeetingKind::kRecover, {}},
        {769, MeetingKind::kSimulatorVelocity, {0.27, 0, -0.116, 0, -0.21, 0.035}},
        {935, MeetingKind::kSimulatorLink, {0}},
        {1090, MeetingKind::kVelocity, {-0.317, 0, 0, 0.149, 0, -0.432}},
        {1226, MeetingKind::kRecover, {}},
        {1309, MeetingKind::kVelocity, {0, 0, 0.147, 0.256, -0.362, -0.026}},
        {1335, MeetingKind::kCtrlTool, {3, 0}},
    }},
    // joint-direct-taken-during-a-move: one joint_direct sample mid-cruise must not reverse axis 1
    // in one cycle; it is refused while the move runs.
    {"JointDirectSampleDuringAMove", 1500, {
        {5, MeetingKind::kMovj, {1, 1, 1, 1, 1, 1, 0.5, 0.5, 0}},
        {150, MeetingKind::kJointDirect, {-1, 0, 0, 0, 0, 0, 1}},
    }},
    // Tool requests while the device fails: a blocking one whose device never reports done
    // times out and is answered once, its failure held until a recover; commands that fail.
    {"ToolRequestsWhileTheDeviceFails", 1500, {
        {10, MeetingKind::kToolFault, {2, 900}},
        {20, MeetingKind::kCtrlTool, {1, 1}},
        {950, MeetingKind::kRecover, {}},
        {1000, MeetingKind::kToolFault, {0, 200}},
        {1010, MeetingKind::kCtrlTool, {1, 0}},
        {1020, MeetingKind::kCtrlIo, {1, 1}},
        {1300, MeetingKind::kRecover, {}},
        {1310, MeetingKind::kToolFault, {1, 100}},
        {1320, MeetingKind::kCtrlTool, {1, 1}},
    }},
    // blocking-request-answer-count: a goal refused after its wait must still be ended (seed 10355).
    {"GoalAnsweredOnceSeed10355", 1500, {
        {193, MeetingKind::kRecoverBeforeStop, {}},
        {435, MeetingKind::kRecoverBeforeStop, {}},
        {621, MeetingKind::kTrajectoryGoal, {0, 0, 0, 0, 0, 0, 0, -0.004, -0.011, -0.006, -0.077, -0.017, 0.111, 0.99, -0.009, -0.005, -0.055, 0.017, 0.028, -0.038, 2.044, 0.136, -0.01, 0.046, 0.049, -0.084, -0.077, 3.132, 0.241, 0.122, 0.005, -0.1, -0.08, -0.016, 4.356}},
        {904, MeetingKind::kRecover, {}},
        {904, MeetingKind::kWorkMode, {0}},
        {961, MeetingKind::kRunNewestFirst, {3}},
    }},
    {"BlockingToolCommandFailedAfterItsRecoverSeed116412", 1500, {
        {21, MeetingKind::kMovjService, {-0.701, -0.526, 1.417, 0.113, 0.078, -0.692, 0.296, 0.891}},
        {114, MeetingKind::kCtrlTool, {2, 1}},
        {793, MeetingKind::kRunNewestFirst, {3}},
        {988, MeetingKind::kWorkMode, {0}},
        {1442, MeetingKind::kRecover, {}},
    }},
    // A motor turned by hand and switched off as a move ends: the move has not reached its
    // target and must not be answered as a success (seed 115159).
    {"MotorTurnedByHandAsTheMoveEndsSeed115159", 1500, {
        {22, MeetingKind::kMovjService, {0.983, -0.442, 0.684, 1.189, 0.753, -0.897, 0.741, 0.918}},
        {424, MeetingKind::kHandMove, {3, -0.86, 0}},
    }},
    // A mode change waits for the queued serve-ons of a motor that never enables (each times
    // out): the queue, not a take-over, holds velocity mode (seed 111454).
    {"ModeChangeWaitsForQueuedServeOnsSeed111454", 1500, {
        {397, MeetingKind::kSimulatorVelocity, {0, -0.009, -0.085, 0.311, 0, -0.035}},
        {1054, MeetingKind::kHandMove, {4, -0.529, 1}},
        {1258, MeetingKind::kCtrlIo, {1, 0}},
        {1271, MeetingKind::kServe, {1}},
        {1342, MeetingKind::kCtrlIo, {1, 1}},
        {1343, MeetingKind::kRecover, {}},
        {1343, MeetingKind::kServe, {1}},
        {1397, MeetingKind::kWorkMode, {0}},
    }},
    // A motor creeping on its velocity command is taken where it reads while the simulator link
    // reports the arm elsewhere: the tool command's hold must keep the motor where it was taken,
    // not drive it at full speed to the simulator's joint (seed 116069).
    {"MotorTakenWhereItReadsWhileTheSimulatorReportsElsewhereSeed116069", 1500, {
        {39, MeetingKind::kStop, {}},
        {77, MeetingKind::kReadFailure, {2, 3}},
        {172, MeetingKind::kSendOutage, {5, 267}},
        {287, MeetingKind::kCreep, {3, 0.08, 1084}},
        {314, MeetingKind::kSimulatorVelocity, {-0.05, 0, 0.236, 0, -0.154, -0.344}},
        {314, MeetingKind::kWorkMode, {3}},
        {364, MeetingKind::kStop, {}},
        {415, MeetingKind::kSimulatorBehaviour, {2, 278}},
        {453, MeetingKind::kCtrlIo, {3, 1}},
    }},
    // A motor turned by hand in the cycle a queued serve-on switches it on again: its jump is the
    // hand's, not a speed of the loop's, which holds it where it reads (seed 301263).
    {"HandMoveInTheCycleAServeOnSwitchesTheMotorOnSeed301263", 1500, {
        {54, MeetingKind::kRecoverBeforeStop, {}},
        {302, MeetingKind::kSetHome, {}},
        {482, MeetingKind::kServe, {1}},
        {482, MeetingKind::kHandMove, {2, -0.263, 0}},
    }},
};

INSTANTIATE_TEST_SUITE_P(Table, EventMeetingRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<MeetingRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
