#include "platform/thread.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace qx::platform {

void AutoResetEvent::Set() {
  std::lock_guard lock(mutex_);
  if (waiting_ > 0) {
    // Hand the signal to a thread that waits now; the event itself stays clear.
    --waiting_;
    ++releases_;
    cv_.notify_all();
  } else {
    signalled_ = true;
  }
}

void AutoResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

void AutoResetEvent::Wait() {
  std::unique_lock lock(mutex_);
  if (signalled_) {
    signalled_ = false;
    return;
  }
  ++waiting_;
  // releases_ changes only under the mutex, and every increase notifies: no wake-up is lost.
  cv_.wait(lock, [this] { return releases_ > 0; });
  --releases_;
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  if (signalled_) {
    signalled_ = false;
    return true;
  }
  ++waiting_;
  if (!cv_.wait_for(lock, bound, [this] { return releases_ > 0; })) {
    // Every blocked thread is counted either in waiting_ or by a release not yet taken; with
    // no release outstanding this thread is still one of waiting_ and leaves unreleased.
    --waiting_;
    return false;
  }
  --releases_;
  return true;
}

bool AutoResetEvent::IsSet() {
  std::lock_guard lock(mutex_);
  return signalled_;
}

int AutoResetEvent::WaitingThreads() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void StartWorker(std::function<void()> proc) {
  try {
    std::thread(std::move(proc)).detach();
  } catch (...) {
    // The thread could not be made; the caller carries on as if it ran.
  }
}

namespace {

// Numerator in the high half, denominator in the low half, so that a Pause never sees half of
// a new scale. Constant-initialised and trivially destructible: workers may still be pausing
// while the process runs its static destructors.
std::atomic<uint64_t> g_pauseScale{(uint64_t{1} << 32) | 1};

}  // namespace

std::chrono::microseconds Scaled(uint32_t ms) {
  const uint64_t scale = g_pauseScale.load(std::memory_order_relaxed);
  const double numerator = static_cast<double>(scale >> 32);
  const double denominator = static_cast<double>(scale & 0xFFFFFFFFu);
  // In double: ms * 1000 * numerator can pass 2^64. Capped far beyond any real pause.
  return std::chrono::microseconds(
      static_cast<int64_t>(std::min(ms * 1000.0 * numerator / denominator, 1e15)));
}

void Pause(uint32_t ms) {
  const int64_t micros = Scaled(ms).count();
  if (micros <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

void SetPauseScale(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return;
  g_pauseScale.store((uint64_t{numerator} << 32) | denominator, std::memory_order_relaxed);
}

}  // namespace qx::platform
