// Vendor and product IDs that the system states about a HID interface without opening it: the
// hidraw node's sysfs uevent on Linux, the interface path on Windows. Pure text parsing, no
// system calls, so both parsers are built and tested everywhere.
//
// Discovery uses them only to pass over interfaces that are certainly not the hub; an interface
// whose text cannot be read this way is opened and checked as before, and one that matches is
// still checked with its attributes once open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/hid/hid.hpp"

namespace qx::platform {

// The IDs in the HID_ID line of /sys/class/hidraw/hidrawN/device/uevent, which the kernel
// writes as "HID_ID=%04X:%08X:%08X" (bus, vendor, product). Any bus counts, USB (0003) or not:
// these are the very numbers the node's HIDIOCGRAWINFO reports, which the attribute check looks
// at without regard to the bus, so no interface that check would take is ever passed over.
// None when there is no HID_ID line or it is not three hexadecimal fields, or when an ID does
// not fit in 16 bits.
std::optional<HidAttributes> IdsFromUevent(std::string_view uevent);

// The HID_UNIQ line of the same uevent text: what the HID driver took as the device's unique
// string, for a USB device its serial string. "" when there is no such line or it is empty.
std::string SerialFromUevent(std::string_view uevent);

// The IDs in a HID interface path as SetupAPI gives it for a USB device, e.g.
// "\\?\hid#vid_3f1d&pid_0c2b&mi_00#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}":
// "vid_" and 4 hexadecimal digits, then "&pid_" and 4 more, in either case. None for paths
// written otherwise (Bluetooth and other enumerators name their devices differently).
std::optional<HidAttributes> IdsFromInterfacePath(std::string_view path);

}  // namespace qx::platform
