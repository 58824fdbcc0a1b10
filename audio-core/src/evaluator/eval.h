#pragma once
// The condition evaluator: which conditions of a view style hold for one file,
// and whether the view style as a whole matches. It never fails; whatever does
// not fit a rule (a wrong value kind, an unknown field, an absent value, a
// pattern the engine refuses) leaves that condition unmatched.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "evaluator/filter_records.h"

namespace audio_core::evaluator {

// Milliseconds since 1970-01-01 00:00 UTC; read anew for each comparison
// against a number of days before now.
using Clock = std::function<int64_t()>;
int64_t system_now_ms();

// Every condition is evaluated, in order, with no early exit.
FilterResult evaluate_preset(const FilterPreset& preset, const FileEvalData& data);
FilterResult evaluate_preset(const FilterPreset& preset, const FileEvalData& data, const Clock& now);

// Whether one condition holds for the file (the step evaluate_preset takes for each).
bool condition_matches(const FilterCondition& condition, const FileEvalData& data, const Clock& now);

// The rule of text fields; `text` is none when the file has no value.
bool match_string_condition(std::optional<std::string_view> text, FilterOperator op, const FilterValue& value);

// Whether two instants fall on the same UTC calendar day. An instant outside
// the calendar's range (about 262,000 years either side of 1970) is on no day.
bool same_utc_day(int64_t a_ms, int64_t b_ms);

// Whether `pattern` finds a match anywhere in `text`, compiled through this
// thread's condition cache; false when the engine refuses the pattern.
bool regex_is_match_cached(std::string_view pattern, std::string_view text);

// The name without its extension: up to the last ".", unless that dot is the
// first character or there is none ("kick.final.wav" → "kick.final",
// ".hidden" → ".hidden").
std::string_view name_without_extension(std::string_view name);

}  // namespace audio_core::evaluator
