/*
 * Plays the hub on a simulated bus: a write to its device enters OnWrite, passes the armed faults,
 * reaches the protocol model, and comes out as input reports, a mode change on the bus and entries
 * in the record. `mutex` guards the hub's state and the record, and methods ending in Locked
 * expect the caller to hold it. A second lock, `timerMutex`, guards the queue of timed actions
 * that one lazily started thread works off. `timerMutex` may be taken while `mutex` is held but
 * not the other way round, so the thread lets go of it before it runs an action.
 */
#include "sim/sim_hub.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

namespace qx::sim {

using platform::HidStatus;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kModeProgramming = HubModel::MODE_PROGRAMMING;
constexpr uint8_t kModeNormal = HubModel::MODE_NORMAL;

// One removal armed by RemoveAt. `block` matters only for HubStep::Block; an empty `returnAfter`
// means the hub stays off the bus until it is plugged in again by a call.
struct Trigger {
  HubStep step;
  uint32_t block;
  std::optional<std::chrono::milliseconds> returnAfter;
  bool newPath;
};

// Something the hub's thread does at a set time. Ties keep the order of scheduling.
struct Timed {
  Clock::time_point due;
  uint64_t seq;
  std::function<void()> action;
  // std::greater<> in the queue uses this to keep the earliest action on top. Of two actions due
  // at the same instant with seq 4 and 5, number 4 runs first.
  bool operator>(const Timed& other) const {
    return due != other.due ? due > other.due : seq > other.seq;
  }
};

}  // namespace

// Looks at byte 4 alone, so writes that failed and reports without the magic count too.
// ClearRecord starts the count again from zero.
std::size_t HubRecord::Count(uint8_t opcode) const {
  return static_cast<std::size_t>(
      std::count_if(received.begin(), received.end(),
                    [opcode](const HubReceived& r) { return r.opcode() == opcode; }));
}

InputBytes SimHub::MakeReport(uint8_t code, uint8_t value, uint8_t value2) {
  return HubModel::MakeReport(code, value, value2);
}

// Held by shared_ptr so that the write handler given to the bus can keep a weak reference: a
// device that outlives the hub then answers Gone instead of touching freed state.
struct SimHub::Impl : std::enable_shared_from_this<SimHub::Impl> {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  HubRecord record;
  bool recording = true;

  // Bus side.
  std::shared_ptr<SimBus> bus;
  // Null exactly while the hub is off the bus; record.attached is kept in step with it for the
  // waiters.
  std::shared_ptr<SimDevice> endpoint;
  // Kept after a removal, so that Reattach can ask for the old path and Path can still name it.
  std::optional<uint32_t> pathNumber;
  // The port the hub sits on, from its first plug-in on: every later one, under whatever path,
  // is on the same port.
  std::string location;
  // Number of the latest plug-in. Each write handler carries its own number, and OnWrite refuses a
  // write whose number is not this one.
  uint32_t attachment = 0;
  uint64_t returnToken = 0;  // a scheduled return runs only while this is unchanged

  // Device state (the mode is kept in record.mode as well, for WaitUntil).
  HubModel model;
  ModeChange onEnter;
  ModeChange onLeave;

  // Faults.
  std::map<uint32_t, uint32_t> failBlocks;  // block index -> failures left
  std::vector<Trigger> triggers;
  std::chrono::milliseconds reportDelay{0};
  std::optional<uint8_t> noise;
  bool silent = false;
  bool held = false;
  std::string serial;
  uint32_t loseSkip = 0;                       // reports still to go out before the lost ones
  uint32_t loseCount = 0;                      // reports to lose after those
  std::map<uint8_t, uint32_t> loseAnswers;     // opcode -> answers still to lose
  std::map<uint8_t, uint32_t> ignoreCommands;  // opcode -> reports still to drop
  // Faults armed by the report of a step once the hub has answered it; each runs once, under
  // the lock.
  struct Armed {
    HubStep step;
    std::function<void(Impl&)> arm;
  };
  std::vector<Armed> armed;
  std::optional<uint8_t> answering;  // the opcode whose answer is being sent
  uint64_t faultGeneration = 0;      // scheduled actions of an older one are dropped
  bool denied = false;

