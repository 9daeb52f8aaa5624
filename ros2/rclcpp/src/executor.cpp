/*
 * Runs the ready executables of the nodes added to an executor. Nodes are held weakly, and each
 * scan gathers every live executable of each automatically added callback group; take_ready_work
 * picks the first ready one, in round-robin order, whose group can be claimed. When nothing is
 * ready, the thread waits on the context's work signal until its generation changes or the
 * earliest deadline passes; nodes from another context have their signal forward notifications to
 * this one. run releases the group and notifies after every callback, so waiting threads rescan.
 */
#include "rclcpp/executor.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace rclcpp {

Executor::Executor(const ExecutorOptions& options)
    : context_(options.context ? options.context : contexts::get_global_default_context()) {}

// Stops forwarding from other contexts' signals and frees every still-alive node to join another
// executor.
Executor::~Executor() {
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  for (const Member& member : nodes_) {
    stop_following(member);
    if (auto core = member.core.lock()) {
      core->associated_with_executor() = false;
    }
  }
}

void Executor::add_node(Node::SharedPtr node, bool notify) {
  const auto& core = node->get_node_core();
  // exchange makes the check and the mark one atomic step, so of two executors adding the same
  // node at once exactly one throws.
  if (core->associated_with_executor().exchange(true)) {
    throw std::runtime_error("Node '" + node->get_fully_qualified_name() +
                             "' has already been added to an executor.");
  }
  Member member{core, nullptr};
  if (core->context() != context_) {
    // Followed before the node is scanned: whatever arrives earlier, that first scan finds.
    member.followed = core->context()->work_signal();
    member.followed->add_follower(context_->work_signal());
  }
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    nodes_.push_back(std::move(member));
  }
  // Wakes a spinning thread so that it rescans with the new node.
  if (notify) {
    context_->work_signal()->notify();
  }
}

void Executor::remove_node(Node::SharedPtr node, bool notify) {
  const auto& core = node->get_node_core();
  {
    std::lock_guard<std::mutex> lock(nodes_mutex_);
    // Nodes are matched by their core; an unknown or already removed node returns without touching
    // the association flag or notifying.
    auto same = [&core](const Member& member) { return member.core.lock() == core; };
    auto found = std::find_if(nodes_.begin(), nodes_.end(), same);
    if (found == nodes_.end()) {
      return;
    }
    stop_following(*found);
    nodes_.erase(found);
  }
  core->associated_with_executor() = false;
  if (notify) {
    context_->work_signal()->notify();
  }
}

void Executor::stop_following(const Member& member) {
  if (member.followed) {
    member.followed->remove_follower(context_->work_signal().get());
  }
}

namespace {

// What one scan looks at, reused by each executor thread so that a wake-up allocates nothing.
// Emptied at the end of every scan: it must not keep entities alive.
struct ScanScratch {
  std::vector<CallbackGroup::SharedPtr> groups;
  std::vector<Executable::SharedPtr> executables;

  void clear() {
    groups.clear();
    executables.clear();
  }
};

ScanScratch& scan_scratch() {
  thread_local ScanScratch scratch;
  return scratch;
}

}  // namespace

void Executor::collect_candidates(std::vector<Candidate>& candidates) {
  ScanScratch& scratch = scan_scratch();
  // The lock is held for the whole scan, so add_node and remove_node wait until it ends.
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  bool expired = false;
  for (const Member& member : nodes_) {
    auto core = member.core.lock();
    if (!core) {
      expired = true;
      continue;
    }
    // Cleared per node, so each node's groups are scanned only once.
    scratch.clear();
    core->append_callback_groups(scratch.groups);
    for (auto& group : scratch.groups) {
      // Groups created without automatic adding are skipped, so their executables never run
      // through this executor.
      if (!group->automatically_add_to_executor_with_node()) {
        continue;
      }
      scratch.executables.clear();
      group->append_live_executables(scratch.executables);
      for (auto& executable : scratch.executables) {
        candidates.push_back(Candidate{group, std::move(executable)});
      }
    }
  }
  scratch.clear();
  if (expired) {
    // Pruned under the same lock, after the loop over nodes_ has ended.
    forget_expired_nodes();
  }
}

void Executor::forget_expired_nodes() {
  auto gone = [this](const Member& member) {
    if (!member.core.expired()) {
      return false;
    }
    stop_following(member);
    return true;
  };
  nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), gone), nodes_.end());
}

