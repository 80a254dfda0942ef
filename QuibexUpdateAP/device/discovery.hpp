#pragma once

#include "platform/hid.hpp"

namespace qx::device {

// Enumerates the HID interfaces present now and returns a new handle, owned by the caller, on
// the first one in enumeration order that opens for reading and writing and carries both
// TARGET_VID and TARGET_PID; null when there is none. Keeps nothing between calls: every
// handle opened on the way that is not returned is closed before it returns. Never waits,
// retries or shows anything: it runs on the UI thread dozens of times a second while the
// device is away.
platform::HidHandle OpenTargetDevice(platform::HidBus& bus);

}  // namespace qx::device
