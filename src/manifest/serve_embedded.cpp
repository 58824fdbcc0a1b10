// How a web-view request becomes a file from the embedded table: the address is reduced
// to a key, a few spellings of it are tried, and anything that names no file gets the
// main page, so the page's own script decides what to show.

#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>

#include "manifest/embedded_files.h"

#include "support/utf8.h"

namespace tarn2::manifest {
namespace {

constexpr std::string_view kIndexKey = "/index.html";

// The address is cut at the first '?' or '#' before it is decoded, so an escaped "%3F" or "%23"
// stays part of the file name. "/help/?x=1" becomes "/help/" and then "/help"; "/" becomes empty
// and yields kIndexKey. The result is never empty and begins with '/'.
std::string request_key(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = support::sanitize_utf8(support::percent_decode(path));
  if (decoded.empty()) return std::string(kIndexKey);
  if (decoded.front() == '/') return decoded;
  return "/" + decoded;
}

// Changes only the ASCII letters, so the bytes of a multi-byte UTF-8 character pass through
// whatever the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only the last path segment is examined, so a dot in a folder name does not count as an
// extension. An unlisted extension gives nullopt, which leaves the type to sniff_content_type.
std::optional<std::string_view> type_from_extension(std::string_view key) {
  std::string_view name = key.substr(key.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
  }};
  std::string extension = ascii_lower(name.substr(dot + 1));
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return type;
  }
  return std::nullopt;
}

// substr clamps its length, so a body shorter than the magic compares unequal.
bool starts_with_bytes(std::string_view body, std::string_view magic) { return body.substr(0, magic.size()) == magic; }

// The sv suffix keeps each literal's full length. Without it the icon magic, which starts with a
// zero byte, would become an empty view and match every body.
std::string_view sniff_content_type(std::string_view body) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(body, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with_bytes(body, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(body, "GIF87a"sv) || starts_with_bytes(body, "GIF89a"sv)) {
    return "image/gif";
  }
  if (starts_with_bytes(body, "RIFF"sv) && body.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (starts_with_bytes(body, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(body, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(body, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(body, "wOF2"sv)) return "font/woff2";

  // A page reached through a fallback under a path without extension ("/help") must
  // still be shown as a page, so recognise markup by its first tag.
  std::string_view text = body;
  if (starts_with_bytes(text, "\xEF\xBB\xBF"sv)) text.remove_prefix(3);
  std::size_t start = text.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return "application/octet-stream";
  // Sixteen bytes cover the longest tag tried, "<!doctype html" with 14, and lower-casing them
  // lets "<!DOCTYPE" match too.
  std::string head = ascii_lower(text.substr(start, 16));
  for (std::string_view tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv}) {
    if (head.starts_with(tag)) return "text/html";
  }
  return "application/octet-stream";
}

}  // namespace

ServedFile serve_embedded(const EmbeddedFileTable& table, std::string_view request_path) {
  const std::string key = request_key(request_path);
  // The first candidate with a body wins, so the order is the rule: "/help" tries "/help",
  // "/help.html", "/help/index.html" and finally "/index.html".
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", std::string(kIndexKey)};
  for (const std::string& candidate : candidates) {
    std::optional<std::string_view> body = table.plain(candidate);
    if (!body) {
      spdlog::debug("no embedded file {}", candidate);
      continue;
    }
    // The type follows the key asked for, not the candidate found: a missing "/assets/gone-1.js"
    // gets the main page labelled text/javascript, while "/help" has no extension and is typed
    // from its bytes.
    std::optional<std::string_view> type = type_from_extension(key);
    std::string content_type(type ? *type : sniff_content_type(*body));
    return ServedFile{200, std::move(content_type), *body, *table.stored(candidate)};
  }
  // Reached only when even kIndexKey gave no body, since it is the last candidate of every
  // request.
  spdlog::error("no embedded file for {} and no /index.html to fall back to", key);
  return ServedFile{500, "text/plain", "No embedded file and no /index.html to fall back to", {}};
}

}  // namespace tarn2::manifest