  // The hub's thread: delayed reports and returns to the bus. Started on first use.
  mutable std::mutex timerMutex;
  std::condition_variable timerCv;
  std::priority_queue<Timed, std::vector<Timed>, std::greater<>> timed;
  uint64_t timedSeq = 0;
  // Due time of the last delayed report, the earliest moment the next one may go out.
  Clock::time_point lastReportDue{};
  bool stopping = false;
  int running = 0;  // actions taken off the queue and not finished yet
  std::thread thread;

  // ---- the hub's thread ----

  void Schedule(Clock::time_point due, std::function<void()> action) {
    std::lock_guard lock(timerMutex);
    // Once Shutdown has begun, nothing may be queued and no new thread may be started, since
    // nobody would join it.
    if (stopping) return;
    timed.push({due, timedSeq++, std::move(action)});
    // Done under `timerMutex`, so two callers cannot both start the thread. The new thread waits
    // in TimerLoop until this method releases the lock.
    if (!thread.joinable()) thread = std::thread([this] { TimerLoop(); });
    // The new action may be due before the one the thread is sleeping for, so the thread must look
    // at the top of the queue again.
    timerCv.notify_all();
  }

  // After each wake the loop starts over and reads the top anew, which covers spurious wakes,
  // earlier arrivals and the stop flag alike.
  void TimerLoop() {
    std::unique_lock lock(timerMutex);
    while (!stopping) {
      if (timed.empty()) {
        timerCv.wait(lock);
        continue;
      }
      // A copy: the queue may grow, and move its elements, while we wait.
      const Clock::time_point due = timed.top().due;
      if (Clock::now() < due) {
        timerCv.wait_until(lock, due);
        continue;
      }
      std::function<void()> action = timed.top().action;
      timed.pop();
      ++running;
      // The action may take `mutex` or schedule another action, which locks `timerMutex`; keeping
      // the lock here would deadlock.
      lock.unlock();
      action();
      lock.lock();
      --running;
    }
  }

