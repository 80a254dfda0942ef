// One writer per hub, across programs and users: a lock named by the hub's USB location (or,
// where the bus cannot tell it, by its path), taken before anything that changes the hub's mode
// or flash is sent and held until the update has ended. The system drops it when its holder
// dies, so a crashed or killed updater never keeps a hub locked.
//
// Every program of every user on the machine meets the same lock for one name: there is one
// place for it, with no fallback that could give two programs two locks. Where the lock cannot
// be made at all, Take says so with the reason and nothing may be sent (it never counts as held).
//
// Backends: hub_lock_linux.cpp (a bound Unix socket in the abstract namespace),
// hub_lock_win32.cpp (a named kernel object in the global namespace), and the in-process table
// below.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qx::platform {

// Take's answer.
struct HubLockTake {
  enum class Status {
    Held,         // `held` is the lock; it is let go when the last reference to it goes
    Busy,         // another holder (another program, or another engine of this one) has it
    Unavailable,  // the system gave no lock at all; `reason` says why, for the user
  };
  Status status = Status::Unavailable;
  std::shared_ptr<void> held;
  std::string reason;
};

class HubLocks {
 public:
  virtual ~HubLocks() = default;
  // Takes the lock of the hub named `hubName` if nobody holds it. Does not wait.
  virtual HubLockTake Take(const std::string& hubName) = 0;
  // Whether someone holds the lock now. Never takes it, not even for a moment, so asking never
  // turns another program away.
  virtual bool IsTaken(const std::string& hubName) = 0;
  // The names of every hub whose lock someone holds now, as far as the system can list them
  // (empty where it cannot): a hub that is off the bus while another program updates it (it
  // re-enumerates on each mode change) is still told as busy. Never takes a lock.
  virtual std::vector<std::string> HeldNames() = 0;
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
// The name HubLockFileName made; "" when `fileName` is not one it makes.
std::string HubNameOfLockFileName(const std::string& fileName);
// HubLockFileName's, or where that is longer than `maxLength` (a long path of a hub whose
// location is unknown) '#' and a digest of `hubName` ('#' never occurs in the escaped names).
std::string HubLockShortName(const std::string& hubName, std::size_t maxLength);

}  // namespace qx::platform
