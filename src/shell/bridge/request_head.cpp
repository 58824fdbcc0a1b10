/*
 * Turns the bytes at the start of a buffer into a RequestHead and answers questions about it.
 * read_request_head finds the blank line that ends the head, splits the text before it into lines
 * and copies method, target and headers out. The header, path and query lookups, and the host,
 * origin and length checks, then work on that finished head without changing it. The cookie,
 * encoding and chunk functions work on text that the caller passes in. Nothing is remembered
 * between calls, so when a head or chunked body was incomplete, the caller passes it again from
 * its first byte once more has arrived.
 */
#include "shell/bridge/request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "support/utf8.h"

namespace tarn2::shell::bridge {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is defined only for unsigned char values and EOF, so a byte above 0x7F must not
    // reach it as a negative char.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y && std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// The characters of a header name (an HTTP token).
bool token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One line without its line end; lines end in CRLF, a bare LF is taken as well.
std::string_view next_line(std::string_view text, size_t& pos) {
  // The text must still hold a '\n' at or after `pos`: without one, `end + 1` would wrap `pos`
  // back to 0. read_request_head meets this because its text ends with the blank line at which its
  // loop stops.
  const size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits at the first and the last space, so surplus spaces land in the target and fail the blank
// check there: "GET /a b HTTP/1.1" gives the target "/a b" and is refused. The target must begin
// with '/', which also rules out "*" and absolute URLs. `head` may be partly filled when this
// returns false.
bool parse_request_line(std::string_view line, RequestHead& head) {
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last || first == 0) return false;
  head.method = std::string(line.substr(0, first));
  head.target = std::string(line.substr(first + 1, last - first - 1));
  head.version = std::string(line.substr(last + 1));
  for (char c : head.method) {
    if (!token_char(c)) return false;
  }
  if (head.target.empty() || head.target.front() != '/') return false;
  if (head.target.find_first_of(" \t\r") != std::string::npos) return false;
  return head.version == "HTTP/1.1" || head.version == "HTTP/1.0";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient where routed_path is strict: a malformed escape stays as it was sent, so "50%" remains
// "50%", while "a%20b+c" becomes "a b c".
std::string decode_query_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// The returned views point into `headers`, so they last only as long as this head and its header
// list stay unchanged.
std::vector<std::string_view> RequestHead::all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) values.emplace_back(value);
  }
  return values;
}

std::optional<std::string_view> RequestHead::single(std::string_view name) const {
  auto values = all(name);
  // A repeated header counts as absent even when its values agree, so no caller has to choose
  // between two.
  if (values.size() != 1) return std::nullopt;
  return values.front();
}

std::optional<std::string> RequestHead::routed_path() const {
  // Without a '?' find returns npos, and substr then takes the whole target.
  const std::string_view raw = std::string_view(target).substr(0, target.find('?'));
  auto odd_byte = [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\' || c == '#'; };
  std::string path;
  path.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (odd_byte(c)) return std::nullopt;
    if (c != '%') {
      path.push_back(static_cast<char>(c));
      continue;
    }
    // Only "%XX": the HTTP library also takes "%uXXXX", which no browser sends.
    if (i + 2 >= raw.size() || hex_value(raw[i + 1]) < 0 || hex_value(raw[i + 2]) < 0) return std::nullopt;
    const auto byte = static_cast<unsigned char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
    i += 2;
    // The byte is tested again after decoding, as an escape could bring in what the raw check has
    // just kept out: "%2F" would add a path separator, "%00" a control byte.
    if (odd_byte(byte) || byte == '/' || byte == '?') return std::nullopt;
    path.push_back(static_cast<char>(byte));
  }
  // A '%' that came from "%25" and reads as the start of an escape: decoded once
  // more, the path would name another.
  for (size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
    // "/a%2541" has become "/a%41" here and is refused, while "/100%25" has become "/100%", where
    // no escape follows, and passes.
    const bool escape = at + 2 < path.size() && hex_value(path[at + 1]) >= 0 && hex_value(path[at + 2]) >= 0;
    if (escape || (at + 1 < path.size() && (path[at + 1] == 'u' || path[at + 1] == 'U'))) return std::nullopt;
  }
  // Runs on the decoded path, so "/%2E%2E/x" is caught as "/../x". The `<=` lets the last segment
  // be looked at too, even an empty one after a closing '/'.
  for (size_t begin = 0; begin <= path.size();) {
    const size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view segment = std::string_view(path).substr(begin, end - begin);
    if (segment == "." || segment == "..") return std::nullopt;
    begin = end + 1;
  }
  // Checked on the whole decoded path, because one character may be spread over several escapes:
  // "%C3%A9" is valid together, "%C3" alone is not.
  if (!support::is_valid_utf8(path)) return std::nullopt;
  return path;
}

