#include "ui/texts.hpp"

#include "platform/system/lang.hpp"
#include "res/resource_ids.hpp"
#include "res/string_table.hpp"

namespace qx::ui {

std::optional<std::u16string> StringFromBlock(std::span<const char16_t> block, int index) {
  // Walk the counted entries up to ours; a block that ends before it lacks the entry.
  std::size_t pos = 0;
  for (int i = 0; i < index; ++i) {
    if (pos >= block.size()) return std::nullopt;
    pos += 1 + static_cast<std::size_t>(block[pos]);
  }
  if (pos >= block.size()) return std::nullopt;
  const std::size_t count = block[pos];
  if (count == 0 || count > block.size() - pos - 1) return std::nullopt;
  return std::u16string(block.data() + pos + 1, count);
}

std::optional<std::u16string> LoadResourceString(int id, uint16_t languageId) {
  if (id < 0 || id > 0xFFFF) return std::nullopt;
  const auto block = platform::FindStringBlock(static_cast<uint16_t>(id / 16 + 1), languageId,
                                               res::StringBlockResources());
  return StringFromBlock(block, id % 16);
}

std::u16string CommandLines(std::u16string_view command) {
  // The shell reads on after a line that ends in "|" or "&&", so the command runs the same
  // whether it is pasted as shown or on one line. A quoted part is never broken.
  std::u16string out;
  bool quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char16_t c = command[i];
    if (c == u'\'') quoted = !quoted;
    out += c;
    if (quoted || c != u' ' || out.size() < 2) continue;
    const std::u16string_view before = std::u16string_view(out).substr(0, out.size() - 1);
    if (before.ends_with(u" |") || before.ends_with(u" &&")) out.back() = u'\n';
  }
  return out;
}

std::u16string HubRefusedText(platform::HidStatus reason, uint16_t languageId) {
  if (reason != platform::HidStatus::AccessDenied || !platform::AccessDeniedIsPermission()) {
    return LoadResourceString(res::IDS_HUB_IN_USE, languageId).value_or(u"");
  }
  // The rule is the one the package installs (packaging/70-quibex-hub.rules): the user at the
  // seat may open the hub. It takes effect for a hub plugged in after the trigger.
  return LoadResourceString(res::IDS_HUB_ACCESS_DENIED, languageId).value_or(u"") + u"\n\n" +
         CommandLines(kHubAccessCommand);
}

void LoadStatusTexts(platform::Dialog& dialog, uint16_t languageId) {
  // Each string has the id of the control that shows it. A text that cannot be loaded leaves its
  // control as it is; the others are still set.
  static constexpr int kOrder[] = {
      res::IDC_ST_SUCCESS,  res::IDC_ST_INVALID,    res::IDC_ST_FAILED,    res::IDC_ST_PROGMODE,
      res::IDC_ST_UPDATING, res::IDC_ST_CONNECTING, res::IDC_ST_DETECTING, res::IDC_UPDATE};
  for (int id : kOrder) {
    auto text = LoadResourceString(id, languageId);
    if (!text) continue;
    if (id == res::IDC_UPDATE) text = WithAccessKey(*text, u'U');
    dialog.SetControlText(id, *text);
  }
}

std::u16string WithAccessKey(std::u16string_view text, char16_t key) {
  std::u16string out;
  bool marked = false;
  for (char16_t c : text) {
    if (c == u'&') {
      out += u"&&";
      continue;
    }
    const char16_t upper = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    if (!marked && upper == key) {
      out += u'&';
      marked = true;
    }
    out += c;
  }
  // A text without that letter (Chinese, Japanese) gets the key after it, as "(&U)".
  if (!marked) out += std::u16string(u"(&") + key + u")";
  return out;
}

}  // namespace qx::ui
