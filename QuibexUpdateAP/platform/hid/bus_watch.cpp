#include "platform/hid/bus_watch.hpp"

#include <mutex>

namespace qx::platform {

bool BusChanges::WaitPast(uint64_t seen, std::chrono::microseconds bound) {
  std::unique_lock lock(mutex_);
  // count_ changes only under the lock, and every change notifies: no announcement is missed.
  return cv_.wait_for(lock, bound, [&] { return count_.load(std::memory_order_acquire) != seen; });
}

void BusChanges::Announce() {
  {
    std::lock_guard lock(mutex_);
    count_.fetch_add(1, std::memory_order_acq_rel);
  }
  cv_.notify_all();
}

void BusChanges::SetActive(bool active) {
  {
    std::lock_guard lock(mutex_);
    active_.store(active, std::memory_order_release);
    count_.fetch_add(1, std::memory_order_acq_rel);
  }
  cv_.notify_all();
}

}  // namespace qx::platform
