// Announcements that the HID bus changed: an interface arrived or went, or its permissions
// changed. A backend announces what its system tells it (udev or the kernel's uevents and an
// inotify watch of /dev on Linux, the device-interface notifications on Windows, attach and
// remove on the simulated bus); the engine's workers that wait for the hub wait for the next
// announcement instead of looking again at fixed intervals, and a look that found nothing is
// not repeated until something changed.
//
// Announcements may come too often (any change of a HID interface counts, not only the hub's),
// never too seldom while the watch is active: a watch that may have lost one (a full queue)
// announces that, and a watch that stops working says so, after which every wait is its bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/system/sync.hpp"

namespace qx::platform {

class BusChanges {
 public:
  BusChanges() = default;
  BusChanges(const BusChanges&) = delete;
  BusChanges& operator=(const BusChanges&) = delete;

  // How many changes have been announced so far. Read it before looking at the bus: a change
  // announced after that makes the count differ, whether the look saw the change or not.
  uint64_t Count() const { return count_.load(std::memory_order_acquire); }

  // Whether announcements come. While false nobody may count on them: a look that found
  // nothing says nothing about the next, and a wait for a change lasts its whole bound.
  bool Active() const { return active_.load(std::memory_order_acquire); }

  // Any thread. Blocks until Count() differs from `seen` (at once when it does already), at
  // most `bound`. True when it differs. Wakes on announcements only: no timer runs meanwhile.
  bool WaitPast(uint64_t seen, std::chrono::microseconds bound);

  // The backend's side; any thread, never blocks for long.
  // Something changed, or may have.
  void Announce();
  // Announcements come from now on (true), or have stopped (false). Either way it counts as a
  // change, so that a worker waiting on a watch that just broke looks again at once.
  void SetActive(bool active);

 private:
  Mutex mutex_;
  CondVar cv_;
  std::atomic<uint64_t> count_{0};
  std::atomic<bool> active_{false};
};

}  // namespace qx::platform
