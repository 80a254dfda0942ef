#include "engine/writer_lock.hpp"

#include "device/discovery.hpp"
#include "engine/engine.hpp"

namespace qx::engine {

std::string HubLockName(platform::HidBus& bus) {
  // The first interface that is the hub, as discovery takes it: by the IDs the bus lists, or
  // by opening it where the bus lists none. The location holds while the hub leaves the bus on
  // a mode change and comes back under a new path.
  for (const platform::HidInterfaceInfo& info : bus.Enumerate()) {
    if (device::IsHubInterface(bus, info)) return info.location.empty() ? info.path : info.location;
  }
  return {};
}

WriterLock::WriterLock(std::shared_ptr<platform::HubLocks> locks) : locks_(std::move(locks)) {}

void WriterLock::SetPlace(std::string location) {
  std::lock_guard lock(mutex_);
  place_ = std::move(location);
}

WriterLock::Outcome WriterLock::Take(platform::HidBus& bus) {
  if (!locks_) return Outcome::Held;
  const std::string name = HubLockName(bus);
  std::lock_guard lock(mutex_);
  // After the dialog's end nothing goes to the hub any more.
  if (ended_) return Outcome::Unavailable;
  if (name.empty()) {
    // The hub is off the bus: most often it re-enumerates after a mode change, which another
    // program's enter-programming command may have caused just now. Going ahead would send this
    // program's request unlocked to a hub that another one is about to write.
    const std::string place = !place_.empty() ? place_ : lastName_;
    std::string heldName;
    if (!place.empty()) {
      if (locks_->IsTaken(place)) heldName = place;
    } else {
      const std::vector<std::string> held = locks_->HeldNames();
      if (!held.empty()) heldName = held.front();
    }
    if (!heldName.empty()) {
      blockedName_ = heldName;
      busy_ = true;
      return Outcome::Busy;
    }
    waiting_ = true;
    return Outcome::NotListed;
  }
  lastName_ = name;
  waiting_ = false;
  if (held_ && heldName_ == name) return Outcome::Held;
  held_.reset();
  heldName_.clear();
  platform::HubLockTake take = locks_->Take(name);
  switch (take.status) {
    case platform::HubLockTake::Status::Held:
      held_ = std::move(take.held);
      heldName_ = name;
      busy_ = false;
      return Outcome::Held;
    case platform::HubLockTake::Status::Busy:
      blockedName_ = name;
      busy_ = true;
      return Outcome::Busy;
    case platform::HubLockTake::Status::Unavailable:
      break;
  }
  unavailable_ = take.reason;
  return Outcome::Unavailable;
}

std::string WriterLock::UnavailableReason() {
  std::lock_guard lock(mutex_);
  return unavailable_;
}

bool WriterLock::MaySend() {
  if (!locks_) return true;
  std::lock_guard lock(mutex_);
  return held_ != nullptr && !ended_;
}

void WriterLock::OnViewShown(StatusView view) {
  if (view == StatusView::Success || view == StatusView::Failed || view == StatusView::Invalid) {
    Release();
  }
}

void WriterLock::OnDialogEnd() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  held_.reset();
  // Nothing is offered any more: a watcher waiting for the other program ends.
  busy_ = false;
  waiting_ = false;
}

void WriterLock::Release() {
  std::shared_ptr<void> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
    heldName_.clear();
  }
}

bool WriterLock::Free() {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    if (!busy_) return true;
    name = blockedName_;
  }
  if (locks_->IsTaken(name)) return false;
  busy_ = false;
  return true;
}

bool WriterLock::HubListed(platform::HidBus& bus) { return !HubLockName(bus).empty(); }

bool WriterLock::EndWait(bool run) { return waiting_.exchange(false) && run; }

}  // namespace qx::engine