  // Stops the thread first and leaves the bus second, so no timed action can plug the hub in again
  // afterwards. An action already running is finished, those still queued never run. Call it
  // without `mutex`, which the running action may need, and not from the hub's thread, which
  // cannot join itself.
  void Shutdown() {
    {
      std::lock_guard lock(timerMutex);
      stopping = true;
      timerCv.notify_all();
    }
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex);
    ++returnToken;
    RemoveLocked();
  }

  // ---- on the bus (all under `mutex`) ----

  void AttachLocked(bool newPath) {
    // Also covers a Reattach before the first Attach, when there is no bus yet.
    if (endpoint || !bus) return;
    // Fixed before the device exists because the handler captures it. A write that arrives before
    // `attachment` is updated below waits in OnWrite for `mutex`, and so finds the two equal.
    const uint32_t number = attachment + 1;
    DeviceSetup setup;
    setup.vendorId = device::TARGET_VID;
    setup.productId = device::TARGET_PID;
    setup.heldExclusively = held;
    setup.serial = serial;
    setup.accessDenied = denied;
    setup.location = location;
    // Left empty, the bus picks a new number.
    if (!newPath) setup.pathNumber = pathNumber;
    setup.recordWrites = false;  // the hub keeps its own record
    // A shared pointer here would form a cycle: the hub owns the device, the device its setup, and
    // the setup this handler.
    setup.onWrite = [weak = weak_from_this(), number](HandleId handle, const OutputBytes& bytes) {
      auto self = weak.lock();
      return self ? self->OnWrite(number, handle, bytes) : HidStatus::Gone;
    };
    endpoint = bus->Attach(std::move(setup));
    pathNumber = endpoint->pathNumber();
    location = endpoint->location();
    attachment = number;
    record.attached = true;
    ++record.attachments;
    changed.notify_all();
  }

  void RemoveLocked() {
    // Keeps `removals` a count of real departures: removing a hub that is already off the bus
    // changes nothing.
    if (!endpoint) return;
    endpoint->Remove();
    endpoint.reset();
    record.attached = false;
    ++record.removals;
    changed.notify_all();
  }

  // Leaves the bus now and comes back after `away`.
  void LeaveBusLocked(std::optional<std::chrono::milliseconds> away, bool newPath) {
    RemoveLocked();
    // Makes any return scheduled earlier stale, even when no new one follows. If this return holds
    // token 5 and Remove then raises the counter to 6, the action finds 5 != 6 and does nothing.
    const uint64_t token = ++returnToken;
    if (!away) return;
    // The plain `this` stays valid because the destructor joins the thread before it lets go of
    // the Impl.
    Schedule(Clock::now() + *away, [this, token, newPath] {
      std::lock_guard lock(mutex);
      if (token == returnToken) AttachLocked(newPath);
    });
  }

  // ---- reports out ----

  void DeliverLocked(const std::shared_ptr<SimDevice>& to, const InputBytes& report) {
    // A delayed report belongs to the plug-in it was sent on. If that device is gone by now the
    // report is dropped, unrecorded, even when the hub has come back.
    if (!to || !to->IsAttached()) return;
    if (recording) record.sent.push_back(report);
    to->SendInput(report);
    changed.notify_all();
  }

  void EmitLocked(const InputBytes& report) {
    if (reportDelay.count() == 0) {
      DeliverLocked(endpoint, report);
      return;
    }
    // Delivered in order: never before a report scheduled earlier.
    const Clock::time_point due = std::max(Clock::now() + reportDelay, lastReportDue);
    // With a delay of 50 ms a report sent at 0 is due at 50. If the delay is cut to 10 and another
    // is sent at 20, its 30 is raised to 50, and the order of scheduling breaks the tie.
    lastReportDue = due;
    // Captures the present device rather than reading `endpoint` later, when it may be another
    // plug-in's.
    Schedule(due, [this, to = endpoint, report] {
      std::lock_guard lock(mutex);
      DeliverLocked(to, report);
    });
  }

  // Whether the next report is one to lose; counts it either way.
  bool LoseLocked() {
    if (answering) {
      // Losses tied to an opcode come first and leave `loseSkip` and `loseCount` alone.
      auto lose = loseAnswers.find(*answering);
      if (lose != loseAnswers.end() && lose->second > 0) {
        --lose->second;
        return true;
      }
    }
    // With a skip of 1 and a count of 2, the first report goes out, the second and third are lost,
    // and the fourth goes out.
    if (loseSkip > 0) {
      --loseSkip;
      return false;
    }
    if (loseCount > 0) {
      --loseCount;
      return true;
    }
    return false;
  }

  // The order of the checks matters: a silent hub uses up none of the armed losses, and a lost
  // report takes its noise with it. The noise itself goes straight to EmitLocked, so it is not
  // counted as a report to lose.
  void SendLocked(const InputBytes& report) {
    if (silent) return;
    if (LoseLocked()) return;
    if (noise) EmitLocked(MakeReport(*noise, 1));
    EmitLocked(report);
  }

  // ---- device model ----

  // The hub's mode changed: it says so, or leaves the bus and comes back in the new mode.
  void ShowModeChangeLocked(uint8_t newMode) {
    // The model is already in the new mode here, so a hub that leaves the bus comes back in it
    // without further work.
    const ModeChange& how = newMode == kModeProgramming ? onEnter : onLeave;
    if (how.leavesBus) {
      LeaveBusLocked(how.away, how.newPath);
    } else {
      // Without this nobody would learn of the change: no reader asks for the mode by itself.
      SendLocked(model.ModeReport());
    }
  }

  // Whether the report (op, p1, p2; `block` for a block) is `step`'s; HubStep::Block is block
  // `stepBlock`.
  bool IsStep(HubStep step, uint32_t stepBlock, uint8_t op, uint8_t p1, uint8_t p2,
              std::optional<uint32_t> block) const {
    switch (step) {
      case HubStep::ModeQuery:
        return op == device::OP_GET_MODE;
      case HubStep::VersionQuery:
        return op == device::OP_GET_VERSION;
      case HubStep::VersionAfterProgramming:
        // Reads the model's flag as it is at the call: OnWrite asks for triggers before the model
        // receives the report, and for armed faults after.
        return op == device::OP_GET_VERSION && model.afterProgramming;
      case HubStep::EnterProgramming:
        return op == device::OP_SET_MODE && p1 == 1 && p2 == kModeProgramming;
      case HubStep::LeaveProgramming:
        return op == device::OP_SET_MODE && p1 == 1 && p2 == kModeNormal;
      case HubStep::Block:
        // An empty `block` equals no number, so a report that is not a block cannot match.
        return op == device::OP_WRITE_BLOCK && block == stepBlock;
      case HubStep::ResultQuery:
        return op == device::OP_GET_RESULT && p1 == 1 && p2 == 3;
    }
    return false;
  }

  // Runs on the writing thread under `mutex` from start to end, so a waiter sees a write with all
  // its immediate effects or not at all. Faults are tried in a fixed order: removal, block
  // failure, ignored command; the first that applies ends the write before the model sees it.
  HidStatus OnWrite(uint32_t from, HandleId handle, const OutputBytes& bytes) {
    std::lock_guard lock(mutex);
    // A write that raced with a removal, on a handle of an earlier plug-in.
    if (from != attachment || !endpoint) return HidStatus::Gone;

    HubReceived received{bytes, handle, true, from};
    // Called once on each path below, before any answer is sent or the hub leaves the bus.
    auto keep = [&](bool ok) {
      received.ok = ok;
      if (recording) record.received.push_back(received);
      changed.notify_all();
    };
    const std::optional<uint32_t> block = HubModel::BlockIndexOf(bytes);
    const uint8_t op = bytes[4], p1 = bytes[5], p2 = bytes[6];
    // Armed faults react only to reports with the magic; one without it still goes to the model.
    const bool magicOk =
        bytes[0] == 0x41 && bytes[1] == 0x4F && bytes[2] == 0x41 && bytes[3] == 0x33;
    for (auto it = triggers.begin(); magicOk && it != triggers.end(); ++it) {
      if (!IsStep(it->step, it->block, op, p1, p2, block)) continue;
      // Copied because the erase destroys the element. One report fires at most one trigger, so
      // two removals armed for the same step take two arrivals of it.
      const Trigger fired = *it;
      triggers.erase(it);
      keep(false);
      LeaveBusLocked(fired.returnAfter, fired.newPath);
      return HidStatus::Gone;
    }
    if (magicOk && block) {
      auto fail = failBlocks.find(*block);
      if (fail != failBlocks.end() && fail->second > 0) {
        // After FailBlockWrite(3, 2), two writes of block 3 end with Other and the third gets
        // through.
        --fail->second;
        keep(false);
        return HidStatus::Other;
      }
    }
    keep(true);
    if (auto ignore = ignoreCommands.find(op);
        magicOk && ignore != ignoreCommands.end() && ignore->second > 0) {
      // Returning here also skips the armed faults below: an ignored report was not answered, so
      // it arms nothing.
      --ignore->second;
      return HidStatus::Ok;
    }

    // Stays set until the mode change has been shown, so that LoseLocked counts an announcement as
    // the answer to the command that caused it.
    answering = op;
    const ReportEffect outcome = model.Receive(bytes);
    record.mode = model.mode;
    if (outcome.stored) ++record.blocksStored;
    if (outcome.resultAnswered) ++record.resultsAnswered;
    if (outcome.programmingCompleted) ++record.programmingsCompleted;
    for (const InputBytes& answer : outcome.answers) SendLocked(answer);
    if (outcome.modeChangedTo) ShowModeChangeLocked(*outcome.modeChangedTo);
    answering.reset();
    // Runs after the answers, so a loss armed here first hits a later report. Unlike triggers, all
    // entries that match this report fire.
    for (auto it = armed.begin(); magicOk && it != armed.end();) {
      if (IsStep(it->step, 0, op, p1, p2, block)) {
        // Moved out before the erase destroys the entry it lives in.
        const std::function<void(Impl&)> arm = std::move(it->arm);
        it = armed.erase(it);
        arm(*this);
      } else {
        ++it;
      }
    }
    return HidStatus::Ok;
  }
};

