// The lock and the condition that the engine's workers hand off with.
//
// On Linux these are the C++ library's own. On Windows the library's mutex and condition
// variable are built on semaphores: every wait and every wake-up is a kernel object operation,
// and under wine a round trip to its server. The system's slim reader/writer lock and condition
// variable wait on an address instead, which costs nothing while nobody waits, so the Windows
// build uses those.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qx::platform {

#ifdef _WIN32

// An exclusive lock (BasicLockable, for std::lock_guard and std::unique_lock).
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  friend class CondVar;
  void* lock_ = nullptr;  // an SRWLOCK: one pointer, null when unlocked
};

// A condition variable over Mutex, with the parts of std::condition_variable that we use.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one();
  void notify_all();

  // May return without a notification, like its library counterpart.
  void wait(std::unique_lock<Mutex>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  // False when `bound` passed with `ready` still false.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> bound,
                Predicate ready) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) return ready();
      WaitAtMost(lock, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    return true;
  }

 private:
  void WaitAtMost(std::unique_lock<Mutex>& lock, std::chrono::milliseconds bound);

  void* cv_ = nullptr;  // a CONDITION_VARIABLE: one pointer, null when nobody waits
};

#else

using Mutex = std::mutex;
using CondVar = std::condition_variable;

#endif

// Sleeps for `duration` on this thread, at least; on Windows in whole milliseconds, rounded up.
void SleepFor(std::chrono::microseconds duration);

}  // namespace qx::platform
