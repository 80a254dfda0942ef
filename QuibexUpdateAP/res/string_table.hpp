// The program's string table as the Linux build carries it: the same string blocks that the
// Windows resource compiler makes from the resource script, generated from res/strings.tsv.
#pragma once

#include <cstdint>
#include <span>

namespace qx::res {

// One RT_STRING block: 16 entries, each a 16-bit count of UTF-16 code units followed by that
// many code units and no terminator. Block `blockId` holds the strings (blockId - 1) * 16 to
// (blockId - 1) * 16 + 15.
struct StringBlockResource {
  uint16_t blockId;
  uint16_t languageId;
  std::span<const char16_t> data;
};

// Every block of every language, ordered by block id, then language id.
std::span<const StringBlockResource> StringBlockResources();

}  // namespace qx::res
