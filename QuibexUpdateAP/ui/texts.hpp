#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/access.hpp"
#include "platform/dialog.hpp"
#include "platform/hid.hpp"

namespace qx::ui {

// Entry `index` (0 to 15) of one string block: 16 entries, each a 16-bit count of UTF-16 code
// units followed by that many units. Empty when the count is 0 or the block ends too soon.
std::optional<std::u16string> StringFromBlock(std::span<const char16_t> block, int index);

// String `id` in `languageId`, looked up in its block of sixteen with the platform's language
// fallback (exact language, same primary language with the neutral sublanguage, neutral).
// Empty when the block or the entry is missing or the entry's count is 0.
std::optional<std::u16string> LoadResourceString(int id, uint16_t languageId);

// The text of the message box that tells why the plugged-in hub cannot be opened: this user may
// not open it (AccessDenied; on Linux followed by the command that installs the rule giving the
// user at the seat access), or another program holds it (InUse, and every refusal on Windows,
// where an exclusive holder is the one reason a user meets).
std::u16string HubRefusedText(platform::HidStatus reason, uint16_t languageId);

// The command that gives the user at the seat access to the hub on Linux.
inline constexpr const char16_t* kHubAccessCommand = device::HUB_ACCESS_COMMAND;

// The message box's title: the device's name, in every language.
inline constexpr char16_t kHubRefusedTitle[] = u"Android AOA/OTG HUB";

// Puts the eight localized texts on the seven status labels and the Update button.
void LoadStatusTexts(platform::Dialog& dialog, uint16_t languageId);

}  // namespace qx::ui
