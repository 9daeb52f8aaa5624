#include "sim_damiao_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

// Byte layouts as the vendor documents them; deliberately not shared with the driver.
namespace {

// Host to adapter: 55 AA, record length 0x1E, command 03 (send), ..., CAN id little-endian at
// 13..16, data length at 18, data at 21..28.
constexpr size_t kSendRecordSize = 30;
// Adapter to host: AA, command 11 (frame received), the data length in bits 0-5 of byte 2 with
// the extended-id flag in bit 6 and the remote-frame flag in bit 7, CAN id little-endian at
// 3..6, data at 7..14, 55.
constexpr size_t kReportSize = 16;
constexpr uint8_t kExtendedIdBit = 1 << 6;
constexpr uint8_t kRemoteFrameBit = 1 << 7;

constexpr uint32_t kManagementId = 0x7FF;
constexpr uint32_t kPositionVelocityOffset = 0x100;
constexpr uint32_t kVelocityOffset = 0x200;
constexpr uint8_t kRegisterRead = 0x33;
constexpr uint8_t kRegisterWrite = 0x55;
constexpr uint8_t kStatusRequest = 0xCC;
constexpr uint8_t kMasterIdRegister = 7;
constexpr uint8_t kMotorIdRegister = 8;
constexpr uint8_t kModeRegister = 10;
constexpr uint8_t kPmaxRegister = 21;
constexpr uint8_t kVmaxRegister = 22;
constexpr uint8_t kTmaxRegister = 23;

uint32_t littleEndian32(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void putLittleEndian32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

float floatOfBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

uint32_t bitsOfFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The motor's fixed-point mapping of [lo, hi] onto `bits` bits.
double unmap(uint32_t raw, double lo, double hi, int bits) {
  return lo + (hi - lo) * raw / static_cast<double>((1u << bits) - 1);
}

uint32_t mapTo(double value, double lo, double hi, int bits) {
  const double share = (std::min(std::max(value, lo), hi) - lo) / (hi - lo);
  return static_cast<uint32_t>(std::lround(share * ((1u << bits) - 1)));
}

bool isSendRecord(const uint8_t* bytes) {
  return bytes[0] == 0x55 && bytes[1] == 0xAA && bytes[2] == kSendRecordSize && bytes[3] == 0x03;
}

CanFrame frameOfSendRecord(const uint8_t* bytes) {
  CanFrame frame;
  frame.id = littleEndian32(bytes + 13);
  frame.length = std::min<uint8_t>(bytes[18], 8);
  std::copy(bytes + 21, bytes + 29, frame.data.begin());
  return frame;
}

bool isSpecial(const CanFrame& frame) {
  return std::all_of(frame.data.begin(), frame.data.begin() + 7,
                     [](uint8_t b) { return b == 0xFF; }) &&
         frame.data[7] >= 0xFB && frame.data[7] <= 0xFE;
}

struct Model {
  int number;
  SimDamiaoAdapter::Ranges ranges;
};
const Model kModels[] = {{4310, {12.5, 30.0, 10.0}}, {4340, {12.5, 8.0, 28.0}},
                         {8009, {12.5, 45.0, 54.0}}};

}  // namespace

SimDamiaoAdapter::SimDamiaoAdapter() {
  // Packet mode: a discard of the host's pending output is reported in the byte stream.
  int on = 1;
  if (::ioctl(pty_.simulatorFd(), TIOCPKT, &on) != 0) throw std::runtime_error("TIOCPKT");
  thread_ = std::thread([this] { run(); });
}

SimDamiaoAdapter::~SimDamiaoAdapter() {
  running_ = false;
  thread_.join();
}

void SimDamiaoAdapter::addMotor(uint32_t id, uint32_t master_id, int motor_model) {
  Motor m;
  m.id = id;
  m.master_id = master_id;
  const auto model = std::find_if(std::begin(kModels), std::end(kModels),
                                  [&](const Model& entry) { return entry.number == motor_model; });
  if (model == std::end(kModels)) throw std::invalid_argument("motor model");
  m.ranges = model->ranges;
  m.moved_at = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  motors_[id] = m;
}

void SimDamiaoAdapter::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void SimDamiaoAdapter::setStalled(bool stalled) {
  // Output control applies to the line whichever descriptor asks, so one of our own will do.
  const int fd = ::open(devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + devicePath());
  const int rc = ::tcflow(fd, stalled ? TCOOFF : TCOON);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("tcflow on " + devicePath());
}

void SimDamiaoAdapter::setTakingData(bool taking) {
  std::lock_guard<std::mutex> lock(mutex_);
  taking_ = taking;
}

void SimDamiaoAdapter::setLineCapacity(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  line_capacity_ = std::min(bytes, kLineCapacity);
}

void SimDamiaoAdapter::setAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_delay_ = delay;
}

