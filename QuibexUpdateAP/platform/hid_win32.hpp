// The parts of the Windows HID backend (hid_win32.cpp) that need no device, visible for tests.
// Windows types stay out of here: a HANDLE travels as void*.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/hid.hpp"

namespace qx::platform::win32 {

// The one mapping of Win32 error codes to HidStatus, for opens, reads and writes alike: a
// removed device and a path that names nothing become Gone, ERROR_ACCESS_DENIED AccessDenied,
// ERROR_SHARING_VIOLATION InUse, everything else Other.
HidStatus MapHidError(uint32_t win32Error);

// A handle over a HANDLE that is already open, as Open makes one for a HID interface: opened
// with FILE_FLAG_OVERLAPPED, which every read and write relies on. It takes ownership and
// closes it in its destructor. For tests, which use a named pipe in place of a device.
std::shared_ptr<HidDevice> WrapHandle(void* handle);

}  // namespace qx::platform::win32
