// The entries of /sys/class/hidraw (one name a line) as the enumeration orders them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hid/hid_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  std::string name;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      names.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(data[i]);
    }
  }
  // The last name needs no newline: empty input still gives one empty name, and "a\n" gives "a"
  // and "".
  names.push_back(name);

  const std::vector<std::string> paths = qx::platform::hidraw::DevicePathsInOrder(names);
  // Entries may be dropped, but none may be added.
  if (paths.size() > names.size()) std::abort();
  unsigned long previous = 0;
  for (const std::string& path : paths) {
    static const std::string kPrefix = "/dev/hidraw";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0 || path.size() == kPrefix.size()) {
      std::abort();
    }
    const std::string digits = path.substr(kPrefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) std::abort();
    // A number too large for unsigned long makes stoul throw, which also ends the run.
    const unsigned long number = std::stoul(digits);
    // Equal numbers pass, so a repeated name is tolerated; hidraw10 ahead of hidraw9 aborts, since
    // 9 < 10.
    if (number < previous) std::abort();  // ordered by number, not by text
    previous = number;
  }
  return 0;
}
