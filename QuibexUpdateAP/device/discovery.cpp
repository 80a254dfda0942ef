#include "device/discovery.hpp"

#include "device/reports.hpp"

namespace qx::device {

platform::HidHandle OpenTargetDevice(platform::HidBus& bus) {
  // A fresh enumeration on every call: nothing is cached, so a device that was removed and
  // attached again (possibly under another path) is found like a new one.
  for (const std::string& path : bus.Enumerate()) {
    platform::HidHandle handle = bus.Open(path);
    // Keyboards and mice held by the system, or a hub another process holds without sharing.
    if (!handle) continue;
    platform::HidAttributes attrs;
    if (!handle->GetAttributes(attrs)) continue;  // the handle closes as it goes out of scope
    if (attrs.vendorId == TARGET_VID && attrs.productId == TARGET_PID) return handle;
  }
  return nullptr;
}

}  // namespace qx::device
