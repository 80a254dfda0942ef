// One writer per hub: the lock that an Update request takes before anything goes to the hub,
// held until the update has ended (Success, Failed or Invalid shown, or the dialog's end).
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
  // Without `locks` nothing is ever locked (most tests).
  explicit WriterLock(std::shared_ptr<platform::HubLocks> locks);

  // UI thread, on an Update click: takes the lock of the hub the engine talks to, the first hub
  // on `bus`, as discovery picks it. True when it is held now (or there is nothing to lock).
  // False when another holder has it: the engine then counts as blocked until Free.
  bool Take(platform::HidBus& bus);
  // UI thread: the shown view became `view`. An end of the update lets the lock go.
  void OnViewShown(StatusView view);
  // UI thread, when the dialog ends: lets the lock go for good.
  void OnDialogEnd();

  // Any thread: a click found the hub taken, and nobody has seen it free since.
  bool Blocked() const { return blocked_.load(); }
  // Any thread: asks the system whether the hub that a click found taken is free now; when it
  // is, the engine no longer counts as blocked. Never takes the lock.
  bool Free();

 private:
  void Release();

  const std::shared_ptr<platform::HubLocks> locks_;
  std::mutex mutex_;
  std::shared_ptr<void> held_;
  std::string heldName_;
  std::string blockedName_;
  std::atomic<bool> blocked_{false};
  bool ended_ = false;
};

// The name the hub's lock goes by: its USB location, or its path where the bus cannot tell the
// location; "" when no hub is attached.
std::string HubLockName(platform::HidBus& bus);

}  // namespace qx::engine
