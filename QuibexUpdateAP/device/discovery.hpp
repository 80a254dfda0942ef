#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.hpp"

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

// The one test of "is this the hub": the hub's vendor and product ID (TARGET_VID, TARGET_PID).
bool HasHubIds(uint16_t vendorId, uint16_t productId);
// Whether the bus lists the interface with the hub's IDs (false for one listed without IDs).
bool ListedAsHub(const platform::HidInterfaceInfo& info);
// Whether the interface is the hub, without opening it where the bus lists its IDs: one listed
// without IDs is opened and its attributes decide (the handle is closed again).
bool IsHubInterface(platform::HidBus& bus, const platform::HidInterfaceInfo& info);

// What discovery makes of one interface the bus lists. An interface listed as another device is
// not opened at all: discovery runs dozens of times a second while the hub is away, and opening a
// node wakes its device and reads its descriptor. One listed without IDs is opened and checked,
// and so is one listed as the hub: its attributes decide.
struct Probe {
  enum class Verdict {
    NotHub,   // another device, or one listed without IDs that could not be opened
    Hub,      // opened, and its attributes are the hub's: `handle`
    Refused,  // listed as the hub, but it could not be opened: `status` says why
  };
  Verdict verdict = Verdict::NotHub;
  platform::HidHandle handle;
  platform::HidStatus status = platform::HidStatus::Ok;
  std::string reason = {};  // Unsupported: what in its reports does not fit
};
Probe ProbeInterface(platform::HidBus& bus, const platform::HidInterfaceInfo& info);

// Enumerates the HID interfaces present now and returns a new handle, owned by the caller, on
// the first one in enumeration order that opens for reading and writing and carries both
// TARGET_VID and TARGET_PID, and why a listed hub could not be opened. Keeps nothing between
// calls: every handle opened on the way that is not returned is closed before it returns.
// Never waits, retries or shows anything: it runs on the UI thread dozens of times a second
// while the device is away.
TargetSearch FindTargetDevice(platform::HidBus& bus);

// One hub the bus lists: its interface, and why it cannot be opened, if it cannot.
struct FoundHub {
  platform::HidInterfaceInfo info;
  std::optional<platform::HidStatus> refused;
  std::string refusedReason = {};  // Unsupported: what in its reports does not fit
  // The USB serial string, as the bus describes the hub without opening it; "" when the hub has
  // none or the bus cannot tell.
  std::string serial = {};

  // Where the hub is plugged in, as the user names it: its USB port, or its path when the bus
  // does not tell the port.
  const std::string& Port() const { return info.location.empty() ? info.path : info.location; }
};

// Every hub attached now, in enumeration order, one entry per USB port (a hub whose port is
// unknown counts by its path), found as FindTargetDevice finds the first. A hub listed without
// IDs that cannot be opened cannot be told from any other HID device and is left out. Each
// hub's serial string is asked of the bus (HidBus::Describe).
std::vector<FoundHub> FindHubs(platform::HidBus& bus);

}  // namespace qx::device
