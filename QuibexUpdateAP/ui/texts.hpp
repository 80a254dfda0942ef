#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/dialog.hpp"

namespace qx::ui {

// Entry `index` (0 to 15) of one string block: 16 entries, each a 16-bit count of UTF-16 code
// units followed by that many units. Empty when the count is 0 or the block ends too soon.
std::optional<std::u16string> StringFromBlock(std::span<const char16_t> block, int index);

// String `id` in `languageId`, looked up in its block of sixteen with the platform's language
// fallback (exact language, same primary language with the neutral sublanguage, neutral).
// Empty when the block or the entry is missing or the entry's count is 0.
std::optional<std::u16string> LoadResourceString(int id, uint16_t languageId);

// Puts the eight localized texts on the seven status labels and the Update button.
void LoadStatusTexts(platform::Dialog& dialog, uint16_t languageId);

}  // namespace qx::ui
