// The two products of res/strings.tsv agree: the resource script fragment for the Windows build,
// read back here as the resource compiler reads it, holds exactly the strings of the string
// blocks compiled into this build.
#if defined(__linux__)

#include "res/string_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "ui/texts.hpp"

namespace qx::ui {
namespace {

namespace fs = std::filesystem;

// The generated fragment sits in the build tree next to the library that carries the blocks:
// <build>/QuibexUpdateAP/generated/strings.rc, with this test in <build>/tests/. QX_STRINGS_RC
// overrides it.
fs::path ResourceScriptPath() {
  if (const char* path = std::getenv("QX_STRINGS_RC"); path != nullptr && *path != '\0') {
    return path;
  }
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  return fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path().parent_path() /
         "QuibexUpdateAP" / "generated" / "strings.rc";
}

// UTF-8 to UTF-16; false on a malformed sequence.
bool Utf16(const std::string& in, std::u16string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= in.size()) return false;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    i += 1 + extra;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return true;
}

using Strings = std::map<std::pair<uint16_t, int>, std::u16string>;  // (language, id) -> text

// Reads the STRINGTABLEs of a resource script fragment as the resource compiler does: a
// LANGUAGE statement sets the language of the tables after it; inside BEGIN/END each line is
// `id, L"text"` with "" standing for one quote.
::testing::AssertionResult ParseResourceScript(const std::string& script, Strings& strings) {
  std::istringstream in(script);
  std::string line;
  int lineNo = 0;
  bool sawCodePage = false;
  bool inTable = false;
  bool haveLanguage = false;
  uint16_t language = 0;
  const std::regex languageRe(
      R"(^\s*LANGUAGE\s+(0x[0-9A-Fa-f]+|\d+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*$)");
  const std::regex entryRe(R"re(^\s*(\d+)\s*,?\s*L?"((?:[^"]|"")*)"\s*$)re");
  std::smatch m;
  while (std::getline(in, line)) {
    ++lineNo;
    const auto where = [&] { return "line " + std::to_string(lineNo) + ": " + line; };
    if (line.find_first_not_of(" \t\r") == std::string::npos || line.rfind("//", 0) == 0) continue;
    if (line == "#pragma code_page(65001)") {
      sawCodePage = true;
    } else if (std::regex_match(line, m, languageRe)) {
      const unsigned long primary = std::stoul(m[1], nullptr, 0);
      const unsigned long sub = std::stoul(m[2], nullptr, 0);
      language = static_cast<uint16_t>((sub << 10) | primary);
      haveLanguage = true;
    } else if (line == "STRINGTABLE") {
      if (!haveLanguage) return ::testing::AssertionFailure() << "no LANGUAGE before " << where();
    } else if (line == "BEGIN") {
      inTable = true;
    } else if (line == "END") {
      inTable = false;
    } else if (inTable && std::regex_match(line, m, entryRe)) {
      std::string text = m[2];
      for (std::size_t pos = 0; (pos = text.find("\"\"", pos)) != std::string::npos; ++pos) {
        text.erase(pos, 1);
      }
      std::u16string utf16;
      if (!Utf16(text, utf16)) return ::testing::AssertionFailure() << "bad UTF-8 at " << where();
      if (!strings.emplace(std::make_pair(language, std::stoi(m[1])), utf16).second) {
        return ::testing::AssertionFailure() << "duplicate string at " << where();
      }
    } else {
      return ::testing::AssertionFailure() << "unexpected " << where();
    }
  }
  if (!sawCodePage) return ::testing::AssertionFailure() << "no UTF-8 code page pragma";
  return ::testing::AssertionSuccess();
}

TEST(StringTable, ResourceScriptHoldsExactlyTheCompiledInBlocks) {
  const fs::path path = ResourceScriptPath();
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << path;
  std::stringstream script;
  script << file.rdbuf();
  Strings fromScript;
  ASSERT_TRUE(ParseResourceScript(script.str(), fromScript));

  Strings fromBlocks;
  std::set<std::pair<uint16_t, uint16_t>> seen;
  for (const res::StringBlockResource& block : res::StringBlockResources()) {
    EXPECT_TRUE(seen.emplace(block.blockId, block.languageId).second)
        << "block " << block.blockId << " twice in language " << block.languageId;
    // Exactly sixteen counted entries, nothing after them.
    std::size_t pos = 0;
    for (int index = 0; index < 16; ++index) {
      ASSERT_LT(pos, block.data.size()) << "block " << block.blockId << " entry " << index;
      pos += 1 + block.data[pos];
    }
    EXPECT_EQ(pos, block.data.size()) << "block " << block.blockId;
    for (int index = 0; index < 16; ++index) {
      if (auto text = StringFromBlock(block.data, index)) {
        fromBlocks[{block.languageId, (block.blockId - 1) * 16 + index}] = *text;
      }
    }
  }
  EXPECT_EQ(fromScript, fromBlocks);
  // Three languages of fifteen strings each (the eight texts of the dialog, the two of the
  // message box about a hub that cannot be opened, the one about a hub that another program is
  // updating, the one about a writer lock the system does not give, the version's accessible
  // label and the two status lines about a hub that cannot be opened), in the two blocks 63 and
  // 64.
  EXPECT_EQ(fromBlocks.size(), 45u);
  const std::set<std::pair<uint16_t, uint16_t>> blocks = {{63, 0x0000}, {63, 0x0404}, {63, 0x0411},
                                                          {64, 0x0000}, {64, 0x0404}, {64, 0x0411}};
  EXPECT_EQ(seen, blocks);
}

TEST(StringTable, ResourceScriptReaderRejectsWhatTheCompilerWouldNotTake) {
  Strings strings;
  EXPECT_FALSE(ParseResourceScript("STRINGTABLE\nBEGIN\n 1, L\"x\"\nEND\n", strings));
  EXPECT_FALSE(
      ParseResourceScript("#pragma code_page(65001)\nLANGUAGE 0x4, 0x1\nSTRINGTABLE\n"
                          "BEGIN\n 1, L\"x\"\n 1, L\"y\"\nEND\n",
                          strings));
  strings.clear();
  ASSERT_TRUE(
      ParseResourceScript("#pragma code_page(65001)\nLANGUAGE 0x11, 0x1\nSTRINGTABLE\n"
                          "BEGIN\n 1003, L\"say \"\"\xE6\x9B\xB4\"\"\"\nEND\n",
                          strings));
  EXPECT_EQ((strings[{0x0411, 1003}]), u"say \"更\"");
}

}  // namespace
}  // namespace qx::ui

#endif  // __linux__
