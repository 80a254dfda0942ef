// The portable parts of the sleep inhibitors: the shares of one inhibitor, and the thread that
// asks a system whose asking blocks.
#include "platform/system/power.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace qx::platform {

struct SharedSleepInhibitor::State {
  std::mutex mutex;
  std::shared_ptr<SleepInhibitor> system;
  int holding = 0;

  // Passes on only the steps between none and one: two shares holding and then releasing count 1,
  // 2, 1, 0, which makes one Hold and one Release. Calling the system under the mutex keeps its
  // calls in the order of the counts.
  void Change(int by) {
    std::lock_guard lock(mutex);
    const bool wasHeld = holding > 0;
    holding += by;
    if (holding > 0 && !wasHeld) system->Hold();
    if (holding == 0 && wasHeld) system->Release();
  }
};

class SharedSleepInhibitor::Holder final : public SleepInhibitor {
 public:
  explicit Holder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // A share dropped while held must give its count back, or the system would stay held.
  ~Holder() override { Release(); }

  void Hold() override {
    std::lock_guard lock(mutex_);
    if (held_) return;
    held_ = true;
    // Locks nest holder first, then state; the state never calls a holder, so they cannot
    // deadlock.
    state_->Change(+1);
  }
  void Release() override {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    held_ = false;
    state_->Change(-1);
  }

 private:
  std::shared_ptr<State> state_;
  std::mutex mutex_;
  bool held_ = false;
};

SharedSleepInhibitor::SharedSleepInhibitor(std::shared_ptr<SleepInhibitor> system)
    : state_(std::make_shared<State>()) {
  // Never null, so Change can call it unchecked.
  state_->system = system ? std::move(system) : std::make_shared<NoSleepInhibitor>();
}

std::shared_ptr<SleepInhibitor> SharedSleepInhibitor::Share() {
  return std::make_shared<Holder>(state_);
}

namespace {

class BackgroundSleepInhibitor final : public SleepInhibitor {
 public:
  BackgroundSleepInhibitor(std::function<std::shared_ptr<void>()> take,
                           std::function<void()> cancel)
      : cancel_(std::move(cancel)) {
    // Started once the other members are initialised, since Work uses them at once.
    thread_ = std::thread([this, take = std::move(take)] { Work(take); });
  }
  ~BackgroundSleepInhibitor() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    if (cancel_) cancel_();
    thread_.join();
  }

  void Hold() override {
    std::lock_guard lock(mutex_);
    if (wanted_) return;
    wanted_ = true;
    // Tells a new Hold from a refused one: after Hold, refusal, Release and Hold, holds_ is 2 and
    // asked still 1, so the system is asked again.
    ++holds_;
    changed_.notify_all();
  }
  void Release() override {
    std::lock_guard lock(mutex_);
    if (!wanted_) return;
    wanted_ = false;
    changed_.notify_all();
  }

 private:
  void Work(const std::function<std::shared_ptr<void>()>& take) {
    std::shared_ptr<void> held;
    uint64_t asked = 0;  // the Hold last asked for: a refusal is not asked again until the next
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return ending_ || (wanted_ && !held && asked != holds_) || (!wanted_ && held);
      });
      if (ending_) break;
      if (!wanted_) {
        held.reset();
        continue;
      }
      // Noted before unlocking: a Release and Hold during take raise holds_ past it, so a null
      // answer is followed by another try.
      asked = holds_;
      lock.unlock();
      std::shared_ptr<void> got = take();
      lock.lock();
      // Released while the system was asked: the next round lets go at once.
      held = std::move(got);
    }
    lock.unlock();
    // Dropped on the thread that ran take, which matters where the hold belongs to a thread, as
    // SetThreadExecutionState's does.
    held.reset();
  }

  std::function<void()> cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  uint64_t holds_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<SleepInhibitor> MakeBackgroundSleepInhibitor(
    std::function<std::shared_ptr<void>()> take, std::function<void()> cancel) {
  return std::make_shared<BackgroundSleepInhibitor>(std::move(take), std::move(cancel));
}

}  // namespace qx::platform
