#pragma once
// The user's preferred language, from the environment the desktop session sets.
#include <functional>
#include <string>
#include <string_view>

namespace tarn2::platform {

// Looks up one environment variable; nullptr when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

// A POSIX locale name as a language tag: "zh_TW.UTF-8" → "zh-TW", "ja_JP@x" → "ja-JP",
// "C" and "POSIX" → "en". Empty when the name gives no language.
std::string locale_name_to_tag(std::string_view name);

// LANGUAGE (its first usable entry), then LC_ALL, LC_MESSAGES and LANG; "en" when none
// names a language.
std::string preferred_language(const EnvLookup& env);

// The same, from this process's environment.
std::string preferred_language();

}  // namespace tarn2::platform
