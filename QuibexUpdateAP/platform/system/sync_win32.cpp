#include <algorithm>

#include "platform/system/sync.hpp"
#include "platform/system/win32.hpp"

namespace qx::platform {

static_assert(sizeof(void*) == sizeof(SRWLOCK) && sizeof(void*) == sizeof(CONDITION_VARIABLE),
              "both are one pointer, initially null");

namespace {

PSRWLOCK AsLock(void*& lock) { return reinterpret_cast<PSRWLOCK>(&lock); }
PCONDITION_VARIABLE AsCondition(void*& cv) { return reinterpret_cast<PCONDITION_VARIABLE>(&cv); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(AsLock(lock_)); }

void Mutex::unlock() { ReleaseSRWLockExclusive(AsLock(lock_)); }

void CondVar::notify_one() { WakeConditionVariable(AsCondition(cv_)); }

void CondVar::notify_all() { WakeAllConditionVariable(AsCondition(cv_)); }

void CondVar::wait(std::unique_lock<Mutex>& lock) {
  SleepConditionVariableSRW(AsCondition(cv_), AsLock(lock.mutex()->lock_), INFINITE, 0);
}

void CondVar::WaitAtMost(std::unique_lock<Mutex>& lock, std::chrono::milliseconds bound) {
  // Below INFINITE, which would wait for good.
  const auto ms = static_cast<DWORD>(std::clamp<int64_t>(bound.count(), 0, INFINITE - 1));
  SleepConditionVariableSRW(AsCondition(cv_), AsLock(lock.mutex()->lock_), ms, 0);
}

void SleepFor(std::chrono::microseconds duration) {
  // Sleep itself waits on a timer object; a condition that nobody wakes times out on the
  // waiting thread's own address instead.
  Mutex mutex;
  CondVar never;
  std::unique_lock lock(mutex);
  never.wait_for(lock, duration, [] { return false; });
}

}  // namespace qx::platform
