// Stand-ins for the system's sleep inhibitor and taskbar button. They record what the engine
// asked for, and what the dialog showed at that moment, for a test to check once it settled.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/context.hpp"
#include "platform/system/power.hpp"
#include "platform/system/taskbar.hpp"

namespace qx::test {

// The view shown when a call came, for the record.
using ViewProbe = std::function<engine::StatusView()>;

class FakeSleepInhibitor final : public platform::SleepInhibitor {
 public:
  struct Call {
    bool hold;                // Hold, else Release
    engine::StatusView seen;  // what was shown as it came
  };

  void Hold() override { Add(true); }
  void Release() override { Add(false); }

  void SetProbe(ViewProbe probe) {
    std::lock_guard lock(mutex_);
    probe_ = std::move(probe);
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Held as the system would see it: the last call was a Hold.
  bool Held() {
    std::lock_guard lock(mutex_);
    return !calls_.empty() && calls_.back().hold;
  }
  int Holds() { return Count(true); }
  // Calls that came from more than one thread (they must all come from the UI thread).
  bool FromOneThread() {
    std::lock_guard lock(mutex_);
    return oneThread_;
  }

 private:
  void Add(bool hold) {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) thread_ = std::this_thread::get_id();
    if (thread_ != std::this_thread::get_id()) oneThread_ = false;
    calls_.push_back({hold, probe_ ? probe_() : engine::StatusView::None});
  }
  int Count(bool hold) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Call& call : calls_) n += call.hold == hold;
    return n;
  }

  std::mutex mutex_;
  ViewProbe probe_;
  std::vector<Call> calls_;
  std::thread::id thread_;
  bool oneThread_ = true;
};

class FakeTaskbar final : public platform::TaskbarProgress {
 public:
  struct Shown {
    platform::TaskbarState state;
    int percent;
  };

  void Show(platform::TaskbarState state, int percent) override {
    std::lock_guard lock(mutex_);
    if (ended_) afterEnd_ = true;
    shown_.push_back({state, percent});
  }
  void End() override {
    std::lock_guard lock(mutex_);
    ++ends_;
    ended_ = true;
  }

  std::vector<Shown> Sequence() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  platform::TaskbarState Last() {
    std::lock_guard lock(mutex_);
    return shown_.empty() ? platform::TaskbarState::None : shown_.back().state;
  }
  int Ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  bool ShownAfterEnd() {
    std::lock_guard lock(mutex_);
    return afterEnd_;
  }

 private:
  std::mutex mutex_;
  std::vector<Shown> shown_;
  int ends_ = 0;
  bool ended_ = false;
  bool afterEnd_ = false;
};

}  // namespace qx::test
