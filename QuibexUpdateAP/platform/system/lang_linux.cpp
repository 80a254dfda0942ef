// The UI language and the string table on Linux: the language comes from the locale
// environment, the string blocks are the ones the program carries (handed in).
#include "platform/system/lang_linux.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/system/lang.hpp"

namespace qx::platform {
namespace {

struct LocaleLanguage {
  std::string_view language;   // ISO 639 code, lower case
  std::string_view territory;  // ISO 3166 code, upper case; empty: the language's default
  uint16_t languageId;
};

// Windows numbers a language id as primary language (low 10 bits) and sublanguage (high 6).
// The first row of each language is its default, used for a territory not listed.
constexpr LocaleLanguage kLocales[] = {
    {"ar", "", 0x0401},
    {"ar", "SA", 0x0401},
    {"ar", "EG", 0x0C01},
    {"bg", "", 0x0402},
    {"ca", "", 0x0403},
    {"cs", "", 0x0405},
    {"da", "", 0x0406},
    {"de", "", 0x0407},
    {"de", "DE", 0x0407},
    {"de", "CH", 0x0807},
    {"de", "AT", 0x0C07},
    {"de", "LU", 0x1007},
    {"el", "", 0x0408},
    {"en", "", 0x0409},
    {"en", "US", 0x0409},
    {"en", "GB", 0x0809},
    {"en", "AU", 0x0C09},
    {"en", "CA", 0x1009},
    {"en", "NZ", 0x1409},
    {"en", "IE", 0x1809},
    {"en", "ZA", 0x1C09},
    {"en", "IN", 0x4009},
    {"en", "SG", 0x4809},
    {"es", "", 0x0C0A},
    {"es", "ES", 0x0C0A},
    {"es", "MX", 0x080A},
    {"es", "AR", 0x2C0A},
    {"es", "US", 0x540A},
    {"et", "", 0x0425},
    {"fa", "", 0x0429},
    {"fi", "", 0x040B},
    {"fr", "", 0x040C},
    {"fr", "FR", 0x040C},
    {"fr", "BE", 0x080C},
    {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C},
    {"he", "", 0x040D},
    {"hi", "", 0x0439},
    {"hr", "", 0x041A},
    {"hu", "", 0x040E},
    {"id", "", 0x0421},
    {"is", "", 0x040F},
    {"it", "", 0x0410},
    {"it", "CH", 0x0810},
    {"ja", "", 0x0411},
    {"ko", "", 0x0412},
    {"lt", "", 0x0427},
    {"lv", "", 0x0426},
    {"ms", "", 0x043E},
    {"nb", "", 0x0414},
    {"no", "", 0x0414},
    {"nn", "", 0x0814},
    {"nl", "", 0x0413},
    {"nl", "BE", 0x0813},
    {"pl", "", 0x0415},
    {"pt", "", 0x0416},
    {"pt", "PT", 0x0816},
    {"pt", "BR", 0x0416},
    {"ro", "", 0x0418},
    {"ru", "", 0x0419},
    {"sk", "", 0x041B},
    {"sl", "", 0x0424},
    {"sr", "", 0x241A},
    {"sv", "", 0x041D},
    {"sv", "FI", 0x081D},
    {"th", "", 0x041E},
    {"tr", "", 0x041F},
    {"uk", "", 0x0422},
    {"vi", "", 0x042A},
    // A bare "zh" is most often simplified Chinese; Taiwan is the one Chinese table we carry.
    {"zh", "", 0x0804},
    {"zh", "CN", 0x0804},
    {"zh", "TW", 0x0404},
    {"zh", "HK", 0x0C04},
    {"zh", "SG", 0x1004},
    {"zh", "MO", 0x1404},
};

bool IsNeutralLocale(std::string_view name) {
  // "C.UTF-8" is the C locale with another character set.
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  return base == "C" || base == "POSIX";
}

}  // namespace

uint16_t LanguageIdFromLocaleName(std::string_view name) {
  if (IsNeutralLocale(name)) return 0;
  name = name.substr(0, name.find_first_of(".@"));
  const std::size_t sep = name.find_first_of("_-");
  std::string language(name.substr(0, sep));
  std::string territory(sep == std::string_view::npos ? std::string_view() : name.substr(sep + 1));
  // A script subtag ("zh_Hant", "zh-Hant-TW") names the writing; Traditional Chinese without a
  // territory is read as Taiwan's, Simplified as the PRC's.
  if (const std::size_t dash = territory.find_first_of("_-"); dash != std::string::npos) {
    territory = territory.substr(dash + 1);
  } else if (territory.size() == 4) {
    territory = territory == "Hant" || territory == "hant" ? "TW" : "CN";
  }
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(territory.begin(), territory.end(), territory.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  uint16_t byLanguage = 0;
  for (const LocaleLanguage& entry : kLocales) {
    if (entry.language != language) continue;
    if (entry.territory == territory) return entry.languageId;
    if (byLanguage == 0) byLanguage = entry.languageId;
  }
  return byLanguage;
}

uint16_t UiLanguageFromEnvironment(const std::function<const char*(const char*)>& getEnv) {
  auto get = [&](const char* name) {
    const char* raw = getEnv(name);
    return raw != nullptr ? std::string_view(raw) : std::string_view();
  };
  // The messages locale is the first of these that is set, as for every program on the desktop.
  std::string_view locale;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = get(var);
    if (!locale.empty()) break;
  }
  // A user who asked for the C locale gets the neutral texts, whatever LANGUAGE says.
  if (locale.empty() || IsNeutralLocale(locale)) return LANGID_FALLBACK;
  // Otherwise LANGUAGE, a list of preferences separated by colons, comes first.
  std::string_view preferred = get("LANGUAGE");
  preferred = preferred.substr(0, preferred.find(':'));
  if (!preferred.empty() && !IsNeutralLocale(preferred)) {
    if (const uint16_t id = LanguageIdFromLocaleName(preferred)) return id;
  }
  const uint16_t id = LanguageIdFromLocaleName(locale);
  return id != 0 ? id : LANGID_FALLBACK;
}

uint16_t GetUserDefaultUILanguage() {
  return UiLanguageFromEnvironment([](const char* name) { return std::getenv(name); });
}

std::span<const char16_t> FindStringBlock(uint16_t blockId, uint16_t languageId,
                                          std::span<const StringBlockResource> compiledIn) {
  auto find = [&](uint16_t lang) -> const StringBlockResource* {
    for (const StringBlockResource& block : compiledIn) {
      if (block.blockId == blockId && block.languageId == lang) return &block;
    }
    return nullptr;
  };
  // The exact language, then its primary language with the neutral sublanguage, then neutral.
  const uint16_t primaryOnly = languageId & 0x03FF;
  for (uint16_t lang : {languageId, primaryOnly, uint16_t{0}}) {
    if (const StringBlockResource* block = find(lang)) return block->data;
  }
  return {};
}

}  // namespace qx::platform
