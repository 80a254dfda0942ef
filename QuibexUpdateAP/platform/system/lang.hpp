#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qx::platform {

// The user's UI language as a Windows language id (0x0404 Chinese (Taiwan), 0x0411 Japanese,
// 0x0804 Chinese (PRC), 0x0409 English (United States), ...).
uint16_t GetUserDefaultUILanguage();

// One RT_STRING block of the program's string table: 16 entries, each a 16-bit count of UTF-16
// code units followed by that many code units and no terminator. Block `blockId` holds the
// strings (blockId - 1) * 16 to (blockId - 1) * 16 + 15.
struct StringBlockResource {
  uint16_t blockId;
  uint16_t languageId;
  std::span<const char16_t> data;
};

// A string block of the program's own string table, looked up by block id ((string id / 16) +
// 1) with the platform's fallback: the exact language, then the same primary language with the
// neutral sublanguage, then neutral. Empty when there is no such block. Windows looks in the
// executable's resources, where the resource compiler put the same blocks; elsewhere in
// `compiledIn`, the blocks the program carries.
std::span<const char16_t> FindStringBlock(uint16_t blockId, uint16_t languageId,
                                          std::span<const StringBlockResource> compiledIn);

}  // namespace qx::platform
