// One writer per hub: the lock that an Update request takes before anything goes to the hub,
// held until the update has ended (Success, Failed or Invalid shown, or the dialog's end). No
// command that changes the hub's mode or flash is sent without it (MaySend).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hid/hid.hpp"
#include "platform/system/hub_lock.hpp"

namespace qx::engine {

enum class StatusView;

class WriterLock {
 public:
  // What an Update click found.
  enum class Outcome {
    Held,         // the lock is held (or nothing is locked): the request may go ahead
    Busy,         // another program holds it: Blocked until Free
    NotListed,    // no hub is listed (it may be re-enumerating): the click waits, Blocked, until
                  // the hub is listed again (HubListed) or the wait ends (EndWait)
    Unavailable,  // the system gives no lock: nothing may be sent (UnavailableReason)
  };

  // Without `locks` nothing is ever locked (most tests).
  explicit WriterLock(std::shared_ptr<platform::HubLocks> locks);

  // The name of the hub's lock when no hub is listed: the USB location that the engine's bus is
  // restricted to (the command line's engines, one per port). The dialog's engine, which talks
  // to whichever hub is attached, has none, and falls back on the hub it saw last.
  void SetPlace(std::string location);

  // UI thread, on an Update click: takes the lock of the hub the engine talks to, the first hub
  // on `bus`, as discovery picks it. A hub that is not listed is told as Busy when a lock is held
  // for its place (or, with no place known, for any hub), otherwise as NotListed.
  Outcome Take(platform::HidBus& bus);
  // Unavailable's reason, for the user.
  std::string UnavailableReason();
  // UI thread: the shown view became `view`. An end of the update lets the lock go.
  void OnViewShown(StatusView view);
  // UI thread, when the dialog ends: lets the lock go for good.
  void OnDialogEnd();

  // Any thread: the lock is held now, or nothing is locked. A command that changes the hub's
  // mode (the enter-programming command) or its flash (a block) is sent only while it is.
  bool MaySend();

  // Any thread: a click found the hub taken (and nobody has seen it free since), or waits for the
  // hub to be listed. Update is not offered meanwhile.
  bool Blocked() const { return busy_.load() || waiting_.load(); }
  // Any thread: a click found the hub taken by another program, and nobody has seen it free
  // since.
  bool Busy() const { return busy_.load(); }
  // Any thread: a click waits for the hub to be listed.
  bool Waiting() const { return waiting_.load(); }
  // Any thread: asks the system whether the hub that a click found taken is free now; when it
  // is, the engine no longer counts as blocked. Never takes the lock.
  bool Free();
  // Any thread: whether the hub is listed on `bus` again, for a click that waits.
  static bool HubListed(platform::HidBus& bus);
  // UI thread: a click that waited for the hub takes its turn now (true: run it again) or is
  // dropped (`run` false). Either way nothing waits any more.
  bool EndWait(bool run);

 private:
  void Release();

  const std::shared_ptr<platform::HubLocks> locks_;
  std::mutex mutex_;
  std::shared_ptr<void> held_;
  std::string heldName_;
  std::string blockedName_;
  std::string place_;
  std::string lastName_;
  std::string unavailable_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> waiting_{false};
  bool ended_ = false;
};

// The name the hub's lock goes by: its USB location, or its path where the bus cannot tell the
// location; "" when no hub is attached.
std::string HubLockName(platform::HidBus& bus);

}  // namespace qx::engine
