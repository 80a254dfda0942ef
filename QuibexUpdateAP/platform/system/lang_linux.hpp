// How the Linux build turns the locale environment into a Windows language id.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qx::platform {

// English (United States): what a user gets whose locale names no language we know.
inline constexpr uint16_t LANGID_FALLBACK = 0x0409;

// The Windows language id of one POSIX locale name: "zh_TW.UTF-8" -> 0x0404, "ja_JP" -> 0x0411,
// "ja" -> 0x0411, "zh_CN" -> 0x0804, "de_AT@euro" -> 0x0C07. A language we know with a
// territory we do not gets the language's default sublanguage. 0 for a language we do not know,
// and for "C" and "POSIX".
uint16_t LanguageIdFromLocaleName(std::string_view name);

// The UI language from the environment, looked up through `getEnv`: the first non-empty one of
// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG that is not "C" or "POSIX" decides;
// LANGID_FALLBACK when none does or when its language is unknown.
uint16_t UiLanguageFromEnvironment(const std::function<const char*(const char*)>& getEnv);

}  // namespace qx::platform
