// The Linux build's UI language: from the locale environment to a Windows language id, and the
// string block fallback that follows from it.
#if defined(__linux__)

#include "platform/system/lang.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/system/lang_linux.hpp"
#include "res/string_table.hpp"

namespace qx::platform {
namespace {

// The language part picks the primary language and the territory its variant, while letter case,
// "_" or "-", the encoding and an "@" modifier make no difference. A territory that is missing or
// unknown falls back to the language's default, so "en_XX" gives 0x0409 like "en". 0 means that no
// language could be told, which covers "C", "POSIX" and the empty name as well as unknown
// languages.
TEST(LanguageIdFromLocaleName, MapsLocaleNamesAsWindowsNumbersLanguages) {
  const struct {
    const char* name;
    uint16_t expected;
  } cases[] = {
      {"zh_TW.UTF-8", 0x0404},
      {"zh_TW", 0x0404},
      {"zh-TW", 0x0404},
      {"zh_tw.utf8", 0x0404},
      {"ja_JP.UTF-8", 0x0411},
      {"ja", 0x0411},
      {"ja_JP@euro", 0x0411},
      {"zh_CN.UTF-8", 0x0804},
      {"zh_HK.UTF-8", 0x0C04},
      {"zh_SG", 0x1004},
      {"zh", 0x0804},
      {"en_US.UTF-8", 0x0409},
      {"en", 0x0409},
      {"en_GB.UTF-8", 0x0809},
      {"en_XX", 0x0409},
      {"de_DE.UTF-8", 0x0407},
      {"de_AT@euro", 0x0C07},
      {"fr_CA", 0x0C0C},
      {"pt_BR.UTF-8", 0x0416},
      {"pt_PT", 0x0816},
      {"ko_KR.UTF-8", 0x0412},
      {"ru_RU.UTF-8", 0x0419},
      {"xx_YY.UTF-8", 0},
      {"C", 0},
      {"POSIX", 0},
      {"C.UTF-8", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageIdFromLocaleName(c.name), c.expected) << c.name;
  }
}

// The variables come from a map through a lookup function, so the result does not depend on the
// locale of the machine running the test. LANGUAGE counts only beside a locale other than C: "ja"
// wins over LC_ALL=zh_TW.UTF-8, but with LC_ALL=C.UTF-8 the result is LANGID_FALLBACK.
TEST(UiLanguageFromEnvironment, TakesTheFirstSetVariableInPrecedenceOrder) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    uint16_t expected;
    const char* what;
  } cases[] = {
      {{{"LANG", "zh_TW.UTF-8"}}, 0x0404, "LANG alone"},
      {{{"LANG", "ja_JP.UTF-8"}}, 0x0411, "LANG alone"},
      {{{"LANG", "zh_CN.UTF-8"}}, 0x0804, "LANG alone"},
      {{{"LANGUAGE", "ja:zh_TW"}, {"LC_ALL", "zh_TW.UTF-8"}}, 0x0411, "LANGUAGE's first entry"},
      {{{"LANGUAGE", "zh_TW:ja"}, {"LANG", "en_US.UTF-8"}}, 0x0404, "LANGUAGE over LANG"},
      {{{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "ja_JP"}, {"LANG", "en_US"}},
       0x0404,
       "LC_ALL over LC_MESSAGES"},
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "zh_TW.UTF-8"}}, 0x0411, "LC_MESSAGES over LANG"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, 0x0411, "empty ones skipped"},
      {{{"LC_ALL", "C"}, {"LANG", "zh_TW.UTF-8"}}, LANGID_FALLBACK, "LC_ALL=C wins"},
      {{{"LC_MESSAGES", "POSIX"}, {"LANG", "ja_JP.UTF-8"}}, LANGID_FALLBACK, "POSIX wins"},
      {{{"LANGUAGE", "ja"}, {"LC_ALL", "C.UTF-8"}}, LANGID_FALLBACK, "LANGUAGE ignored under C"},
      {{{"LANGUAGE", "ja"}}, LANGID_FALLBACK, "LANGUAGE ignored without a locale"},
      {{{"LANG", "zh_Hant.UTF-8"}}, 0x0404, "Traditional script"},
      {{{"LANG", "zh-Hant-HK"}}, 0x0C04, "script and territory"},
      {{{"LANG", "zh_Hans"}}, 0x0804, "Simplified script"},
      {{{"LANGUAGE", ":ja"}, {"LANG", "zh_TW.UTF-8"}}, 0x0404, "empty first entry skipped"},
      {{{"LANG", "C.UTF-8"}}, LANGID_FALLBACK, "only C"},
      {{{"LANG", "xx_YY.UTF-8"}, {"LC_ALL", "tlh"}}, LANGID_FALLBACK, "unknown language"},
      {{}, LANGID_FALLBACK, "nothing set"},
  };
  for (const auto& c : cases) {
    // Answers as getenv does: null for an unset name, "" for one set to nothing. The pointer goes
    // into the case's own string, which outlives the call.
    const uint16_t id = UiLanguageFromEnvironment([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it != c.env.end() ? it->second.c_str() : nullptr;
    });
    EXPECT_EQ(id, c.expected) << c.what;
  }
}

