// Input reports as the readers decode them: the response code, the values, and the version text
// of a version report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/reports.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + qx::device::INPUT_REPORT_SIZE <= size;
       at += qx::device::INPUT_REPORT_SIZE) {
    qx::device::InputReport report;
    std::memcpy(report.bytes.data(), data + at, report.bytes.size());
    const bool mode = report.IsMode();
    if (mode != (report.code() == 0x8C || report.code() == 0x8D)) std::abort();
    const std::u16string text = qx::device::FormatVersionText(report.value(), report.value2());
    // "V", two or more hex digits of the major byte, ".", one digit, and an optional "C".
    const bool variant = (report.value2() & 0x0F) == 0x0C;
    if (text.size() != (variant ? 6u : 5u) || text[0] != u'V' || text[3] != u'.') std::abort();
    for (size_t i : {1, 2, 4}) {
      const char16_t c = text[i];
      if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) std::abort();
    }
  }
  return 0;
}
