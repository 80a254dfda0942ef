// The parts of the Linux hidraw backend (hid_linux.cpp) that need no device, visible for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/hid.hpp"

namespace qx::platform::hidraw {

// Whether a HID report descriptor declares report IDs (any Report ID global item). Without
// them the kernel's reads carry no report-ID byte, and the backend puts a 0 in its place.
bool DescriptorUsesReportIds(std::span<const uint8_t> descriptor);

// The one mapping of errno to our error codes: the errors a vanished device gives become
// ERROR_DEVICE_NOT_CONNECTED, everything else ERROR_GEN_FAILURE.
uint32_t MapErrno(int err);

// The device nodes of the entries of /sys/class/hidraw, ordered by their number (hidraw2 before
// hidraw10); names that are not hidrawN are left out.
std::vector<std::string> DevicePathsInOrder(const std::vector<std::string>& sysfsNames);

// A handle over a descriptor that is already open, as Open makes one for /dev/hidrawN; it takes
// ownership of `fd`. For tests, which use a socket pair in place of a device node.
std::shared_ptr<HidDevice> WrapDescriptor(int fd, bool reportIds);

}  // namespace qx::platform::hidraw
