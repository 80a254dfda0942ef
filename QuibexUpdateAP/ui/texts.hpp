#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/access.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/hid/hid.hpp"

namespace qx::ui {

// Entry `index` (0 to 15) of one string block: 16 entries, each a 16-bit count of UTF-16 code
// units followed by that many units. Empty when the count is 0 or the block ends too soon.
std::optional<std::u16string> StringFromBlock(std::span<const char16_t> block, int index);

// String `id` in `languageId`, looked up in its block of sixteen with the platform's language
// fallback (exact language, same primary language with the neutral sublanguage, neutral).
// Empty when the block or the entry is missing or the entry's count is 0.
std::optional<std::u16string> LoadResourceString(int id, uint16_t languageId);

// The text of the message box that tells why the plugged-in hub cannot be opened: this user may
// not open it (AccessDenied; on Linux followed, after a blank line, by the command that installs
// the rule giving the user at the seat access, in CommandLines), or another program holds it
// (InUse, and every refusal on Windows, where an exclusive holder is the one reason a user meets).
std::u16string HubRefusedText(platform::HidStatus reason, uint16_t languageId);

// `command` (one shell command line) on several lines, each "|" and "&&" outside quotes ending
// one, so that it is shown without breaking inside a path and still runs as it stands.
std::u16string CommandLines(std::u16string_view command);

// The command that gives the user at the seat access to the hub on Linux.
inline constexpr const char16_t* kHubAccessCommand = device::HUB_ACCESS_COMMAND;

// The message box's title: the device's name, in every language.
inline constexpr char16_t kHubRefusedTitle[] = u"Android AOA/OTG HUB";

// `text` with `key` (an upper-case ASCII letter) as its access key: "&" before the first letter
// that is `key` in either case ("&Update"), or "(&U)" after a text without it ("更新(&U)"); an
// "&" of the text itself is doubled.
std::u16string WithAccessKey(std::u16string_view text, char16_t key);

// Puts the eight localized texts on the seven status labels and the Update button, the button's
// with its access key, Alt+U.
void LoadStatusTexts(platform::Dialog& dialog, uint16_t languageId);

}  // namespace qx::ui
