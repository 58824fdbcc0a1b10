/*
 * Parses a comma-separated directive text into integer thresholds and answers level checks from
 * them. The parser leaves the directives ordered so that a check can stop at the first one
 * covering the target, and falls back to the default threshold when none does. A filter is not
 * changed after parsing, so its const checks share no mutable state.
 */
#include "logging/target_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tarn2::logging {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The caller passes in the value for "off" because kOff is private to TargetFilter. Empty text
// matches no name and yields nothing, so "a=" is rejected.
std::optional<int> parse_threshold(std::string_view text, int off) {
  static constexpr std::array<std::pair<std::string_view, Level>, 5> kNames{{
      {"trace", Level::Trace},
      {"debug", Level::Debug},
      {"info", Level::Info},
      {"warn", Level::Warn},
      {"error", Level::Error},
  }};
  for (const auto& [name, level] : kNames) {
    if (equals_ignoring_case(text, name)) return static_cast<int>(level);
  }
  if (equals_ignoring_case(text, "off")) return off;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::optional<TargetFilter> TargetFilter::parse(std::string_view directives) {
  TargetFilter filter;
  // Empty pieces are skipped, so "info,,a=warn" parses. An empty text leaves the default at kOff,
  // which accepts no event.
  while (!directives.empty()) {
    const std::size_t comma = directives.find(',');
    const std::string_view directive = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (directive.empty()) continue;

    const std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      const auto threshold = parse_threshold(directive, kOff);
      if (!threshold) return std::nullopt;
      filter.default_threshold_ = *threshold;
      continue;
    }
    const std::string_view target = trim(directive.substr(0, equals));
    const auto threshold = parse_threshold(trim(directive.substr(equals + 1)), kOff);
    if (target.empty() || !threshold) return std::nullopt;
    filter.directives_.push_back({std::string(target), *threshold});
  }
  // Longest first, so the first match is the most specific; a later directive for
  // the same target wins over an earlier one.
  std::reverse(filter.directives_.begin(), filter.directives_.end());
  // The sort must be stable to keep the reversed order among equal lengths:
  // "a=info,bb=warn,a=error" becomes bb=warn, a=error, a=info, so a lookup for "a" meets error
  // first.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

bool TargetFilter::enabled(Level level, std::string_view target) const {
  int threshold = default_threshold_;
  for (const Directive& directive : directives_) {
    if (covers(directive.target, target)) {
      threshold = directive.threshold;
      break;
    }
  }
  return static_cast<int>(level) >= threshold;
}

std::optional<Level> TargetFilter::most_verbose() const {
  int lowest = default_threshold_;
  // With "error,x=debug" the result is Debug, although most targets need Error. Every threshold
  // must count here, or events that x accepts would be dropped early.
  for (const Directive& directive : directives_) lowest = std::min(lowest, directive.threshold);
  if (lowest >= kOff) return std::nullopt;
  return static_cast<Level>(lowest);
}

}  // namespace tarn2::logging
