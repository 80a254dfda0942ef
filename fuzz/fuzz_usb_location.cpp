// sysfs text: the resolved path of /sys/class/hidraw/hidrawN/device, from which the backend
// takes the USB location of an interface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/hid/hid_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string location = qx::platform::hidraw::UsbLocationOf(path);
  if (location.empty()) return 0;
  // "bus-port[.port...]": digits, one '-', then digits separated by single dots, taken from a
  // component of the path itself, with the interface named after it.
  const std::size_t dash = location.find('-');
  const bool wellFormed =
      dash != 0 && dash != std::string::npos && location.find('-', dash + 1) == std::string::npos &&
      location.find('.') > dash && location.back() != '.' && location.back() != '-' &&
      location.find_first_not_of("0123456789-.") == std::string::npos &&
      location.find("..") == std::string::npos && location.find(".-") == std::string::npos &&
      location.find("-.") == std::string::npos;
  if (!wellFormed || path.find(location + "/") == path.npos ||
      path.find(location + ":") == path.npos) {
    std::abort();
  }
  return 0;
}