uint64_t SimDamiaoAdapter::skippedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return skipped_;
}

uint64_t SimDamiaoAdapter::lineDiscards() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discards_;
}

void SimDamiaoAdapter::setFault(uint32_t id, uint8_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  Motor& m = motors_.at(id);
  m.fault = state;
  if (state != 0) m.enabled = false;  // the drive switches itself off on a fault
}

void SimDamiaoAdapter::setPosition(uint32_t id, double position) {
  std::lock_guard<std::mutex> lock(mutex_);
  motors_.at(id).position = position;
}

void SimDamiaoAdapter::setRanges(uint32_t id, const Ranges& ranges) {
  std::lock_guard<std::mutex> lock(mutex_);
  motors_.at(id).ranges = ranges;
}

void SimDamiaoAdapter::setMode(uint32_t id, uint32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  motors_.at(id).mode = mode;
}

void SimDamiaoAdapter::setRegisterBehaviour(uint32_t id, bool keep_mode, bool answer_writes,
                                            bool answer_reads) {
  std::lock_guard<std::mutex> lock(mutex_);
  Motor& m = motors_.at(id);
  m.keep_mode = keep_mode;
  m.answer_writes = answer_writes;
  m.answer_reads = answer_reads;
}

SimDamiaoAdapter::Motor SimDamiaoAdapter::motor(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return motors_.at(id);
}

std::vector<CanFrame> SimDamiaoAdapter::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void SimDamiaoAdapter::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool SimDamiaoAdapter::waitUntil(const std::function<bool()>& pred,
                                 std::chrono::milliseconds timeout) {
  return progress_.waitUntil(pred, timeout);
}

void SimDamiaoAdapter::run() {
  while (running_) {
    const bool read = readLine();
    std::vector<uint8_t> out;
    bool took = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (taking_ && !line_.empty()) {
        incoming_.insert(incoming_.end(), line_.begin(), line_.end());
        line_.clear();
        took = true;
        takeRecords();
      }
      if (answer_delay_.count() > 0 && !replies_.empty()) {
        delayed_.emplace_back(std::chrono::steady_clock::now() + answer_delay_, replies_);
        replies_.clear();
      }
      const auto now = std::chrono::steady_clock::now();
      size_t due = 0;
      for (; due < delayed_.size() && delayed_[due].first <= now; ++due) {
        out.insert(out.end(), delayed_[due].second.begin(), delayed_[due].second.end());
      }
      delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<long>(due));
      out.insert(out.end(), replies_.begin(), replies_.end());
      replies_.clear();
    }
    if (!out.empty()) pty_.write(out);
    if (took || read) progress_.advance();  // reads that brought frames, or a discard
  }
}

// Moves what the host wrote into the line while it has room. In packet mode every read starts
// with a status byte: data, or a discard of the host's output. A discard drops what the
// operating system still holds for us: while the adapter takes no data, what the pty still
// holds goes (all of it was written before the discard but for what the host wrote since,
// which is lost as well). What the adapter already took stays, as in a real USB adapter whose
// transfers are in flight: it arrives when the adapter takes data again. While it takes data
// the pty holds nothing old, nor before the host has written anything since the last discard
// (its own, on opening).
bool SimDamiaoAdapter::readLine() {
  const int fd = pty_.simulatorFd();
  size_t room;
  int wait_ms;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    room = line_.size() < line_capacity_ ? line_capacity_ - line_.size() : 0;
    if (taking_) room = kLineCapacity - line_.size();
    wait_ms = delayed_.empty() ? 5 : 1;
  }
  pollfd p{fd, static_cast<short>(room > 0 ? (POLLIN | POLLPRI) : POLLPRI), 0};
  if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & (POLLIN | POLLPRI))) return false;
  {
    // The room may have shrunk while we waited (the adapter stopped taking data).
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t now_room = line_.size() < line_capacity_ ? line_capacity_ - line_.size() : 0;
    if (!taking_) room = std::min(room, now_room);
  }
  uint8_t bytes[kLineCapacity + 1];
  const ssize_t n = ::read(fd, bytes, room + 1);
  if (n <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes[0] & TIOCPKT_FLUSHWRITE) {
    // An adapter that takes nothing leaves all the host wrote in the pty.
    if (!taking_ && (data_since_discard_ || line_capacity_ == 0)) ::tcflush(fd, TCIFLUSH);

    data_since_discard_ = false;
    ++discards_;
    return true;
  }
  if (bytes[0] != TIOCPKT_DATA) return false;
  line_.insert(line_.end(), bytes + 1, bytes + n);
  data_since_discard_ = data_since_discard_ || n > 1;
  return false;
}

