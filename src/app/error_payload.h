#pragma once
// A failed command as a value, and the one builder of the keyed kind.
//
// The page has always received a failure in one of two forms, and AppError
// records which: a keyed error, which the page translates by its key and
// receives as the compact JSON text {"code":"rustError.area.name","detail":"..."}
// (the detail left out when there is none), or a plain sentence shown as it is
// (argument refusals, a state that is not registered, the cache's own messages,
// a shell's texts). Handlers hand the record to Reply::err and never build the
// text themselves: it is rendered once, where the call is answered (or where an
// event carries it). Builders never fail and never log.
#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarn2::commands {

class AppError {
 public:
  // {"code":key}.
  static AppError code(std::string_view key) { return AppError(std::string(key), std::nullopt); }
  // {"code":key,"detail":detail}.
  static AppError keyed(std::string_view key, std::string detail) {
    return AppError(std::string(key), std::move(detail));
  }
  // A sentence the page receives as it is.
  static AppError text(std::string text) { return AppError(std::string(), std::move(text)); }

  bool is_keyed() const { return !key_.empty(); }
  // The error key; empty for a plain sentence.
  const std::string& key() const { return key_; }
  // The detail of a keyed error, or the sentence itself.
  const std::optional<std::string>& detail() const { return detail_; }

  // The text the page receives.
  std::string render() const;

  friend bool operator==(const AppError&, const AppError&) = default;
  // Compares with the text the page receives.
  friend bool operator==(const AppError& error, std::string_view rendered) { return error.render() == rendered; }
  friend std::ostream& operator<<(std::ostream& out, const AppError& error) { return out << error.render(); }

 private:
  AppError(std::string key, std::optional<std::string> detail) : key_(std::move(key)), detail_(std::move(detail)) {}

  std::string key_;
  std::optional<std::string> detail_;
};

template <class E>
concept DescribedError = requires(const E& e) {
  { e.to_string() } -> std::convertible_to<std::string>;
};

// The keyed error without a detail.
inline AppError app_error(std::string_view key) { return AppError::code(key); }
// The keyed error with a detail (invalid UTF-8 from the system becomes U+FFFD when rendered).
inline AppError app_error(std::string_view key, std::string_view detail) {
  return AppError::keyed(key, std::string(detail));
}
// The keyed error whose detail is a cause's own description.
template <DescribedError E>
AppError app_error(std::string_view key, const E& cause) {
  return AppError::keyed(key, cause.to_string());
}

// A modification time before 1970.
AppError time_convert_error();

}  // namespace tarn2::commands
