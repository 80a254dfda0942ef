// The name of the operating system the program was built for, as recordings and reports give it.
#pragma once

namespace qx::platform {

constexpr const char* OperatingSystemName() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

}  // namespace qx::platform
