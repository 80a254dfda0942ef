#include "ui/texts.hpp"

#include "platform/lang.hpp"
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

std::u16string HubRefusedText(platform::HidStatus reason, uint16_t languageId) {
#ifdef _WIN32
  (void)reason;
  return LoadResourceString(res::IDS_HUB_IN_USE, languageId).value_or(u"");
#else
  if (reason != platform::HidStatus::AccessDenied) {
    return LoadResourceString(res::IDS_HUB_IN_USE, languageId).value_or(u"");
  }
  // The rule is the one the package installs (packaging/70-quibex-hub.rules): the user at the
  // seat may open the hub. It takes effect for a hub plugged in after the trigger.
  return LoadResourceString(res::IDS_HUB_ACCESS_DENIED, languageId).value_or(u"") + u"\n\n" +
         kHubAccessCommand;
#endif
}

void LoadStatusTexts(platform::Dialog& dialog, uint16_t languageId) {
  // Each string has the id of the control that shows it. A text that cannot be loaded leaves its
  // control as it is; the others are still set.
  static constexpr int kOrder[] = {
      res::IDC_ST_SUCCESS,  res::IDC_ST_INVALID,    res::IDC_ST_FAILED,    res::IDC_ST_PROGMODE,
      res::IDC_ST_UPDATING, res::IDC_ST_CONNECTING, res::IDC_ST_DETECTING, res::IDC_UPDATE};
  for (int id : kOrder) {
    if (auto text = LoadResourceString(id, languageId)) dialog.SetControlText(id, *text);
  }
}

}  // namespace qx::ui