// The query is split at '&' and '=' before anything is decoded, so an escaped "%26" stays part of
// a value. The first parameter with the name wins. One without '=' gives an empty string, which
// differs from the nothing returned for an absent one.
std::optional<std::string> RequestHead::query(std::string_view name) const {
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = part.find('=');
    if (decode_query_part(part.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : decode_query_part(part.substr(eq + 1));
  }
  return std::nullopt;
}

// In "GET / HTTP/1.1\r\n\r\n" the first '\n' is at 15 and is followed by "\r\n", so the result is
// 18, the index of the first byte after the head.
std::optional<size_t> head_end(std::string_view buffer) {
  // A blank line: CRLF CRLF, or a bare LF where a client ends its lines so.
  for (size_t pos = buffer.find('\n'); pos != std::string_view::npos; pos = buffer.find('\n', pos + 1)) {
    if (pos + 1 < buffer.size() && buffer[pos + 1] == '\n') return pos + 2;
    if (pos + 2 < buffer.size() && buffer[pos + 1] == '\r' && buffer[pos + 2] == '\n') return pos + 3;
  }
  return std::nullopt;
}

HeadResult read_request_head(std::string_view buffer, const HeadLimits& limits) {
  // One byte beyond the limit is enough to tell a head that just fits from one that does not, and
  // it bounds the search however much body follows in the buffer.
  const auto end = head_end(buffer.substr(0, limits.max_bytes + 1));
  if (!end) return {std::nullopt, buffer.size() > limits.max_bytes ? 431 : 0};
  if (*end > limits.max_bytes) return {std::nullopt, 431};
  const std::string_view text = buffer.substr(0, *end);

  RequestHead head;
  // Counts any skipped blank line as well, so the body starts exactly `size` bytes into the
  // buffer.
  head.size = *end;
  size_t pos = 0;
  // Blank lines before a request line are allowed and skipped.
  std::string_view line = next_line(text, pos);
  while (line.empty() && pos < text.size()) line = next_line(text, pos);
  if (!parse_request_line(line, head)) return {std::nullopt, 400};
  for (;;) {
    line = next_line(text, pos);
    if (line.empty()) break;
    if (head.headers.size() == limits.max_headers) return {std::nullopt, 431};
    const size_t colon = line.find(':');
    // No blank before the colon and no folded continuation lines.
    if (colon == std::string_view::npos || colon == 0) return {std::nullopt, 400};
    const std::string_view name = line.substr(0, colon);
    // The name is not trimmed: in "Host : x" the blank is part of it and fails here, as does the
    // leading blank of a folded line that contains a colon.
    for (char c : name) {
      if (!token_char(c)) return {std::nullopt, 400};
    }
    const std::string_view value = trim(line.substr(colon + 1));
    // Lines were cut at '\n' and lost one '\r' before it, so a '\r' found here stood inside the
    // value.
    if (value.find_first_of("\r\n") != std::string_view::npos || value.find('\0') != std::string_view::npos)
      return {std::nullopt, 400};
    head.headers.emplace_back(std::string(name), std::string(value));
  }
  // Status 0 also means "not complete yet", so callers must look at `head` to tell success from
  // waiting.
  return {std::move(head), 0};
}

bool loopback_host(const RequestHead& head, int own_port) {
  const auto host = head.single("Host");
  if (!host) return false;
  std::string_view name = *host;
  std::string_view port;
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
    // Compared as text, so an empty port ("localhost:") or one with a leading zero does not match.
    if (port != std::to_string(own_port)) return false;
  }
  return name == "127.0.0.1" || same_name(name, "localhost");
}