SimHub::SimHub() : impl_(std::make_shared<Impl>()) {}

SimHub::~SimHub() { impl_->Shutdown(); }

void SimHub::Attach(std::shared_ptr<SimBus> bus) {
  std::lock_guard lock(impl_->mutex);
  // Tested before `bus` is replaced, so an attached hub keeps the bus its device is on.
  if (impl_->endpoint) return;
  ++impl_->returnToken;
  impl_->bus = std::move(bus);
  impl_->AttachLocked(true);
}

void SimHub::Reattach(bool newPath) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->returnToken;
  impl_->AttachLocked(newPath);
}

void SimHub::Remove() {
  std::lock_guard lock(impl_->mutex);
  // Raised even when the hub is already off the bus, since that is when a return may be waiting.
  ++impl_->returnToken;
  impl_->RemoveLocked();
}

bool SimHub::IsAttached() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->endpoint != nullptr;
}

std::string SimHub::Path() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pathNumber ? "sim:" + std::to_string(*impl_->pathNumber) : std::string();
}

std::shared_ptr<SimDevice> SimHub::Endpoint() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->endpoint;
}

bool SimHub::WaitAttached(bool attached, std::chrono::milliseconds bound) const {
  return WaitUntil([attached](const HubRecord& r) { return r.attached == attached; }, bound);
}