// Called with mutex_ held: cuts the buffered bytes into send records, moving on by one byte
// wherever no record starts.
void SimDamiaoAdapter::takeRecords() {
  size_t at = 0;
  while (incoming_.size() - at >= kSendRecordSize) {
    if (!isSendRecord(&incoming_[at])) {
      ++at;
      ++skipped_;
      continue;
    }
    const CanFrame frame = frameOfSendRecord(&incoming_[at]);
    at += kSendRecordSize;
    received_.push_back(frame);
    if (received_.size() > 100000) received_.erase(received_.begin(), received_.begin() + 50000);
    if (!silent_) handle(frame);
  }
  incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<long>(at));
}

SimDamiaoAdapter::Motor* SimDamiaoAdapter::motorFor(const CanFrame& frame) {
  uint32_t id = frame.id;
  if (frame.id == kManagementId) id = frame.data[0] | (frame.data[1] << 8);
  else if (frame.id >= kVelocityOffset) id = frame.id - kVelocityOffset;
  else if (frame.id >= kPositionVelocityOffset) id = frame.id - kPositionVelocityOffset;
  auto it = motors_.find(id);
  return it == motors_.end() ? nullptr : &it->second;
}

// Called with mutex_ held.
void SimDamiaoAdapter::handle(const CanFrame& frame) {
  Motor* m = motorFor(frame);
  if (!m || frame.length != 8) return;  // nobody on the bus with that id: no answer
  advance(*m);
  if (frame.id == kManagementId) {
    handleManagement(*m, frame);
  } else if (!handleSpecial(*m, frame)) {
    handleControl(*m, frame);
  }
}

void SimDamiaoAdapter::handleManagement(Motor& m, const CanFrame& frame) {
  const uint8_t op = frame.data[2];
  const uint8_t reg = frame.data[3];
  if (op == kStatusRequest) {
    answer(m);
    return;
  }
  if (op == kRegisterWrite && reg == kModeRegister) {
    const uint32_t mode = littleEndian32(&frame.data[4]);
    if (!m.keep_mode && mode >= 1 && mode <= 4) m.mode = mode;
    if (m.answer_writes) answerRegister(m, op, reg, m.mode);
    return;
  }
  bool known = false;
  const uint32_t value = registerValue(m, reg, &known);
  if (op == kRegisterRead && known && m.answer_reads) answerRegister(m, op, reg, value);
}

uint32_t SimDamiaoAdapter::registerValue(const Motor& m, uint8_t reg, bool* known) const {
  *known = true;
  switch (reg) {
    case kMasterIdRegister: return m.master_id;
    case kMotorIdRegister: return m.id;
    case kModeRegister: return m.mode;
    case kPmaxRegister: return bitsOfFloat(static_cast<float>(m.ranges.p_max));
    case kVmaxRegister: return bitsOfFloat(static_cast<float>(m.ranges.v_max));
    case kTmaxRegister: return bitsOfFloat(static_cast<float>(m.ranges.t_max));
    default: *known = false; return 0;
  }
}

// Special frames go to the motor's own id in every mode; enable and disable are answered.
bool SimDamiaoAdapter::handleSpecial(Motor& m, const CanFrame& frame) {
  if (frame.id != m.id || !isSpecial(frame)) return false;
  switch (frame.data[7]) {
    case 0xFC: m.enabled = m.fault == 0; break;
    case 0xFD: m.enabled = false; break;
    case 0xFB: m.fault = 0; return true;
    case 0xFE:
      m.position = 0.0;
      ++m.zero_sets;
      return true;
  }
  answer(m);
  return true;
}

