// The status texts: lookup by id and language with the fallback, the string block format, and
// the texts that start-up puts on the controls.
#include "ui/texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/system/utf8.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"
#include "support/dialog_headless.hpp"
#include "support/recording_client.hpp"

namespace qx::ui {
namespace {

using namespace qx::res;

std::string Show(const std::optional<std::u16string>& text) {
  return text ? "\"" + platform::ToUtf8(*text) + "\"" : std::string("(missing)");
}

struct StatusText {
  int id;
  std::u16string neutral, taiwan, japanese;
  // Lengths in UTF-16 code units, as a second check on the characters above.
  std::size_t neutralLength, taiwanLength, japaneseLength;
};

const std::vector<StatusText>& StatusTexts() {
  static const std::vector<StatusText> texts = {
      {IDC_ST_SUCCESS, u"Update successful", u"更新成功", u"更新に成功しました", 17, 4, 9},
      {IDC_UPDATE, u"Update", u"更新", u"更新", 6, 2, 2},
      {IDC_ST_FAILED, u"Update failed, please execute again?", u"更新失敗\uFF0C請重新執行",
       u"更新に失敗しました\u3002もう一度実行してください\u3002", 36, 10, 23},
      {IDC_ST_PROGMODE, u"Device is updating\u2026", u"處於燒錄模式中",
       u"デバイスを更新しています\u2026", 19, 7, 13},
      {IDC_ST_INVALID,
       u"Software update tool is invalid. Please download software update tool again.",
       u"更新軟體錯誤\uFF0C請重新下載",
       u"ソフトウェア更新ツールが無効です\u3002"
       u"ソフトウェア更新ツールをもう一度ダウンロードしてください\u3002",
       76, 12, 46},
      {IDC_ST_UPDATING, u"Updating\u2026..please do NOT remove device", u"更新中\uFF0C請勿移除裝置",
       u"更新中です\u2026デバイスを取り外さないでください", 38, 10, 22},
      {IDC_ST_CONNECTING, u"Connecting device\u2026", u"裝置連接中",
       u"デバイスに接続しています\u2026", 18, 5, 13},
      {IDC_ST_DETECTING, u"Detecting\u2026", u"偵測中", u"デバイスを検出しています\u2026", 10, 3,
       13},
  };
  return texts;
}

enum class Table { Neutral, Taiwan, Japanese };

// Chinese (Taiwan) and Japanese have tables of their own; every other language, the other
// Chinese ones included, gets the neutral one.
TEST(LoadResourceString, FindsEachTextInTheTableOfItsLanguage) {
  const struct {
    uint16_t languageId;
    Table table;
  } languages[] = {
      {0x0404, Table::Taiwan},    // Chinese (Taiwan)
      {0x0411, Table::Japanese},  // Japanese
      {0x0804, Table::Neutral},   // Chinese (PRC)
      {0x0C04, Table::Neutral},   // Chinese (Hong Kong)
      {0x0409, Table::Neutral},   // English (United States)
      {0x0436, Table::Neutral},   // Afrikaans: no table of its own
      {0x0000, Table::Neutral},   // neutral itself
      // Same primary language as Japanese, another sublanguage: the fallback is 0x0011 then
      // neutral, never the Japanese table.
      {0x0811, Table::Neutral},
  };
  for (const auto& lang : languages) {
    for (const StatusText& text : StatusTexts()) {
      const std::u16string& expected = lang.table == Table::Taiwan     ? text.taiwan
                                       : lang.table == Table::Japanese ? text.japanese
                                                                       : text.neutral;
      const auto found = LoadResourceString(text.id, lang.languageId);
      EXPECT_EQ(found, expected) << "string " << text.id << " in language 0x" << std::hex
                                 << lang.languageId << ": " << Show(found) << ", expected "
                                 << Show(expected);
    }
  }
}

TEST(LoadResourceString, TextsHaveTheirLengthsInUtf16Units) {
  for (const StatusText& text : StatusTexts()) {
    EXPECT_EQ(text.neutral.size(), text.neutralLength) << text.id;
    EXPECT_EQ(text.taiwan.size(), text.taiwanLength) << text.id;
    EXPECT_EQ(text.japanese.size(), text.japaneseLength) << text.id;
    EXPECT_EQ(LoadResourceString(text.id, 0x0000).value_or(u"").size(), text.neutralLength);
    EXPECT_EQ(LoadResourceString(text.id, 0x0404).value_or(u"").size(), text.taiwanLength);
    EXPECT_EQ(LoadResourceString(text.id, 0x0411).value_or(u"").size(), text.japaneseLength);
  }
}

#ifdef QX_SOURCE_DIR
// Every string id of the table, as its source file lists them: a string added later is checked
// without being named here.
std::vector<int> EveryStringId() {
  std::ifstream file(QX_SOURCE_DIR "/QuibexUpdateAP/res/strings.tsv");
  EXPECT_TRUE(file) << "QuibexUpdateAP/res/strings.tsv";
  std::set<int> ids;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    ids.insert(std::stoi(line.substr(0, line.find('\t'))));
  }
  return {ids.begin(), ids.end()};
}

// The Chinese and Japanese texts are punctuated as those languages are written: a clause or a
// sentence never ends in an ASCII comma or full stop between spaces (" , " read as a stray mark).
TEST(LoadResourceString, ChineseAndJapaneseTextsUseTheirOwnPunctuation) {
  const std::vector<int> ids = EveryStringId();
  EXPECT_GE(ids.size(), 12u);
  for (uint16_t languageId : {0x0404, 0x0411}) {
    for (int id : ids) {
      const std::u16string text = LoadResourceString(id, languageId).value_or(u"");
      EXPECT_FALSE(text.empty()) << id << " in 0x" << std::hex << languageId;
      for (char16_t mark : {u',', u'.', u'?', u'!'}) {
        EXPECT_EQ(text.find(mark), std::u16string::npos)
            << id << " in 0x" << std::hex << languageId << ": " << Show(text);
      }
    }
  }
}
#endif

TEST(LoadResourceString, StringsThatTheTableDoesNotHaveAreMissing) {
  // The model text and the notice keep their template texts: no string of their ids.
  for (int id : {IDC_MODEL_TEXT, IDC_FW_VERSION, IDC_NOTICE, IDC_PROGRESS, 1011, 992, 1023}) {
    EXPECT_EQ(LoadResourceString(id, 0x0409), std::nullopt) << id;
  }
  // Blocks that do not exist at all.
  EXPECT_EQ(LoadResourceString(0, 0x0409), std::nullopt);
  EXPECT_EQ(LoadResourceString(1024, 0x0404), std::nullopt);
}

// Hand-made blocks: entry i is a count followed by that many UTF-16 units.
TEST(StringFromBlock, ReadsCountedEntriesAndTreatsEmptyOrCutOffOnesAsMissing) {
  // Entries 0..2: "ab", (count 0), "xyz"; the block ends there.
  const std::vector<char16_t> block = {2, u'a', u'b', 0, 3, u'x', u'y', u'z'};
  const struct {
    std::vector<char16_t> block;
    int index;
    std::optional<std::u16string> expected;
    const char* what;
  } cases[] = {
      {block, 0, u"ab", "first entry"},
      {block, 2, u"xyz", "entry after an empty one"},
      {block, 1, std::nullopt, "count 0"},
      {block, 3, std::nullopt, "block ends before the entry"},
      {block, 15, std::nullopt, "block ends long before the entry"},
      {{2, u'a', u'b', 0, 3, u'x', u'y'}, 2, std::nullopt, "count runs past the end"},
      {{2, u'a'}, 1, std::nullopt, "an earlier entry runs past the end"},
      {{}, 0, std::nullopt, "empty block"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, u'!'}, 15, u"!", "last of sixteen"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 15, std::nullopt, "sixteen empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringFromBlock(c.block, c.index), c.expected) << c.what;
  }
}

class LoadStatusTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dialog_->Start(MainDialogTemplate(), client_)); }
  void TearDown() override { dialog_->EndAndJoin(); }

  void Load(uint16_t languageId) {
    dialog_->RunOnUiThread([&] { LoadStatusTexts(*dialog_, languageId); });
  }

  test::RecordingClient client_;
  std::shared_ptr<platform::HeadlessDialog> dialog_ = platform::MakeHeadlessDialog();
};

