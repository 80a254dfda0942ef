// A hub recording, as --replay and the tests read it: a file from outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/recording.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto recording = qx::device::ParseRecording(text, error);
  // Either a recording or a reason, never neither.
  if (!recording && error.empty()) std::abort();
  if (recording) {
    for (const auto& event : recording->events) {
      if (event.kind == qx::device::RecordedKind::Write && event.bytes.size() != 40) std::abort();
      if (event.kind == qx::device::RecordedKind::Read && !event.bytes.empty() &&
          event.bytes.size() != 8) {
        std::abort();
      }
    }
  }
  return 0;
}
