// The parts of the Windows HID backend (hid_win32.cpp) that need no device, visible for tests.
// Windows types stay out of here: a HANDLE travels as void*.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.hpp"

namespace qx::platform::win32 {

// The one mapping of Win32 error codes to HidStatus, for opens, reads and writes alike: a
// removed device and a path that names nothing become Gone, ERROR_ACCESS_DENIED AccessDenied,
// ERROR_SHARING_VIOLATION InUse, everything else Other.
HidStatus MapHidError(uint32_t win32Error);

// Why the program does not speak to an interface whose reports are `inputBytes` and
// `outputBytes` long, as the system counts them (with the report-ID byte, 0 where the device
// numbers no reports); "" when it does: a 40-byte output report and an 8-byte input report.
// Reads and writes of other lengths would fail every time.
std::string ReportLengthMismatch(uint32_t inputBytes, uint32_t outputBytes);

// A handle over a HANDLE that is already open, as Open makes one for a HID interface: opened
// with FILE_FLAG_OVERLAPPED, which every read and write relies on. It takes ownership and
// closes it in its destructor. For tests, which use a named pipe in place of a device.
std::shared_ptr<HidDevice> WrapHandle(void* handle);

// The last list of HID interfaces, listed again only when the system has announced an arrival
// or a removal since that list was begun. `changes` counts the announcements: it is read before
// listing, so an announcement that comes while a list is being made (which may or may not have
// seen the change) makes the next call list again. A list is therefore never older than the
// last announcement, and one is made whenever the set of interfaces changed.
class InterfaceListCache {
 public:
  // A list, or none when the system gave none this time (which is not kept).
  using Lister = std::function<std::optional<std::vector<HidInterfaceInfo>>()>;

  std::vector<HidInterfaceInfo> Get(const std::atomic<uint64_t>& changes, const Lister& list);

 private:
  std::mutex mutex_;
  bool listed_ = false;
  uint64_t listedAt_ = 0;
  std::vector<HidInterfaceInfo> last_;
};

// The hidden window that receives the system's announcements of HID interfaces arriving and
// going, as a HWND; nullptr when it could not be set up (the bus then lists on every call).
// Started with the first system bus. For tests, which send it announcements of their own.
void* InterfaceWatchWindow();

// How many times the system bus has asked SetupAPI for the list. For tests.
uint64_t SystemListings();

}  // namespace qx::platform::win32
