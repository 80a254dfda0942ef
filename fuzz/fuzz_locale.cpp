// The locale environment: LANGUAGE, LC_ALL, LC_MESSAGES and LANG, separated by NUL bytes in the
// input (a missing one is unset), and single locale names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/lang_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  size_t from = 0;
  while (values.size() < 4 && from <= input.size()) {
    const size_t end = std::min(input.find('\0', from), input.size());
    values.emplace_back(input.substr(from, end - from));
    from = end + 1;
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  const uint16_t id = qx::platform::UiLanguageFromEnvironment([&](const char* name) -> const char* {
    for (size_t i = 0; i < values.size(); ++i) {
      if (std::strcmp(name, kNames[i]) == 0) return values[i].c_str();
    }
    return nullptr;
  });
  if (id == 0) std::abort();  // always some language, the fallback at least

  const uint16_t byName = qx::platform::LanguageIdFromLocaleName(input);
  // Only ids that Windows could number: a primary language and a sublanguage, never 0x0400 etc.
  if (byName != 0 && (byName & 0x03FF) == 0) std::abort();
  return 0;
}
