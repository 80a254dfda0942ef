#include "engine/writer_lock.hpp"

#include "device/reports.hpp"
#include "engine/engine.hpp"

namespace qx::engine {

std::string HubLockName(platform::HidBus& bus) {
  // The first interface that is the hub, as discovery takes it: by the IDs the bus lists, or
  // by opening it where the bus lists none. The location holds while the hub leaves the bus on
  // a mode change and comes back under a new path.
  for (const platform::HidInterfaceInfo& info : bus.Enumerate()) {
    bool hub = false;
    if (info.ids) {
      hub = info.ids->vendorId == device::TARGET_VID && info.ids->productId == device::TARGET_PID;
    } else if (platform::HidHandle handle = bus.Open(info.path).handle) {
      platform::HidAttributes attrs;
      hub = handle->GetAttributes(attrs) && attrs.vendorId == device::TARGET_VID &&
            attrs.productId == device::TARGET_PID;
    }
    if (hub) return info.location.empty() ? info.path : info.location;
  }
  return {};
}

WriterLock::WriterLock(std::shared_ptr<platform::HubLocks> locks) : locks_(std::move(locks)) {}

bool WriterLock::Take(platform::HidBus& bus) {
  if (!locks_) return true;
  const std::string name = HubLockName(bus);
  std::lock_guard lock(mutex_);
  if (ended_ || name.empty()) return true;
  if (held_ && heldName_ == name) return true;
  held_.reset();
  held_ = locks_->TryTake(name);
  if (!held_) {
    blockedName_ = name;
    blocked_ = true;
    return false;
  }
  heldName_ = name;
  blocked_ = false;
  return true;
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
  blocked_ = false;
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
    if (!blocked_) return true;
    name = blockedName_;
  }
  if (locks_->IsTaken(name)) return false;
  blocked_ = false;
  return true;
}

}  // namespace qx::engine
