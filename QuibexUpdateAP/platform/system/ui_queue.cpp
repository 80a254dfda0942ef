#include "platform/system/ui_queue.hpp"

#include <mutex>
#include <utility>

namespace qx::platform {

bool UiQueue::Begin() {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::NotStarted) return false;
  phase_ = Phase::Initializing;
  uiThread_.store(std::this_thread::get_id());
  return true;
}

bool UiQueue::FinishStartUp() {
  uint64_t wake = 0;
  bool endLoop = false;
  bool running = false;
  int result = 0;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Initializing) {
      running = true;
      phase_ = Phase::Running;
      // What start-up posted, and what workers queued meanwhile, asked for no wake-up yet.
      if (HasQueued()) wake = ArmWakeUp();
    } else if (phase_ == Phase::Ended && !loopEnded_) {
      // Ended from another thread while start-up ran.
      loopEnded_ = true;
      endLoop = true;
      result = result_;
    }
  }
  if (endLoop) owner_.EndLoop(result);
  if (wake != 0) Wake(wake);
  return running;
}

int UiQueue::EndRun() {
  std::lock_guard lock(mutex_);
  // However the run went (the dialog never made, or ended by the system), nothing waits any
  // longer.
  if (phase_ != Phase::Ended) {
    phase_ = Phase::Ended;
    DropQueued();
  }
  loopEnded_ = true;
  uiThread_.store(std::thread::id());
  return result_;
}

void UiQueue::End(int result, const std::function<void()>& closed) {
  bool endLoop = false;
  uint64_t wake = 0;
  {
    std::lock_guard lock(mutex_);
    if (!AcceptsWork()) return;
    const bool wasRunning = phase_ == Phase::Running;
    phase_ = Phase::Ended;
    result_ = result;
    DropQueued();
    if (IsUiThread()) {
      loopEnded_ = true;
      endLoop = true;
    } else if (wasRunning) {
      // Only the UI thread may end its loop. During start-up FinishStartUp sees to it.
      wake = ArmWakeUp();
    }
  }
  if (closed) closed();
  if (endLoop) owner_.EndLoop(result);
  if (wake != 0) Wake(wake);
}

bool UiQueue::Post(Posted posted) {
  uint64_t wake = 0;
  {
    std::lock_guard lock(mutex_);
    if (!AcceptsWork()) return false;
    posts_.push_back({std::move(posted), nextSeq_++});
    // Before start-up is over nothing asks for the UI thread: FinishStartUp does, once.
    if (phase_ == Phase::Running) wake = ArmWakeUp();
  }
  if (wake != 0) Wake(wake);
  return true;
}

void UiQueue::Run(const std::function<void()>& fn) {
  if (IsUiThread()) {
    {
      std::lock_guard lock(mutex_);
      if (!AcceptsWork()) return;
    }
    fn();
    return;
  }
  std::unique_lock lock(mutex_);
  if (!AcceptsWork()) return;
  PendingCall call{&fn, nextSeq_++};
  calls_.push_back(&call);
  if (const uint64_t wake = phase_ == Phase::Running ? ArmWakeUp() : 0; wake != 0) {
    lock.unlock();
    Wake(wake);
    lock.lock();
  }
  callDone_.wait(lock, [&call] { return call.done || call.abandoned; });
}

void UiQueue::Drain() {
  std::unique_lock lock(mutex_);
  // The wake-up has come: whatever is queued from now on asks for another one.
  wakePending_ = false;
  if (phase_ == Phase::Running && callRunning_) return;  // the running drain goes on after it
  if (phase_ == Phase::Running) {
    const uint64_t limit = nextSeq_;
    // Calls that come while this drain runs go ahead of the posts it began with, as a sent
    // message goes ahead of posted ones; but no more of them than the drain began with, so
    // that workers calling in turn cannot keep the UI thread from its own loop.
    size_t lateCalls = calls_.size() + posts_.size();
    while (phase_ == Phase::Running) {
      const bool oldPost = !posts_.empty() && posts_.front().seq < limit;
      const bool oldCall = !calls_.empty() && calls_.front()->seq < limit;
      if (oldCall || (!calls_.empty() && oldPost && lateCalls > 0)) {
        if (!oldCall) --lateCalls;
        PendingCall* call = calls_.front();
        calls_.pop_front();
        callRunning_ = true;
        lock.unlock();
        (*call->fn)();
        lock.lock();
        callRunning_ = false;
        call->done = true;
        ++roundTrips_;
        callDone_.notify_all();
      } else if (oldPost) {
        const Posted posted = std::move(posts_.front().posted);
        posts_.pop_front();
        // A message box may run a loop of its own until it is closed (Windows does): what
        // waits behind it must get a wake-up now, or it would wait for the box.
        const uint64_t wake =
            posted.kind == Posted::Kind::MessageBox && HasQueued() ? ArmWakeUp() : 0;
        lock.unlock();
        if (wake != 0) Wake(wake);
        owner_.Deliver(posted);
        lock.lock();
      } else {
        break;
      }
    }
  }
  bool endLoop = false;
  uint64_t wake = 0;
  const int result = result_;
  if (phase_ == Phase::Ended && !loopEnded_) {
    // Ended from another thread: only the UI thread may end its loop.
    loopEnded_ = true;
    endLoop = true;
  } else if (phase_ == Phase::Running && HasQueued()) {
    wake = ArmWakeUp();
  }
  lock.unlock();
  if (endLoop) owner_.EndLoop(result);
  if (wake != 0) Wake(wake);
}

void UiQueue::Wake(uint64_t ticket) {
  while (!owner_.WakeUiThread()) {
    std::lock_guard lock(mutex_);
    // A drain has begun since this wake-up was armed (and cleared the flag, perhaps for a later
    // wake-up that is not ours to withdraw): what was queued before it is in hand.
    if (!wakePending_ || wakeUps_ != ticket) return;
    wakePending_ = false;
    // Nothing counted on it: the next item asks again.
    if (!wakeCounted_ || (phase_ == Phase::Ended && loopEnded_)) return;
    // An item (or a cross-thread End) came while this wake-up was being sent, saw it on its way
    // and asked for none of its own; withdrawn now, it would leave that item queued with no
    // wake-up coming. Ask again on its behalf, once for everything that counted on it.
    ticket = ArmWakeUp();
  }
}

uint64_t UiQueue::ArmWakeUp() {
  if (wakePending_) {
    wakeCounted_ = true;
    return 0;
  }
  wakePending_ = true;
  wakeCounted_ = false;
  return ++wakeUps_;
}

void UiQueue::DropQueued() {
  posts_.clear();
  // A call that the UI thread is running now is not in the queue; its worker waits until it has
  // run. The ones still queued never will.
  for (PendingCall* call : calls_) call->abandoned = true;
  calls_.clear();
  callDone_.notify_all();
}

UiQueue::Phase UiQueue::CurrentPhase() {
  std::lock_guard lock(mutex_);
  return phase_;
}

bool UiQueue::IsRunning() {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Running;
}

bool UiQueue::IsOpen() {
  std::lock_guard lock(mutex_);
  return AcceptsWork();
}

size_t UiQueue::QueuedCalls() {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

size_t UiQueue::QueuedPosts() {
  std::lock_guard lock(mutex_);
  return posts_.size();
}

uint64_t UiQueue::RoundTrips() {
  std::lock_guard lock(mutex_);
  return roundTrips_;
}

uint64_t UiQueue::WakeUpCount() {
  std::lock_guard lock(mutex_);
  return wakeUps_;
}

}  // namespace qx::platform