bool Executor::take_ready_work(ReadyWork& work, Executable::Clock::time_point& next_deadline) {
  // Reused per thread; the Release guard empties it on every return, including an exception from
  // is_ready or next_deadline, so no entity stays alive between scans.
  thread_local std::vector<Candidate> candidates;
  struct Release {
    std::vector<Candidate>& candidates;
    ~Release() { candidates.clear(); }
  } release{candidates};
  // Stays max when every group is busy.
  next_deadline = Executable::Clock::time_point::max();
  candidates.clear();
  collect_candidates(candidates);
  if (candidates.empty()) {
    return false;
  }
  // Start where the last search ended so that a busy entity cannot starve the others.
  const size_t start = scan_start_.load() % candidates.size();
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[(start + i) % candidates.size()];
    // A busy group's deadlines cannot be served before it is given back, and giving it back
    // wakes the executor: counted here, a deadline that passes meanwhile would keep it looping.
    if (!candidate.group->can_be_taken_from()) {
      continue;
    }
    next_deadline = std::min(next_deadline, candidate.executable->next_deadline());
    if (!candidate.executable->is_ready()) {
      continue;
    }
    // is_ready comes before try_claim: if another thread claims a mutually exclusive group after
    // can_be_taken_from, the claim fails and the search moves on.
    if (!candidate.group->try_claim()) {
      continue;
    }
    // The next search starts just past the chosen one: with 3 candidates and start 1, picking
    // index 2 (i = 1) stores 3, so next time the search starts at index 0.
    scan_start_.store(start + i + 1);
    work.group = std::move(candidate.group);
    work.executable = std::move(candidate.executable);
    return true;
  }
  // False, with next_deadline the earliest deadline among groups not in use, for the caller to
  // sleep until.
  return false;
}

void Executor::run(ReadyWork& work) {
  struct GiveBack {
    ReadyWork& work;
    detail::WorkSignal& signal;
    // Runs even when execute throws, so a mutually exclusive group is never left claimed and
    // sleeping threads always rescan.
    ~GiveBack() {
      work.group->release();
      signal.notify();
    }
  } give_back{work, *context_->work_signal()};
  work.executable->execute();
}

bool Executor::keep_spinning() const { return context_->is_valid() && !canceled_.load(); }

Executor::SpinScope::SpinScope(Executor& executor, const char* call) : executor_(executor) {
  // Marks the executor as spinning for the scope's lifetime; a nested or concurrent spin call
  // throws instead of sharing it.
  if (executor_.spinning_.exchange(true)) {
    throw std::runtime_error(std::string(call) + " called while already spinning");
  }
  // A cancel() made before this spin started is forgotten here.
  executor_.canceled_ = false;
}

Executor::SpinScope::~SpinScope() { executor_.spinning_ = false; }

void Executor::spin_loop() {
  auto signal = context_->work_signal();
  while (keep_spinning()) {
    // The generation is read before scanning: a notification during the scan changes it, so the
    // following wait returns at once instead of missing that work.
    const uint32_t seen = signal->generation();
    ReadyWork work;
    Executable::Clock::time_point next_deadline;
    if (take_ready_work(work, next_deadline)) {
      run(work);
      continue;
    }
    // Rechecked so that a cancel or shutdown during the scan ends the loop without sleeping.
    if (keep_spinning()) {
      signal->wait(seen, next_deadline);
    }
  }
}

void Executor::spin_some(std::chrono::nanoseconds max_duration) {
  SpinScope spinning(*this, "spin_some()");
  spin_some_impl(max_duration);
}

void Executor::spin_once(std::chrono::nanoseconds timeout) {
  SpinScope spinning(*this, "spin_once()");
  spin_once_impl(timeout);
}

void Executor::spin_some_impl(std::chrono::nanoseconds max_duration) {
  const auto start = std::chrono::steady_clock::now();
  // Each executable with work now runs once; what arrives meanwhile waits for the next call.
  std::vector<Candidate> ready;
  collect_candidates(ready);
  ready.erase(std::remove_if(ready.begin(), ready.end(),
                             [](const Candidate& candidate) {
                               return !candidate.group->can_be_taken_from() ||
                                      !candidate.executable->is_ready();
                             }),
              ready.end());
  // The time limit is checked only before each callback, and a zero or negative max_duration sets
  // none, so a pass can overrun by one callback's length.
  for (Candidate& candidate : ready) {
    // A cancel from one of these callbacks (or another thread) ends the pass, as in rclcpp.
    if (!keep_spinning() ||
        (max_duration > std::chrono::nanoseconds::zero() &&
         std::chrono::steady_clock::now() - start >= max_duration)) {
      return;
    }
    // Because run released the group after the previous callback, this fails only while another
    // thread holds it.
    if (!candidate.group->try_claim()) {
      continue;
    }
    ReadyWork work{std::move(candidate.group), std::move(candidate.executable)};
    run(work);
  }
}

void Executor::spin_once_impl(std::chrono::nanoseconds timeout) {
  auto signal = context_->work_signal();
  const auto now = std::chrono::steady_clock::now();
  // A negative timeout waits without limit; a zero timeout scans once and returns when nothing is
  // ready.
  const auto deadline = timeout < std::chrono::nanoseconds::zero()
                            ? std::chrono::steady_clock::time_point::max()
                            : now + timeout;
  while (keep_spinning()) {
    const uint32_t seen = signal->generation();
    ReadyWork work;
    Executable::Clock::time_point next_deadline;
    if (take_ready_work(work, next_deadline)) {
      run(work);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    // Sleeps until the earlier of the caller's deadline and the next executable deadline, or until
    // the signal's generation moves past `seen`.
    signal->wait(seen, std::min(deadline, next_deadline));
  }
}

void Executor::cancel() {
  canceled_ = true;
  // Wakes threads in wait so that they see canceled_ and return.
  context_->work_signal()->notify();
}

}  // namespace rclcpp
