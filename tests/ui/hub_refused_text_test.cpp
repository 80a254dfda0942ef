// The message about a hub that cannot be opened, in every language.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "res/resource_ids.hpp"
#include "ui/texts.hpp"

namespace qx {
namespace {

TEST(HubRefusedText, NamesTheCauseInEveryLanguage) {
  for (uint16_t lang : {0x0409, 0x0404, 0x0411}) {
    SCOPED_TRACE(lang);
    const std::u16string denied = ui::HubRefusedText(platform::HidStatus::AccessDenied, lang);
    const std::u16string inUse = ui::HubRefusedText(platform::HidStatus::InUse, lang);
    const auto deniedText = ui::LoadResourceString(res::IDS_HUB_ACCESS_DENIED, lang);
    const auto inUseText = ui::LoadResourceString(res::IDS_HUB_IN_USE, lang);
    ASSERT_TRUE(deniedText && inUseText);
    EXPECT_NE(*deniedText, *inUseText);
    EXPECT_EQ(inUse, *inUseText);
#ifdef _WIN32
    // An exclusive holder is what a user on Windows meets; there is no rule to install.
    EXPECT_EQ(denied, *inUseText);
#else
    // The text, then the command on lines of its own, to copy as it stands.
    EXPECT_EQ(denied, *deniedText + u"\n\n" + ui::CommandLines(ui::kHubAccessCommand));
#endif
  }
  // Another language falls back to the neutral text.
  EXPECT_EQ(ui::HubRefusedText(platform::HidStatus::InUse, 0x0407),
            ui::HubRefusedText(platform::HidStatus::InUse, 0x0409));
}

// The command is shown on lines that end at the shell's "|" and "&&", never inside a path or a
// quoted part, and the lines joined again are the command.
TEST(HubRefusedText, CommandBreaksOnlyWhereTheShellReadsOn) {
  const std::u16string lines = ui::CommandLines(ui::kHubAccessCommand);
  std::u16string joined = lines;
  for (char16_t& c : joined) {
    if (c == u'\n') c = u' ';
  }
  EXPECT_EQ(joined, ui::kHubAccessCommand);
  std::size_t start = 0;
  int count = 0;
  while (start <= lines.size()) {
    const std::size_t end = std::min(lines.find(u'\n', start), lines.size());
    const std::u16string line = lines.substr(start, end - start);
    ++count;
    if (end < lines.size()) {
      EXPECT_TRUE(line.ends_with(u" |") || line.ends_with(u" &&")) << count;
    }
    EXPECT_EQ(std::count(line.begin(), line.end(), u'\'') % 2, 0) << "a quote broken: " << count;
    start = end + 1;
  }
  EXPECT_GE(count, 2);
  EXPECT_EQ(ui::CommandLines(u"echo 'a | b && c' | x"), u"echo 'a | b && c' |\nx");
}

#if defined(QX_SOURCE_DIR) && !defined(_WIN32)
// The command writes the very rule the package installs; a rule changed in one place only would
// have users install an old one.
TEST(HubRefusedText, TheCommandWritesThePackagesRule) {
  std::ifstream file(QX_SOURCE_DIR "/packaging/70-quibex-hub.rules");
  ASSERT_TRUE(file) << "packaging/70-quibex-hub.rules";
  std::string line, rule;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] != '#') rule = line;
  }
  std::u16string rule16(rule.begin(), rule.end());  // the rule is ASCII
  const std::u16string command = ui::kHubAccessCommand;
  EXPECT_NE(
      command.find(u"echo '" + rule16 + u"' | sudo tee /etc/udev/rules.d/70-quibex-hub.rules"),
      std::u16string::npos);
}
#endif

}  // namespace
}  // namespace qx
