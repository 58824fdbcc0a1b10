#pragma once
// Reads a command's arguments by key, straight from the text the page sent,
// with the refusals the page receives as plain text:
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

AppError invalid_args(std::string_view key, std::string_view command, std::string_view reason);

class Args {
 public:
  explicit Args(const CommandCall& call) : call_(call) {}

  // A required argument: missing, or a value of the wrong kind, is refused.
  template <class T>
  tl::expected<T, AppError> required(std::string_view key) const {
    T value{};
    auto read = required_read(key, [&](support::JsonTextReader& rd) { return support::Codec<T>::read_text(rd, value); });
    if (!read) return tl::unexpected(read.error());
    return value;
  }

  // A required argument taken by `read(reader at its value)` as it is read, for
  // a value used without being held whole; refused as required() refuses.
  template <class Read>
  tl::expected<void, AppError> required_read(std::string_view key, Read&& read) const {
    auto member = lookup(key);
    if (!member) return tl::unexpected(member.error());
    if (*member == nullptr) return tl::unexpected(invalid_args(key, call_.name, missing_key(key)));
    auto rd = call_.args.reader_at(**member);
    // Errors carry no position: the page has always received them without one.
    if (support::Status s = read(rd); !s) return tl::unexpected(invalid_args(key, call_.name, s.error().message));
    return {};
  }

  // An optional argument: missing or null gives nothing.
  template <class T>
  tl::expected<std::optional<T>, AppError> optional(std::string_view key) const {
    auto member = lookup(key);
    if (!member) return tl::unexpected(member.error());
    if (*member == nullptr || is_null(**member)) return std::optional<T>{};
    T value{};
    if (auto read = read_member(**member, value); !read)
      return tl::unexpected(invalid_args(key, call_.name, read.error()));
    return std::optional<T>(std::move(value));
  }

  tl::expected<ChannelRef, AppError> channel(std::string_view key) const;

  const CommandCall& call() const { return call_; }

 private:
  using Member = support::JsonObjectText::Member;

  // The member under key, null pointer when missing; an error for a bytes payload
  // or a key given twice.
  tl::expected<const Member*, AppError> lookup(std::string_view key) const;
  std::string missing_key(std::string_view key) const;
  bool is_null(const Member& m) const { return call_.args.text()[m.begin] == 'n'; }

  // Errors carry no position: the page has always received them without one.
  template <class T>
  tl::expected<void, std::string> read_member(const Member& m, T& out) const {
    auto rd = call_.args.reader_at(m);
    if (auto s = support::Codec<T>::read_text(rd, out); !s) return tl::unexpected(std::move(s.error().message));
    return {};
  }

  const CommandCall& call_;
};

}  // namespace tarn2::commands