// Sets both copies of the mode directly, without the model's Receive: no report goes out and the
// hub does not leave the bus.
void SimHub::SetMode(uint8_t mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->record.mode = mode;
  impl_->model.mode = mode;
  impl_->changed.notify_all();
}

uint8_t SimHub::Mode() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.mode;
}

void SimHub::SetVersion(HubVersion version) {
  std::lock_guard lock(impl_->mutex);
  impl_->model.version = version;
}

HubVersion SimHub::Version() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model.version;
}

void SimHub::SetNewVersion(HubVersion version) {
  std::lock_guard lock(impl_->mutex);
  impl_->model.newVersion = version;
}

void SimHub::SetExpectedImage(std::span<const uint8_t> image) {
  std::lock_guard lock(impl_->mutex);
  // Takes a copy, so the caller's image need not outlive the call.
  impl_->model.expected.emplace(image.begin(), image.end());
}

std::vector<uint8_t> SimHub::Flash() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model.flash;
}

bool SimHub::FlashHoldsExpectedImage() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model.FlashHoldsExpectedImage();
}

void SimHub::SetModeReportCode(uint8_t code) {
  std::lock_guard lock(impl_->mutex);
  impl_->model.modeCode = code;
}

void SimHub::SetModeChange(ModeChange onEnterAndLeave) {
  SetModeChange(onEnterAndLeave, onEnterAndLeave);
}

void SimHub::SetModeChange(ModeChange onEnter, ModeChange onLeave) {
  std::lock_guard lock(impl_->mutex);
  impl_->onEnter = onEnter;
  impl_->onLeave = onLeave;
}

void SimHub::FailBlockWrite(uint32_t k, uint32_t times) {
  std::lock_guard lock(impl_->mutex);
  // Replaces what was left for this block, while LoseAnswerTo and IgnoreCommand add to it; 0
  // disarms the failure.
  impl_->failBlocks[k] = times;
}

void SimHub::RemoveAt(HubStep step, uint32_t block,
                      std::optional<std::chrono::milliseconds> returnAfter, bool newPath) {
  std::lock_guard lock(impl_->mutex);
  impl_->triggers.push_back({step, block, returnAfter, newPath});
}

void SimHub::SetResultOverride(std::optional<uint8_t> value) {
  std::lock_guard lock(impl_->mutex);
  impl_->model.resultOverride = value;
}

void SimHub::SetReportDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->reportDelay = delay;
}

void SimHub::SetNoiseBeforeAnswers(std::optional<uint8_t> code) {
  std::lock_guard lock(impl_->mutex);
  impl_->noise = code;
}

void SimHub::SetSilent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = silent;
}

void SimHub::SetAccessDenied(bool denied) {
  std::lock_guard lock(impl_->mutex);
  // Stored for later plug-ins, where AttachLocked reads it, and passed on below to the device
  // attached now.
  impl_->denied = denied;
  if (impl_->endpoint) impl_->endpoint->SetAccessDenied(denied);
}

void SimHub::SetSerial(std::string serial) {
  std::lock_guard lock(impl_->mutex);
  impl_->serial = std::move(serial);
}

