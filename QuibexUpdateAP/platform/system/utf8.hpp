// The program's one conversion from UTF-16 to UTF-8: labels for GTK, paths and arguments from
// Windows, texts printed by the command line and the tests.
#pragma once

#include <string>
#include <string_view>

namespace qx::platform {

// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD, as the system's own
// conversions do.
std::string ToUtf8(std::u16string_view text);

#ifdef _WIN32
// Windows' wide strings are UTF-16.
inline std::string ToUtf8(std::wstring_view text) {
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace qx::platform
