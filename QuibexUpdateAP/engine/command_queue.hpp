// The device commands on their way from the UI thread to the device.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace qx::engine {

// The device commands the UI thread has taken, in that order, for one sender worker at a time:
// the UI thread never waits on the device (a write may take seconds on a hub that stops taking
// reports), and the hub still gets every command in the order the commands were posted.
class CommandQueue {
 public:
  // Queues a selector. True when no sender is at work: the caller starts one.
  bool Push(uint32_t selector) {
    std::lock_guard lock(mutex_);
    queue_.push_back(selector);
    if (sending_) return false;
    sending_ = true;
    return true;
  }
  // The next selector for the sender. None when the queue is empty: the sender then ends, and
  // the next Push starts another.
  std::optional<uint32_t> Next() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      sending_ = false;
      return std::nullopt;
    }
    const uint32_t selector = queue_.front();
    queue_.pop_front();
    return selector;
  }
  // Nothing queued and every command taken has been sent. For tests.
  bool Idle() const {
    std::lock_guard lock(mutex_);
    return !sending_ && queue_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<uint32_t> queue_;
  bool sending_ = false;
};

}  // namespace qx::engine
