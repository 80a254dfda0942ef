// HID report descriptors as the kernel hands them over (any bytes, any length).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/hid/hid_linux.hpp"

namespace {

// The item walk written out the long way: what the parser must agree with.
bool UsesReportIds(std::span<const uint8_t> d) {
  std::size_t i = 0;
  while (i < d.size()) {
    if (d[i] == 0xFE) {
      if (i + 1 >= d.size()) return false;
      i = i + 3 + d[i + 1];
      continue;
    }
    const unsigned type = (d[i] >> 2) & 3, tag = d[i] >> 4;
    if (type == 1 && tag == 8) return true;
    static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
    i += 1 + kSizes[d[i] & 3];
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> descriptor(data, size);
  // The lengths of every report, and what the program makes of them, from any bytes at all.
  const qx::platform::hidraw::ReportLayout layout =
      qx::platform::hidraw::ParseReportDescriptor(descriptor);
  // A descriptor read to its end declares report IDs exactly when the long walk finds one.
  if (layout.complete && layout.reportIds != UsesReportIds(descriptor)) std::abort();
  (void)qx::platform::hidraw::LayoutMismatch(layout);
  (void)qx::platform::hidraw::DescribeLayout(layout);
  return 0;
}
