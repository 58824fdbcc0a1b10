/*
 * Finds the first view style with too many conditions by walking the JSON text once, counting list
 * elements without decoding them, and words the messages for such a style. find_oversized_style
 * goes through the presets, read_style takes the name and the largest list of each, and
 * count_conditions does the counting. Reading errors travel up as failed statuses and end as an
 * empty result.
 */
#include "evaluator/condition_limit.h"

#include <algorithm>

namespace audio_core::evaluator {

using support::JsonTextReader;
using support::Status;

support::Result<size_t> count_conditions(JsonTextReader& rd) {
  // Consumes the "[" unseen, so the caller must have peeked it.
  rd.eat();
  bool first = true;
  size_t count = 0;
  while (true) {
    auto more = rd.next_element(first);
    if (!more) return support::fail(more.error());
    if (!*more) break;
    if (auto s = rd.skip_value(); !s) return support::fail(s.error());
    ++count;
  }
  if (auto s = rd.end_array(); !s) return support::fail(s.error());
  return count;
}

namespace {

// One stored view style: its name and the length of its largest conditions list
// (a hand-edited file may repeat the key; none of them may be over the limit).
Status read_style(JsonTextReader& rd, OversizedStyle& style) {
  // An entry that is not an object is passed over and keeps a count of 0, so it cannot be
  // reported.
  if (rd.peek_ws() != '{') return rd.skip_value();
  return support::for_each_member(rd, [&](std::string_view key) -> Status {
    if (key == "name" && rd.peek_ws() == '"') return rd.parse_string(style.name);
    if (key != "conditions" || rd.peek_ws() != '[') return rd.skip_value();
    auto count = count_conditions(rd);
    if (!count) return support::fail(count.error());
    // With lists of 300 and then 10 entries the style counts as 300; taking the last would let the
    // first slip through.
    style.conditions = std::max(style.conditions, *count);
    return {};
  });
}

}  // namespace

std::string too_many_conditions(size_t count) {
  return "invalid length " + std::to_string(count) + ", expected a view style of at most " +
         std::to_string(kMaxConditions) + " conditions";
}

std::optional<OversizedStyle> find_oversized_style(std::string_view text) {
  JsonTextReader rd(text);
  std::optional<OversizedStyle> found;
  auto read_presets = [&]() -> Status {
    if (rd.peek_ws() != '[') return rd.skip_value();
    rd.eat();
    bool first = true;
    while (true) {
      auto more = rd.next_element(first);
      if (!more) return support::fail(more.error());
      if (!*more) break;
      OversizedStyle style;
      if (auto s = read_style(rd, style); !s) return s;
      // Exactly 256 conditions pass and 257 are reported. The walk goes on after a find, since a
      // fault further on must still turn the result into none.
      if (!found && style.conditions > kMaxConditions) found = std::move(style);
    }
    return rd.end_array();
  };
  if (rd.peek_ws() != '{') return std::nullopt;
  const Status walked = support::for_each_member(rd, [&](std::string_view key) -> Status {
    return key == "presets" ? read_presets() : rd.skip_value();
  });
  // A document the page cannot read is left to the page, which names its fault.
  if (!walked || !rd.end()) return std::nullopt;
  return found;
}

std::string oversized_style_message(const OversizedStyle& style) {
  return "The view style \"" + style.name + "\" holds " + std::to_string(style.conditions) +
         " conditions; a view style may hold at most " + std::to_string(kMaxConditions) + ".";
}

}  // namespace audio_core::evaluator
