// The parts of the Linux hidraw backend (hid_linux.cpp) that need no device, visible for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid.hpp"

namespace qx::platform::hidraw {

// Whether a HID report descriptor declares report IDs (any Report ID global item). Without
// them the kernel's reads carry no report-ID byte, and the backend puts a 0 in its place.
bool DescriptorUsesReportIds(std::span<const uint8_t> descriptor);

// The one mapping of errno to HidStatus, for opens, reads and writes alike: the errors of a
// missing or vanished device become Gone, permissions AccessDenied, EBUSY InUse, everything
// else Other.
HidStatus MapErrno(int err);

// The location of a hidraw interface: the sysfs name of the USB device it belongs to ("1-2.3",
// bus 1, port 2 of the root hub, then port 3), taken from the resolved path of
// /sys/class/hidraw/hidrawN/device. The name stays the same while the device stays on that
// port. "" when the interface is not a USB interface (Bluetooth, uhid).
std::string UsbLocationOf(std::string_view sysfsDevicePath);

// The device nodes of the entries of /sys/class/hidraw, ordered by their number (hidraw2 before
// hidraw10); names that are not hidrawN are left out.
std::vector<std::string> DevicePathsInOrder(const std::vector<std::string>& sysfsNames);

// A handle over a descriptor that is already open, as Open makes one for /dev/hidrawN; it takes
// ownership of `fd`. For tests, which use a socket pair in place of a device node.
std::shared_ptr<HidDevice> WrapDescriptor(int fd, bool reportIds);

}  // namespace qx::platform::hidraw
