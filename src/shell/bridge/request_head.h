#pragma once
// The head of an HTTP request (request line and headers) as the bridge reads it
// before anything else happens: it is checked against fixed size limits, the
// Host rule and the token while no request worker is involved yet, so that a
// slow, idle or foreign client costs one entry in a poll set and nothing more.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn2::shell::bridge {

struct HeadLimits {
  size_t max_bytes = 32 * 1024;  // request line and headers together
  size_t max_headers = 100;
};

struct RequestHead {
  std::string method;
  std::string target;  // as sent: path and query
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // values without surrounding blanks
  size_t size = 0;                                           // bytes of the head, blank line included

  // The values of every header called `name` (compared without case).
  std::vector<std::string_view> all(std::string_view name) const;
  // The value of the only header called `name`; nothing when it is absent or repeated.
  std::optional<std::string_view> single(std::string_view name) const;
  // The path as the router matches it: the target up to its first '?', each
  // "%XX" decoded to its byte. Nothing when the path is odd: a malformed escape,
  // a control byte, a backslash, '#', an escaped '/', '?' or '#' (a delimiter
  // that decoding would bring in), an escape of '%' that would make a new one,
  // a "." or ".." segment, or bytes that are not UTF-8. Access is decided on
  // this path alone, never on the raw bytes, which the router does not see.
  std::optional<std::string> routed_path() const;
  // The decoded value of a query parameter; nothing when absent.
  std::optional<std::string> query(std::string_view name) const;
};

// Where a head that starts `buffer` ends (just after its blank line), or nothing
// while the blank line has not arrived.
std::optional<size_t> head_end(std::string_view buffer);

// Reads the head at the start of `buffer`. Failures are the status to answer:
// 400 for a malformed head, 431 for one beyond the limits. 0 means that the head
// is not complete yet and may still arrive within the limits.
struct HeadResult {
  std::optional<RequestHead> head;
  int status = 0;
};
HeadResult read_request_head(std::string_view buffer, const HeadLimits& limits);

// The Host rule: exactly one Host header, "127.0.0.1" or "localhost", with no
// port or with exactly the bridge's own. Anything else may be a page of another
// site that a name resolving to this machine carried here.
bool loopback_host(const RequestHead& head, int own_port);

// Whether a browser says that the request comes from a page of another origin: an
// Origin header that is present and is not the bridge's own (http://127.0.0.1:PORT or
// http://localhost:PORT), or a Sec-Fetch-Site header that is present and is neither
// "same-origin" nor "none" (typed or opened by the user). All ports of one host are one
// site for the browser's cookies, so only these tell a page of another local server
// from the bridge's own.
bool from_another_origin(const RequestHead& head, int own_port);

// The declared body length: 0 without Content-Length, nothing when the header
// is repeated with different values or is not a plain decimal number.
std::optional<uint64_t> content_length(const RequestHead& head);

// Where a chunked body at the start of `body` ends (just after its last chunk
// and trailers): its length, or nothing while it is incomplete or when its
// framing is not what a chunked body has (the HTTP library then refuses it).
std::optional<size_t> chunked_body_end(std::string_view body);

// The value of one cookie in a Cookie header, or empty.
std::string cookie_value(std::string_view cookies, std::string_view name);

// Whether Accept-Encoding values (their lists, one after another) accept `coding`:
// named with a weight above zero, or "*" while the coding is not named with weight zero.
bool accepts_encoding(const std::vector<std::string_view>& accept_encoding, std::string_view coding);

}  // namespace tarn2::shell::bridge
