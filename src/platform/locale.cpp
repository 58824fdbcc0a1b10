/*
 * Picks a language tag from environment variables by trying each candidate in order and taking the
 * first that locale_name_to_tag can convert. The lookup is passed in, so the choice can run on any
 * set of values; the overload without arguments supplies std::getenv.
 */
#include "platform/locale.h"

#include <cstdlib>

namespace tarn2::platform {

std::string locale_name_to_tag(std::string_view name) {
  // Drop the codeset and the modifier: "language[_territory][.codeset][@modifier]".
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  if (name.empty()) return {};
  // Tested after the cut, so "C.UTF-8" also gives "en".
  if (name == "C" || name == "POSIX") return "en";
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  const bool plain = tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") ==
                     std::string::npos;
  // An empty result tells preferred_language to try its next candidate.
  if (!plain || tag.front() == '-') return {};
  return tag;
}

std::string preferred_language(const EnvLookup& env) {
  // LANGUAGE is a priority list separated by colons.
  if (const char* list = env("LANGUAGE"); list != nullptr) {
    // Empty and unusable entries are passed over: ":de_DE:fr" gives "de-DE".
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      auto tag = locale_name_to_tag(rest.substr(0, colon));
      if (!tag.empty()) return tag;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(name);
    // A variable set to the empty string counts as unset.
    if (value == nullptr || value[0] == '\0') continue;
    auto tag = locale_name_to_tag(value);
    if (!tag.empty()) return tag;
  }
  return "en";
}

std::string preferred_language() {
  return preferred_language([](const char* name) { return std::getenv(name); });
}

}  // namespace tarn2::platform
