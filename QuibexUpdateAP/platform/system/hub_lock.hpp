// One writer per hub, across programs: a lock named by the hub's USB location (or, where the bus
// cannot tell it, by its path), taken before anything is written to the hub and held until the
// update has ended. The system drops it when its holder dies, so a crashed or killed updater
// never keeps a hub locked.
//
// Backends: hub_lock_linux.cpp (an open-file-description lock on a file in /run/lock),
// hub_lock_win32.cpp (a named kernel object), and the in-process table below.
#pragma once

#include <memory>
#include <string>

namespace qx::platform {

class HubLocks {
 public:
  virtual ~HubLocks() = default;
  // Takes the lock of the hub named `hubName` if nobody holds it. Does not wait. Returns the
  // held lock, which is let go when the last reference to it goes; null when another holder
  // (another program, or another engine of this one) has it. Where the system offers no place
  // for a lock at all, returns a lock that holds nothing: the update goes on unguarded rather
  // than never.
  virtual std::shared_ptr<void> TryTake(const std::string& hubName) = 0;
  // Whether someone holds the lock now. Never takes it, not even for a moment, so asking never
  // turns another program away.
  virtual bool IsTaken(const std::string& hubName) = 0;
};

// The locks of this process only: the simulated hubs, the demo and the tests, where every hub
// lives inside one process and parallel runs must not see one another's.
std::shared_ptr<HubLocks> MakeProcessHubLocks();

// The system's locks, seen by every program of every user. Exists in the Linux and the Windows
// builds.
std::shared_ptr<HubLocks> MakeSystemHubLocks();

// `hubName` as a file or object name: letters, digits, '-', '.' and '_' stay, every other byte
// becomes '%' and two hex digits, so two names never map to one.
std::string HubLockFileName(const std::string& hubName);

}  // namespace qx::platform
