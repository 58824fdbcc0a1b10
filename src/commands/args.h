#pragma once
// Reads a command's arguments by key, with the refusal texts the page receives:
// "invalid args `key` for command `name`: reason".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/command_call.h"
#include "support/json_codec.h"

namespace tarn2::commands {

// The page's progress channel as passed in the arguments ("__CHANNEL__:<id>").
struct ChannelRef {
  uint64_t id = 0;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

class Args {
 public:
  explicit Args(const CommandCall& call) : call_(call) {}

  // A required argument: missing, or a value of the wrong kind, is refused.
  template <class T>
  tl::expected<T, std::string> required(std::string_view key) const {
    auto raw = lookup(key);
    if (!raw) return tl::unexpected(raw.error());
    if (*raw == nullptr) return tl::unexpected(invalid_args(key, call_.name, missing_key(key)));
    auto value = support::read_from_value<T>(**raw);
    if (!value) return tl::unexpected(invalid_args(key, call_.name, value.error().message));
    return std::move(*value);
  }

  // An optional argument: missing or null gives nothing.
  template <class T>
  tl::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    auto raw = lookup(key);
    if (!raw) return tl::unexpected(raw.error());
    if (*raw == nullptr || (*raw)->is_null()) return std::optional<T>{};
    auto value = support::read_from_value<T>(**raw);
    if (!value) return tl::unexpected(invalid_args(key, call_.name, value.error().message));
    return std::optional<T>(std::move(*value));
  }

  tl::expected<ChannelRef, std::string> channel(std::string_view key) const;

  const CommandCall& call() const { return call_; }

 private:
  // The value under key, null pointer when missing; an error for a bytes payload.
  tl::expected<const support::Json*, std::string> lookup(std::string_view key) const;
  std::string missing_key(std::string_view key) const;

  const CommandCall& call_;
};

}  // namespace tarn2::commands
