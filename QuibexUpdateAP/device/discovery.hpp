#pragma once

#include <optional>
#include <string>

#include "platform/hid.hpp"

namespace qx::device {

// What one search for the device found.
struct TargetSearch {
  // A new handle on the device, owned by the caller; null when there is none.
  platform::HidHandle handle;
  // Why the last interface that the bus lists as the device (by its vendor and product ID)
  // could not be opened: AccessDenied, InUse, Gone or Other, with its path. Empty when every
  // such interface opened, and for interfaces whose IDs the bus lists not at all (they are
  // learnt only by opening them).
  std::optional<platform::HidStatus> refused;
  std::string refusedPath;
};

// Enumerates the HID interfaces present now and returns a new handle, owned by the caller, on
// the first one in enumeration order that opens for reading and writing and carries both
// TARGET_VID and TARGET_PID, and why a listed hub could not be opened. Keeps nothing between
// calls: every handle opened on the way that is not returned is closed before it returns.
// Never waits, retries or shows anything: it runs on the UI thread dozens of times a second
// while the device is away.
TargetSearch FindTargetDevice(platform::HidBus& bus);

// FindTargetDevice's handle alone: null when there is none.
platform::HidHandle OpenTargetDevice(platform::HidBus& bus);

}  // namespace qx::device