// Sets the four locale variables for one test and puts the old values back afterwards.
class LocaleEnvironment {
 public:
  // Clearing matters as much as saving: an LC_ALL inherited from the shell would outrank the LANG
  // or LC_MESSAGES a test sets.
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied, because later changes to the environment may invalidate getenv's pointer. nullopt
      // keeps "unset" apart from "set but empty", so that each is restored as it was.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
  }
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // A test may set only variables listed here; another one would stay set for the tests that
  // follow.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(GetUserDefaultUILanguage, ReadsTheProcessEnvironment) {
  LocaleEnvironment env;
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
  // LC_MESSAGES outranks LANG here, and LC_ALL then outranks both. The second answer also needs
  // the environment read afresh on every call, not remembered from the first.
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0404);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
}

TEST(FindStringBlock, FallsBackToTheNeutralBlock) {
  // An exact lookup with no fallback. It returns the block's address, so the comparison below
  // proves which block was chosen, not merely that the texts are equal.
  auto blockOf = [](uint16_t blockId, uint16_t languageId) {
    for (const res::StringBlockResource& block : res::StringBlockResources()) {
      if (block.blockId == blockId && block.languageId == languageId) return block.data.data();
    }
    return static_cast<const char16_t*>(nullptr);
  };
  // Only the full id matches: 0x0811 shares its primary language with 0x0411 and still gets the
  // neutral block 0x0000.
  const struct {
    uint16_t asked, found;
  } cases[] = {
      {0x0404, 0x0404}, {0x0411, 0x0411}, {0x0804, 0x0000}, {0x0C04, 0x0000},
      {0x0409, 0x0000}, {0x0004, 0x0000}, {0x0811, 0x0000}, {0x0000, 0x0000},
  };
  for (uint16_t blockId : {63, 64}) {
    for (const auto& c : cases) {
      // Without this check, a block absent from the table could compare equal to an empty result,
      // null against null.
      ASSERT_NE(blockOf(blockId, c.found), nullptr);
      EXPECT_EQ(FindStringBlock(blockId, c.asked, res::StringBlockResources()).data(),
                blockOf(blockId, c.found))
          << "block " << blockId << " for 0x" << std::hex << c.asked;
    }
  }
  // With neither an exact nor a neutral block under the number, the result is empty.
  EXPECT_TRUE(FindStringBlock(1, 0x0409, res::StringBlockResources()).empty());
  EXPECT_TRUE(FindStringBlock(65, 0x0404, res::StringBlockResources()).empty());
}

}  // namespace
}  // namespace qx::platform

#endif  // __linux__