// Every occurrence of both headers has to pass, so a second, foreign Origin is not hidden by a
// good first one. An Origin of "null" counts as foreign; a request with neither header does not.
bool from_another_origin(const RequestHead& head, int own_port) {
  const std::string port = std::to_string(own_port);
  for (std::string_view origin : head.all("Origin")) {
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return true;
  }
  for (std::string_view site : head.all("Sec-Fetch-Site")) {
    if (!same_name(site, "same-origin") && !same_name(site, "none")) return true;
  }
  return false;
}

std::optional<uint64_t> content_length(const RequestHead& head) {
  const auto values = head.all("Content-Length");
  if (values.empty()) return uint64_t{0};
  std::optional<uint64_t> length;
  for (std::string_view text : values) {
    uint64_t value = 0;
    // Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits.
    if (text.empty() || text.size() > 19) return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12a" or "5, 5" leaves `ptr`
    // short of the end.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    if (length && *length != value) return std::nullopt;
    length = value;
  }
  return length;
}

// The first cookie with the name wins, compared with case, and its value is returned undecoded. An
// empty cookie and a missing one look the same to the caller.
std::string cookie_value(std::string_view cookies, std::string_view name) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string_view::npos) end = cookies.size();
    std::string_view part = trim(cookies.substr(pos, end - pos));
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

// For "5\r\nhello\r\n0\r\n\r\n" the data starts at 3 and ends at 8, the next size line starts at
// 10, the trailers at 13, and the result is 15. Data is skipped by its size, so a CRLF inside it
// ends nothing.
std::optional<size_t> chunked_body_end(std::string_view body) {
  size_t at = 0;
  for (;;) {
    const size_t line_end = body.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    // The size in hexadecimal, perhaps followed by extensions after ';'.
    std::string_view line = body.substr(at, line_end - at);
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    uint64_t size = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (ec != std::errc() || end != line.data() + line.size() || line.empty()) return std::nullopt;
    at = line_end + 2;
    if (size == 0) break;
    // Written as subtractions because `at + size` could wrap for a huge announced size; `at` never
    // exceeds the body's length here. The 2 is room for the CRLF after the data.
    if (size > body.size() - at || body.size() - at - size < 2) return std::nullopt;
    at += size;
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
  }
  // Trailer fields, then the blank line.
  for (;;) {
    const size_t line_end = body.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    const bool blank = line_end == at;
    at = line_end + 2;
    if (blank) return at;
  }
}

namespace {

// A weight ("q=0.5") of zero: "0", "0.", "0.0", up to three zeros after the point.
bool zero_weight(std::string_view parameters) {
  for (size_t pos = 0; pos <= parameters.size();) {
    const size_t end = std::min(parameters.find(';', pos), parameters.size());
    const std::string_view parameter = trim(parameters.substr(pos, end - pos));
    pos = end + 1;
    if (parameter.size() < 2 || !same_name(parameter.substr(0, 2), "q=")) continue;
    const std::string_view value = parameter.substr(2);
    // The first "q=" parameter decides: "0.0" is zero, "0.5" is not because of its 5. Without one
    // the caller treats the coding as accepted.
    return !value.empty() && value.front() == '0' && value.find_first_not_of("0.", 0) == std::string_view::npos;
  }
  return false;
}

}  // namespace

// A zero weight for the coding outweighs everything else, wherever it stands: "gzip;q=0, *"
// refuses gzip but accepts br through the "*". With no values at all the answer is false.
bool accepts_encoding(const std::vector<std::string_view>& accept_encoding, std::string_view coding) {
  bool named = false, any = false, refused = false;
  for (std::string_view list : accept_encoding) {
    for (size_t pos = 0; pos <= list.size();) {
      const size_t end = std::min(list.find(',', pos), list.size());
      const std::string_view item = list.substr(pos, end - pos);
      pos = end + 1;
      const size_t semicolon = std::min(item.find(';'), item.size());
      const std::string_view name = trim(item.substr(0, semicolon));
      // Without a ';' `semicolon` is the item's size, and substr would throw for a start one past
      // that; the min gives an empty view instead.
      const bool zero = zero_weight(item.substr(std::min(semicolon + 1, item.size())));
      if (same_name(name, coding)) (zero ? refused : named) = true;
      else if (name == "*" && !zero) any = true;
    }
  }
  return !refused && (named || any);
}

}  // namespace tarn2::shell::bridge
