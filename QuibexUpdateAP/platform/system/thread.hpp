// Threads, start events and pauses for the engine's workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/system/sync.hpp"

namespace qx::platform {

// An auto-reset event with the semantics the engine relies on: a signal releases exactly one
// waiter; a signal given while nobody waits stays set until the next wait, which returns at
// once and clears it; a second signal before any wait is lost. Created not signalled.
class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set();
  void Reset();
  // Blocks without a time limit until the event is signalled, then clears it.
  void Wait();
  // Like Wait, but gives up after `bound`. True when released. For tests and benchmarks.
  bool WaitFor(std::chrono::milliseconds bound);
  // Whether a signal is pending. For tests.
  bool IsSet();
  // How many threads are blocked in Wait or WaitFor and not released yet. For tests.
  int WaitingThreads();

 private:
  Mutex mutex_;
  CondVar cv_;
  bool signalled_ = false;
  // Threads blocked in a wait that no signal has released yet, and releases handed out that
  // their threads have not taken yet. A signal given while someone waits becomes a release at
  // once, as on Windows, so two quick signals release two waiters, never the same one twice.
  int waiting_ = 0;
  int releases_ = 0;
};

// Runs `proc` at once on a thread of its own: one whose earlier procedure has returned and that
// waits, parked, for the next (a few are kept), or a new detached one. Nothing keeps, joins or
// counts it; the process may end while it is blocked anywhere. A failure to create the thread is
// not reported.
void StartWorker(std::function<void()> proc);

// Every fixed pause of the engine goes through here. The program never scales it; tests and
// the benchmarks may, so that a whole update takes a fraction of its real time.
void Pause(uint32_t ms);

// `ms` on the same scaled clock as Pause: for the engine's bounds on waiting for the device,
// so that tests reach them in a fraction of their real time.
std::chrono::microseconds Scaled(uint32_t ms);

// Scales every later Pause to ms * numerator / denominator milliseconds (microsecond
// resolution). SetPauseScale(1, 1) restores real time.
void SetPauseScale(uint32_t numerator, uint32_t denominator);

}  // namespace qx::platform
