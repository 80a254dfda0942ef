#include "device/discovery.hpp"

#include "device/reports.hpp"

namespace qx::device {

TargetSearch FindTargetDevice(platform::HidBus& bus) {
  TargetSearch search;
  // A fresh enumeration on every call: nothing is cached, so a device that was removed and
  // attached again (possibly under another path) is found like a new one.
  for (const platform::HidInterfaceInfo& info : bus.Enumerate()) {
    const bool listedAsTarget =
        info.ids && info.ids->vendorId == TARGET_VID && info.ids->productId == TARGET_PID;
    // Listed as another device: not opened at all. Discovery runs dozens of times a second while
    // the hub is away, and opening a node wakes its device and reads its descriptor. An interface
    // listed without IDs is opened and checked, and so is one listed as the hub: its attributes
    // decide.
    if (info.ids && !listedAsTarget) continue;
    platform::HidOpenResult opened = bus.Open(info.path);
    // Keyboards and mice held by the system, or a hub another process holds without sharing.
    if (!opened.handle) {
      if (listedAsTarget) {
        search.refused = opened.status;
        search.refusedPath = info.path;
      }
      continue;
    }
    platform::HidAttributes attrs;
    // The handle closes as it goes out of scope.
    if (!opened.handle->GetAttributes(attrs)) continue;
    if (attrs.vendorId == TARGET_VID && attrs.productId == TARGET_PID) {
      search.handle = std::move(opened.handle);
      return search;
    }
  }
  return search;
}

platform::HidHandle OpenTargetDevice(platform::HidBus& bus) { return FindTargetDevice(bus).handle; }

}  // namespace qx::device
