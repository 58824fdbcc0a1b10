/*
 * Converts between local paths and "file:" addresses, and builds and reads the lists of them that
 * drops and the clipboard carry. path_to_file_uri does the encoding for clipboard_files, and
 * file_uri_to_path does the decoding for uri_list_to_paths, which leaves out lines it refuses.
 * lossy_utf8 stands apart and makes arbitrary path bytes valid as UTF-8. The functions share no
 * state.
 */
#include "platform/file_uris.h"

#include <cstdint>
#include <filesystem>

#include "support/utf8.h"

namespace tarn2::platform {

namespace {

// Only `text` is folded, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string path_to_file_uri(std::string_view path) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) absolute = (cwd / std::filesystem::path(absolute)).string();
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F. The bytes C3 A9 become
  // "%C3%A9", and a space becomes "%20".
  for (unsigned char c : absolute) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> file_uri_to_path(std::string_view uri) {
  if (!starts_with_ci(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  // Drop a fragment or query; neither belongs to a local path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // The length test is needed because starts_with_ci compares only a prefix; without it
    // "localhost.example" would pass as local.
    if (!host.empty() && !(host.size() == 9 && starts_with_ci(host, "localhost"))) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return support::percent_decode(rest);
}

std::vector<std::string> uri_list_to_paths(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Lines may end in CRLF or a bare LF, and the last one needs no ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') {
      if (auto path = file_uri_to_path(line)) paths.push_back(std::move(*path));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return paths;
}

// The two texts differ in their line ends: uri_list closes each address with CRLF, while
// gnome_copied puts a newline before each and none at the end. With no paths they are "" and
// "copy".
ClipboardFiles clipboard_files(const std::vector<std::string>& paths) {
  ClipboardFiles out;
  out.gnome_copied = "copy";
  for (const auto& path : paths) {
    const std::string uri = path_to_file_uri(path);
    out.uri_list += uri + "\r\n";
    out.gnome_copied += "\n" + uri;
  }
  return out;
}

std::string lossy_utf8(std::string_view in) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (b < 0x80) {
      out.push_back(in[i++]);
      continue;
    }
    // Length stays 0 for a byte that cannot begin a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
    size_t length = 0;
    // Some lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong forms,
    // ED to shut out surrogates, F4 to stay at or below U+10FFFF.
    uint8_t second_lo = 0x80, second_hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) second_lo = 0xA0;
      if (b == 0xED) second_hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) second_lo = 0x90;
      if (b == 0xF4) second_hi = 0x8F;
    }
    // A sequence that breaks off is replaced as a whole; the byte that broke it is read afresh.
    size_t matched = 1;
    while (matched < length && i + matched < in.size()) {
      const auto next = static_cast<uint8_t>(in[i + matched]);
      const uint8_t lo = matched == 1 ? second_lo : 0x80;
      const uint8_t hi = matched == 1 ? second_hi : 0xBF;
      if (next < lo || next > hi) break;
      ++matched;
    }
    if (length > 0 && matched == length) {
      out.append(in.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    // For E2 82 41 two bytes match before 41 breaks the sequence, so one replacement is written, i
    // moves by 2, and "A" is read next.
    i += length > 0 ? matched : 1;
  }
  return out;
}

}  // namespace tarn2::platform
