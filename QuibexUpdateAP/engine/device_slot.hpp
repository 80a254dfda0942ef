// One device handle slot of the shared record.
#pragma once

#include <mutex>

#include "platform/hid/hid.hpp"

namespace qx::engine {

// A device handle slot. Every load and store is indivisible; emptying a slot only drops its
// reference, so a read already pending on the handle goes on, and the handle is closed when
// the last holder lets go. The slot's own short lock only makes copying the shared pointer
// indivisible (GCC 12's std::atomic<std::shared_ptr> ends a load with a relaxed unlock, a race
// on paper and under ThreadSanitizer); no caller ever holds it.
class DeviceSlot {
 public:
  platform::HidHandle load() const {
    std::lock_guard lock(mutex_);
    return handle_;
  }
  void store(platform::HidHandle handle) {
    {
      std::lock_guard lock(mutex_);
      handle_.swap(handle);
    }
    // The forgotten handle is let go here, outside the lock: it may be the last reference,
    // whose destructor closes the operating system's handle.
  }
  // Stores `handle` only while the slot is empty: when another thread filled it meanwhile,
  // that handle stays and this one is let go. Returns the handle the slot holds then.
  platform::HidHandle store_if_empty(platform::HidHandle handle) {
    std::lock_guard lock(mutex_);
    if (!handle_) handle_.swap(handle);
    // A handle not stored is let go with the parameter, after the lock is released.
    return handle_;
  }
  // Empties the slot only while it still holds `handle`: a worker that ends forgets the handle
  // it read, never one that the dispatcher opened meanwhile for the next worker.
  void clear_if(const platform::HidHandle& handle) {
    platform::HidHandle forgotten;
    {
      std::lock_guard lock(mutex_);
      if (handle && handle_ == handle) handle_.swap(forgotten);
    }
  }
  DeviceSlot& operator=(platform::HidHandle handle) {
    store(std::move(handle));
    return *this;
  }

 private:
  mutable std::mutex mutex_;
  platform::HidHandle handle_;
};

}  // namespace qx::engine