void SimDamiaoAdapter::handleControl(Motor& m, const CanFrame& frame) {
  const uint32_t own_id = m.mode == 2 ? m.id + kPositionVelocityOffset
                        : m.mode == 3 ? m.id + kVelocityOffset
                                      : m.id;
  if (m.mode > 3 || frame.id != own_id) {
    ++m.ignored;  // a frame of another mode: the motor neither acts nor answers
    return;
  }
  ++m.commands;
  const bool live = m.enabled && m.fault == 0;
  const auto& d = frame.data;
  if (live && m.mode == 1) {
    const double position = unmap((d[0] << 8) | d[1], -m.ranges.p_max, m.ranges.p_max, 16);
    const double velocity = unmap((d[2] << 4) | (d[3] >> 4), -m.ranges.v_max, m.ranges.v_max, 12);
    const double kp = unmap(((d[3] & 0xF) << 8) | d[4], 0.0, 500.0, 12);
    const double torque = unmap(((d[6] & 0xF) << 8) | d[7], -m.ranges.t_max, m.ranges.t_max, 12);
    // With stiffness the motor settles at the target; without it, kd makes it run at speed.
    m.velocity_control = kp == 0.0;
    if (!m.velocity_control) m.position = position;
    m.velocity = velocity;
    m.torque = torque;
  } else if (live && m.mode == 2) {
    m.velocity_control = false;
    m.position = floatOfBits(littleEndian32(&d[0]));
  } else if (live) {
    m.velocity_control = true;
    m.velocity = floatOfBits(littleEndian32(&d[0]));
  }
  answer(m);
}

// Under velocity control the velocity integrates into the position while enabled.
void SimDamiaoAdapter::advance(Motor& m) {
  const auto now = std::chrono::steady_clock::now();
  const double dt = std::chrono::duration<double>(now - m.moved_at).count();
  m.moved_at = now;
  if (!m.enabled || m.fault != 0) {
    m.velocity = 0.0;
    return;
  }
  if (m.velocity_control) m.position += m.velocity * dt;
}

void SimDamiaoAdapter::answer(const Motor& m) {
  const uint8_t state = m.fault ? m.fault : (m.enabled ? 1 : 0);
  const uint32_t p = mapTo(m.position, -m.ranges.p_max, m.ranges.p_max, 16);
  const uint32_t v = mapTo(m.velocity, -m.ranges.v_max, m.ranges.v_max, 12);
  const uint32_t t = mapTo(m.torque, -m.ranges.t_max, m.ranges.t_max, 12);
  CanFrame feedback;
  feedback.id = m.master_id;
  feedback.data = {static_cast<uint8_t>((state << 4) | (m.id & 0xF)),
                   static_cast<uint8_t>(p >> 8),
                   static_cast<uint8_t>(p),
                   static_cast<uint8_t>(v >> 4),
                   static_cast<uint8_t>(((v & 0xF) << 4) | (t >> 8)),
                   static_cast<uint8_t>(t),
                   30,
                   32};
  report(feedback);
}

void SimDamiaoAdapter::answerRegister(const Motor& m, uint8_t op, uint8_t reg, uint32_t value) {
  CanFrame reply;
  reply.id = m.master_id;
  reply.data = {static_cast<uint8_t>(m.id), static_cast<uint8_t>(m.id >> 8), op, reg, 0, 0, 0, 0};
  putLittleEndian32(value, &reply.data[4]);
  report(reply);
}

void SimDamiaoAdapter::reportFrame(const CanFrame& frame, bool extended, bool remote) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int flags = (extended ? kExtendedIdBit : 0) | (remote ? kRemoteFrameBit : 0);
  report(frame, static_cast<uint8_t>(flags));
}

void SimDamiaoAdapter::report(const CanFrame& frame, uint8_t flags) {
  const uint8_t info = static_cast<uint8_t>(flags | std::min<uint8_t>(frame.length, 8));
  uint8_t record[kReportSize] = {0xAA, 0x11, info};
  putLittleEndian32(frame.id, &record[3]);
  std::copy(frame.data.begin(), frame.data.end(), &record[7]);
  record[15] = 0x55;
  replies_.insert(replies_.end(), record, record + kReportSize);
}
