#pragma once

// Which events an output accepts, from directives such as "info" or
// "warn,tarn2::logging=info": a bare level applies to every target, "target=level"
// to that target and the targets below it ("a::b" covers "a::b::c", not "a::bc").
// The directive with the longest matching target decides.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/event.h"

namespace tarn2::logging {

class TargetFilter {
 public:
  // Nothing when a directive is not understood. "off" as a level accepts nothing.
  static std::optional<TargetFilter> parse(std::string_view directives);

  bool enabled(Level level, std::string_view target) const;

  // The most verbose level any target may pass at, or nothing when the filter passes
  // no event at all; events below it can be dropped without looking at the target.
  std::optional<Level> most_verbose() const;

 private:
  // Lowest accepted level as an int; kOff accepts nothing.
  static constexpr int kOff = static_cast<int>(Level::Error) + 1;
  struct Directive {
    std::string target;
    int threshold;
  };

  int default_threshold_ = kOff;
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace tarn2::logging
