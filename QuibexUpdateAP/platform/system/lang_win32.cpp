// The UI language and the string table on Windows: the system's UI language, and the string
// blocks that the resource compiler put into the program's own executable.
#include "platform/system/lang.hpp"
#include "platform/system/win32.hpp"

namespace qx::platform {

uint16_t GetUserDefaultUILanguage() { return ::GetUserDefaultUILanguage(); }

std::span<const char16_t> FindStringBlock(uint16_t blockId, uint16_t languageId,
                                          std::span<const StringBlockResource> /*compiledIn*/) {
  // The executable's own module, whichever program it is. FindResourceExW does the language
  // fallback itself: the exact language, then the primary language with the neutral
  // sublanguage, then neutral.
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(blockId), languageId);
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return {};
  // Resource data stays mapped for the life of the process: nothing to release.
  const auto* data = static_cast<const char16_t*>(LockResource(loaded));
  const DWORD bytes = SizeofResource(module, found);
  if (data == nullptr) return {};
  return {data, bytes / sizeof(char16_t)};
}

}  // namespace qx::platform
