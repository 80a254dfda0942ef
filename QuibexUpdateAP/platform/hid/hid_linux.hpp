// The parts of the Linux hidraw backend (hid_linux.cpp) that need no device, visible for tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid/hid.hpp"

namespace qx::platform::hidraw {

// The reports a HID report descriptor declares, as far as the program cares.
struct ReportLayout {
  // Any Report ID item. Without them the kernel's reads carry no report-ID byte, and the backend
  // puts a 0 in its place.
  bool reportIds = false;
  // The usage page in force where the first collection opens (0xFF00 and up: vendor-defined).
  std::optional<uint32_t> usagePage;
  // Bytes of each report after its ID, by report ID (0 for the one report without IDs).
  std::map<uint8_t, uint32_t> inputBytes, outputBytes, featureBytes;
  // False when the descriptor ends in the middle of an item.
  bool complete = true;
};

// Walks the descriptor's items: Report Size, Report Count and Report ID (with Push and Pop) give
// the size of every Input, Output and Feature item, added up per report ID.
ReportLayout ParseReportDescriptor(std::span<const uint8_t> descriptor);

// Whether the program can speak to an interface with these reports through hidraw: "" when it
// can, otherwise why not, for the user. The program writes 40 bytes whose first byte is the
// report-ID position (0x41) and reads 8 bytes with the report-ID position first. With report IDs
// that takes output report 0x41 of 39 bytes after its ID and input reports of 7 bytes after
// theirs. Without report IDs hidraw sends the 40 bytes whole (a first byte that is not 0 is
// data), so the output report is 40 bytes, and each input report is the 7 bytes after the
// position that the backend fills in.
std::string LayoutMismatch(const ReportLayout& layout);

// A descriptor's layout in words.
std::string DescribeLayout(const ReportLayout& layout);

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