// The template's text of 1009 has "not" in small letters; the program's table has "NOT".
TEST_F(LoadStatusTextsTest, ReplacesTheTemplateTextOfTheUpdatingLabel) {
  const auto& controls = MainDialogTemplate().controls;
  const auto updating = std::find_if(controls.begin(), controls.end(),
                                     [](const auto& c) { return c.id == IDC_ST_UPDATING; });
  ASSERT_NE(updating, controls.end());
  ASSERT_EQ(std::u16string(updating->text), u"Updating\u2026..please do not remove device");

  for (uint16_t languageId : {0x0409, 0x0436, 0x0804}) {
    Load(languageId);
    EXPECT_EQ(dialog_->GetControlText(IDC_ST_UPDATING),
              u"Updating\u2026..please do NOT remove device")
        << std::hex << languageId;
  }
}

TEST_F(LoadStatusTextsTest, SetsTheEightTextsInOrderAndNothingElse) {
  const size_t mark = dialog_->ChangeCount();
  Load(0x0404);
  const std::vector<platform::DialogChange> expected = {
      platform::DialogChange::Text(IDC_ST_SUCCESS, u"更新成功"),
      platform::DialogChange::Text(IDC_ST_INVALID, u"更新軟體錯誤\uFF0C請重新下載"),
      platform::DialogChange::Text(IDC_ST_FAILED, u"更新失敗\uFF0C請重新執行"),
      platform::DialogChange::Text(IDC_ST_PROGMODE, u"處於燒錄模式中"),
      platform::DialogChange::Text(IDC_ST_UPDATING, u"更新中\uFF0C請勿移除裝置"),
      platform::DialogChange::Text(IDC_ST_CONNECTING, u"裝置連接中"),
      platform::DialogChange::Text(IDC_ST_DETECTING, u"偵測中"),
      // With its access key, Alt+U, after a text that has no U.
      platform::DialogChange::Text(IDC_UPDATE, u"更新(&U)"),
  };
  EXPECT_EQ(dialog_->Changes(mark), expected) << dialog_->DescribeChanges(mark);
  // Not localized: the model line, the version and the notice keep their texts.
  EXPECT_EQ(dialog_->GetControlText(IDC_MODEL_TEXT), u"Android AOA/OTG HUB");
  EXPECT_EQ(dialog_->GetControlText(IDC_FW_VERSION), u"V00.00");
}

// The Update button's access key: before the first U of a Latin text, after a text without one,
// and a "&" of the text itself kept as one.
TEST(WithAccessKey, MarksTheKeyOnceOrAppendsIt) {
  const struct {
    std::u16string_view text;
    std::u16string expected;
  } cases[] = {
      {u"Update", u"&Update"}, {u"Re-upload", u"Re-&upload"},
      {u"更新", u"更新(&U)"},  {u"Up & up", u"&Up && up"},
      {u"", u"(&U)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WithAccessKey(c.text, u'U'), c.expected) << platform::ToUtf8(c.expected);
}

}  // namespace
}  // namespace qx::ui
