/*
 * Narrows an inner HID bus to the interfaces of one port. Enumerate and Open each take a fresh
 * list from the inner bus and test its entries with Keeps, so a path opens only while it is listed
 * on this port. Enumerate also notes the first kept path for LastPath, and the mutex guards that
 * one string.
 */
#include "device/port_bus.hpp"

namespace qx::device {

PortBus::PortBus(std::shared_ptr<platform::HidBus> bus, std::string location,
                 std::string fallbackPath)
    : bus_(std::move(bus)),
      location_(std::move(location)),
      fallbackPath_(std::move(fallbackPath)),
      lastPath_(fallbackPath_) {}

bool PortBus::Keeps(const platform::HidInterfaceInfo& info) const {
  if (location_.empty()) return info.path == fallbackPath_;
  return info.location == location_;
}

std::vector<platform::HidInterfaceInfo> PortBus::Enumerate() {
  std::vector<platform::HidInterfaceInfo> kept;
  for (platform::HidInterfaceInfo& info : bus_->Enumerate()) {
    if (Keeps(info)) kept.push_back(std::move(info));
  }
  // An empty list leaves lastPath_ alone, so LastPath still names a path while the hub is away.
  if (!kept.empty()) {
    std::lock_guard lock(mutex_);
    lastPath_ = kept.front().path;
  }
  return kept;
}

platform::HidOpenResult PortBus::Open(const std::string& path) {
  // Discovery opens only what Enumerate listed; anything else would reach past the port, to
  // another engine's hub.
  for (const platform::HidInterfaceInfo& info : bus_->Enumerate()) {
    if (info.path == path) {
      if (!Keeps(info)) break;
      return bus_->Open(path);
    }
  }
  return {nullptr, platform::HidStatus::Gone};
}

std::string PortBus::LastPath() {
  std::lock_guard lock(mutex_);
  return lastPath_;
}

}  // namespace qx::device