void SimHub::SetHeldExclusively(bool held) {
  std::lock_guard lock(impl_->mutex);
  impl_->held = held;
  if (impl_->endpoint) impl_->endpoint->SetHeldExclusively(held);
}

void SimHub::LoseReports(uint32_t skip, uint32_t count) {
  std::lock_guard lock(impl_->mutex);
  impl_->loseSkip = skip;
  impl_->loseCount = count;
}

void SimHub::LoseAnswerTo(uint8_t opcode, uint32_t times) {
  std::lock_guard lock(impl_->mutex);
  impl_->loseAnswers[opcode] += times;
}

void SimHub::IgnoreCommand(uint8_t opcode, uint32_t times) {
  std::lock_guard lock(impl_->mutex);
  impl_->ignoreCommands[opcode] += times;
}

void SimHub::LoseAnswerToAfter(HubStep step, uint8_t opcode, uint32_t times) {
  std::lock_guard lock(impl_->mutex);
  // The function runs inside OnWrite with `mutex` held, so it changes the map itself; calling
  // LoseAnswerTo there would lock the same mutex twice.
  impl_->armed.push_back({step, [opcode, times](Impl& hub) { hub.loseAnswers[opcode] += times; }});
}

void SimHub::Schedule(std::chrono::milliseconds after, std::function<void()> action) {
  uint64_t generation;
  {
    std::lock_guard lock(impl_->mutex);
    // An action scheduled in generation 2 does nothing if ClearFaults has made it 3 by the time it
    // is due. It stays in the queue until then, so HasPendingActions still counts it.
    generation = impl_->faultGeneration;
  }
  Impl* impl = impl_.get();
  impl_->Schedule(Clock::now() + after, [impl, generation, action = std::move(action)] {
    {
      std::lock_guard lock(impl->mutex);
      if (generation != impl->faultGeneration) return;
    }
    // Called with `mutex` released, which lets the action use the hub's own methods.
    action();
  });
}

void SimHub::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->failBlocks.clear();
  impl_->triggers.clear();
  impl_->model.resultOverride.reset();
  impl_->reportDelay = std::chrono::milliseconds(0);
  impl_->noise.reset();
  impl_->silent = false;
  impl_->held = false;
  impl_->denied = false;
  if (impl_->endpoint) {
    impl_->endpoint->SetHeldExclusively(false);
    impl_->endpoint->SetAccessDenied(false);
  }
  impl_->loseSkip = 0;
  impl_->loseCount = 0;
  impl_->loseAnswers.clear();
  impl_->armed.clear();
  impl_->ignoreCommands.clear();
  // Drops the scheduled actions only; `returnToken` is left alone, so a return to the bus still
  // takes place.
  ++impl_->faultGeneration;
}

bool SimHub::HasPendingActions() const {
  std::lock_guard lock(impl_->timerMutex);
  // Both are read under one lock: an action leaves the queue and enters `running` in a single
  // locked step, so it cannot be missed in between.
  return !impl_->timed.empty() || impl_->running > 0;
}

void SimHub::Inject(const InputBytes& report) {
  std::lock_guard lock(impl_->mutex);
  // Goes past SendLocked and EmitLocked, so silence, losses, noise and the report delay do not
  // apply.
  impl_->DeliverLocked(impl_->endpoint, report);
}

HubRecord SimHub::Record() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

void SimHub::ClearRecord() {
  std::lock_guard lock(impl_->mutex);
  impl_->record.received.clear();
  impl_->record.sent.clear();
}

void SimHub::SetRecording(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->recording = on;
}

bool SimHub::WaitUntil(const std::function<bool(const HubRecord&)>& pred,
                       std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is tested before the first wait, so a condition that already holds returns at
  // once, and once more when the time is up.
  return impl_->changed.wait_for(lock, bound, [&] { return pred(impl_->record); });
}

bool SimHub::WaitForReceived(std::size_t count, std::chrono::milliseconds bound) const {
  // Counts from the last ClearRecord, and cannot advance while recording is off.
  return WaitUntil([count](const HubRecord& r) { return r.received.size() >= count; }, bound);
}

}  // namespace qx::sim
