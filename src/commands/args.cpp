/*
 * Finds arguments by key in the call's JSON text and words the refusals. The templates in the
 * header build on lookup, which has three outcomes: an error, a null pointer for a missing key, or
 * a member to read. required_read refuses the null pointer with missing_key's text, while optional
 * turns it into an empty value.
 */
#include "commands/args.h"

#include <charconv>

namespace tarn2::commands {

AppError invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return AppError::text("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                        "`: " + std::string(reason));
}

std::string Args::missing_key(std::string_view key) const {
  return "command " + call_.name + " missing required key " + std::string(key);
}

tl::expected<const Args::Member*, AppError> Args::lookup(std::string_view key) const {
  if (call_.bytes_payload) {
    return tl::unexpected(invalid_args(key, call_.name,
                                       "command " + call_.name + " expected a value for key " + std::string(key) +
                                           " but the IPC call used a bytes payload"));
  }
  const Member* m = call_.args.find(key);
  if (m == nullptr) return nullptr;
  // A value tree would keep one of the two silently; the page meant one of them.
  if (m->repeated) return tl::unexpected(invalid_args(key, call_.name, "duplicate field `" + std::string(key) + "`"));
  return m;
}

tl::expected<ChannelRef, AppError> Args::channel(std::string_view key) const {
  auto text = required<std::string>(key);
  if (!text) return tl::unexpected(text.error());
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  ChannelRef ref;
  const std::string& s = *text;
  if (s.rfind(kPrefix, 0) == 0) {
    // The whole rest of the text must be the number: "__CHANNEL__:7" gives id 7, while
    // "__CHANNEL__:7x", a bare prefix, a sign or a number beyond 64 bits falls through to the
    // refusal.
    auto [ptr, ec] = std::from_chars(s.data() + kPrefix.size(), s.data() + s.size(), ref.id);
    if (ec == std::errc() && ptr == s.data() + s.size()) return ref;
  }
  return tl::unexpected(
      invalid_args(key, call_.name, support::invalid_value(support::describe_string(s), "a channel reference")));
}

}  // namespace tarn2::commands
