/*
 * Works out the user's home and Documents folders from an environment lookup, the user database
 * and the XDG folder file. The lookup is passed in, so the caller decides what "HOME" and
 * "XDG_CONFIG_HOME" answer. documents_dir settles the home first, because the default paths start
 * from it and it replaces "$HOME" in the file's text.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarn2::platform {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return home;
  // getpwuid_r stores the entry's strings here and pw_dir points into it, so the result is copied
  // out before the buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> user_dir_from_text(std::string_view text, std::string_view key, std::string_view home) {
  std::optional<std::string> result;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Only a prefix test: "XDG_DOCUMENTS_DIR_OLD" passes here for the key "XDG_DOCUMENTS_DIR" and
    // is dropped below, where "=" must follow at once.
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    // The value is one double-quoted text: "$HOME/Docs" or "/abs/path".
    if (line.size() < 2 || line.front() != '"') continue;
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      // The backslash is dropped and the next character taken as it is, so \" does not end the
      // value.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.push_back(line[i]);
    }
    if (!closed) continue;
    // With the home "/home/u", "$HOME/Docs" becomes "/home/u/Docs"; "$HOMEX/Docs" is not expanded
    // and, not being absolute, is skipped.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      value = std::string(home) + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    result = std::move(value);  // the last assignment wins, as in a shell
  }
  return result;
}

std::optional<std::string> documents_dir(const EnvLookup& env) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  std::string config = *home + "/.config";
  if (auto configured = env("XDG_CONFIG_HOME"); configured && !configured->empty() && configured->front() == '/') {
    config = *configured;
  }
  std::ifstream file(config + "/user-dirs.dirs");
  if (file) {
    std::stringstream text;
    text << file.rdbuf();
    if (auto dir = user_dir_from_text(text.str(), "XDG_DOCUMENTS_DIR", *home)) return dir;
  }
  std::string documents = *home;
  // home_dir never returns empty text, so back() is valid; the home "/" gives "/Documents".
  if (documents.back() != '/') documents.push_back('/');
  return documents + "Documents";
}

}  // namespace tarn2::platform
