#include "platform/system/thread.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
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

namespace {

// Threads whose procedure has returned wait here for the next one instead of ending. While the
// hub is away the engine starts a dozen workers a second, each a short pass; a thread made anew
// for each costs more than the pass itself on some systems (milliseconds of processor time per
// thread under wine). A parked thread waits on a condition alone: no timer wakes it.
struct ParkedThreads {
  Mutex mutex;
  CondVar cv;
  // Procedures handed to parked threads and not taken yet; never more than were parked.
  std::deque<std::function<void()>> handedOver;
  // Parked threads that no procedure has been handed to yet.
  int idle = 0;
};

// More parked threads than the engine ever runs side by side would only hold memory.
constexpr int kMaxParked = 8;

// Made once and never destroyed: parked threads still wait on it while the process ends.
ParkedThreads& Parked() {
  static ParkedThreads* const parked = new ParkedThreads;
  return *parked;
}

void RunWorkers(std::function<void()> proc) {
  ParkedThreads& parked = Parked();
  for (;;) {
    proc();
    // What the procedure held (the engine, a handle) goes now, not when the next one comes.
    proc = nullptr;
    std::unique_lock lock(parked.mutex);
    if (parked.idle >= kMaxParked) return;
    ++parked.idle;
    parked.cv.wait(lock, [&parked] { return !parked.handedOver.empty(); });
    proc = std::move(parked.handedOver.front());
    parked.handedOver.pop_front();
  }
}

}  // namespace

void StartWorker(std::function<void()> proc) {
  ParkedThreads& parked = Parked();
  {
    std::lock_guard lock(parked.mutex);
    if (parked.idle > 0) {
      // One parked thread is spoken for: it, or another parked one, runs the procedure at once.
      --parked.idle;
      parked.handedOver.push_back(std::move(proc));
      parked.cv.notify_one();
      return;
    }
  }
  try {
    std::thread(RunWorkers, std::move(proc)).detach();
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
  SleepFor(std::chrono::microseconds(micros));
}

#ifndef _WIN32
void SleepFor(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }
#endif

void SetPauseScale(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return;
  g_pauseScale.store((uint64_t{numerator} << 32) | denominator, std::memory_order_relaxed);
}

}  // namespace qx::platform
