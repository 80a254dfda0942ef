// One message of the kernel's uevent socket, from the kernel or from the udev daemon, as the
// Linux bus watch takes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/hid/bus_watch_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool hidraw = qx::platform::hidraw::UeventIsHidraw(std::span<const uint8_t>(data, size));
  // A message taken for a hidraw node's holds the subsystem's string.
  static constexpr std::string_view kWanted = "SUBSYSTEM=hidraw";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (hidraw && bytes.find(kWanted) == std::string_view::npos) std::abort();
  return 0;
}
