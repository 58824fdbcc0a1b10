/*
 * Judges a file by turning a condition's field name into an enumerator and handing the file's
 * value, the operator and the wanted value to the matcher for numbers, flags, text or times. The
 * matchers look at which kind the value variant holds, and a pairing of kind and operator they do
 * not handle gives false. evaluate_preset does this for a whole list and combines the outcomes by
 * match mode; condition_matches offers the single step. The clock is read just for day counts
 * relative to now. The buffers for lower-cased text belong to the thread, so threads judging files
 * at once do not share them.
 */
#include "evaluator/eval.h"

#include <chrono>
#include <cmath>
#include <string>

#include "evaluator/regex_cache.h"
#include "evaluator/text_case.h"

namespace audio_core::evaluator {

namespace {

// Numbers compare equal within the machine epsilon of doubles, as an absolute
// tolerance.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr int64_t kMsPerDay = 86'400'000;

enum class Field {
  Size,
  Duration,
  SampleRate,
  BitDepth,
  BitRate,
  Channels,
  Lufs,
  TruePeak,
  SamplePeak,
  Gain,
  Name,
  FileType,
  Encoding,
  HasLoop,
  HasClip,
  HasDistortion,
  HasNonZeroCross,
  HasSilence,
  HasChannelMismatch,
  LastModified,
  Unknown,
};

// Names are compared with their case, so "samplerate" is Unknown and its condition does not match.
// A new field needs an enumerator, a row in this table and a case in match_condition.
Field field_of(std::string_view key) {
  struct Named {
    std::string_view key;
    Field field;
  };
  static constexpr Named kFields[] = {
      {"size", Field::Size},
      {"duration", Field::Duration},
      {"sampleRate", Field::SampleRate},
      {"bitDepth", Field::BitDepth},
      {"bitRate", Field::BitRate},
      {"channels", Field::Channels},
      {"lufs", Field::Lufs},
      {"truePeak", Field::TruePeak},
      {"samplePeak", Field::SamplePeak},
      {"gain", Field::Gain},
      {"name", Field::Name},
      {"fileType", Field::FileType},
      {"encoding", Field::Encoding},
      {"hasLoop", Field::HasLoop},
      {"hasClip", Field::HasClip},
      {"hasDistortion", Field::HasDistortion},
      {"hasNonZeroCross", Field::HasNonZeroCross},
      {"hasSilence", Field::HasSilence},
      {"hasChannelMismatch", Field::HasChannelMismatch},
      {"lastModified", Field::LastModified},
  };
  // Asked for every condition of every file: the first byte rules out nearly
  // every name before a whole comparison.
  for (const auto& f : kFields) {
    // The empty test comes first because key[0] is read after it.
    if (!key.empty() && f.key.size() == key.size() && f.key[0] == key[0] && f.key == key) return f.field;
  }
  return Field::Unknown;
}

// The tolerance matters for small values: 0.1 + 0.2 and 0.3 differ by about 5.6e-17 and are equal
// here. Between values of 1 or more, neighbouring doubles are at least one epsilon apart, so the
// strict comparison amounts to exact equality.
bool near(double a, double b) { return std::abs(a - b) < kEpsilon; }

bool match_number(double x, FilterOperator op, const FilterValue& value) {
  if (const auto* n = std::get_if<FilterValue::Number>(&value.v)) {
    const double v = n->value;
    switch (op) {
      case FilterOperator::Equal: return near(x, v);
      // Not written as !near(x, v), because a NaN would then count as unequal; as it stands, NaN
      // matches neither operator.
      case FilterOperator::NotEqual: return std::abs(x - v) >= kEpsilon;
      case FilterOperator::LessThan: return x < v;
      case FilterOperator::GreaterThan: return x > v;
      case FilterOperator::LessOrEqual: return x <= v;
      case FilterOperator::GreaterOrEqual: return x >= v;
      default: return false;
    }
  }
  if (const auto* r = std::get_if<FilterValue::NumberRange>(&value.v)) {
    // Both ends belong to the range, and a range whose min exceeds its max matches nothing.
    return op == FilterOperator::Between && r->min <= x && x <= r->max;
  }
  if (const auto* list = std::get_if<FilterValue::NumberList>(&value.v)) {
    if (op != FilterOperator::In && op != FilterOperator::NotIn) return false;
    bool found = false;
    for (const double e : list->value) {
      if (near(x, e)) {
        found = true;
        break;
      }
    }
    // With an empty list, In is false and NotIn is true for any number.
    return op == FilterOperator::In ? found : !found;
  }
  return false;
}

template <class T>
bool match_optional_number(const std::optional<T>& x, FilterOperator op, const FilterValue& value) {
  // A missing value fails the negative operators too: a file without a duration does not match
  // "not equal to 5".
  return x.has_value() && match_number(static_cast<double>(*x), op, value);
}

bool match_flag(bool f, FilterOperator op, const FilterValue& value) {
  const auto* b = std::get_if<FilterValue::Boolean>(&value.v);
  if (b == nullptr) return false;
  if (op == FilterOperator::Equal) return f == b->value;
  if (op == FilterOperator::NotEqual) return f != b->value;
  return false;
}

// now − days × one day, or none when that leaves the 64-bit range.
std::optional<int64_t> days_before(int64_t now_ms, int64_t days) {
  // Both builtins return true on overflow, so an absurd day count gives no instant instead of a
  // wrapped one. A negative count gives an instant in the future.
  int64_t span = 0;
  int64_t instant = 0;
  if (__builtin_mul_overflow(days, kMsPerDay, &span)) return std::nullopt;
  if (__builtin_sub_overflow(now_ms, span, &instant)) return std::nullopt;
  return instant;
}

// Equality is left out on purpose of the signature's callers: match_time settles it by calendar
// day for dates and refuses it for day counts.
bool compare_instants(int64_t x, FilterOperator op, int64_t t) {
  switch (op) {
    case FilterOperator::LessThan: return x < t;
    case FilterOperator::GreaterThan: return x > t;
    case FilterOperator::LessOrEqual: return x <= t;
    case FilterOperator::GreaterOrEqual: return x >= t;
    default: return false;
  }
}

bool match_time(int64_t x, FilterOperator op, const FilterValue& value, const Clock& now) {
  if (const auto* d = std::get_if<FilterValue::Date>(&value.v)) {
    // Equality covers the whole UTC day while the ordering operators compare milliseconds, so a
    // file changed at noon is both equal to and greater than that day's midnight.
    if (op == FilterOperator::Equal) return same_utc_day(x, d->value);
    if (op == FilterOperator::NotEqual) return !same_utc_day(x, d->value);
    return compare_instants(x, op, d->value);
  }
  if (const auto* n = std::get_if<FilterValue::RelativeDays>(&value.v)) {
    switch (op) {
      case FilterOperator::LessThan:
      case FilterOperator::GreaterThan:
      case FilterOperator::LessOrEqual:
      case FilterOperator::GreaterOrEqual: {
        // Days are spans of 24 hours back from this moment, not calendar days. LessThan with 7
        // therefore holds for files last changed more than 168 hours ago.
        const auto t = days_before(now(), n->value);
        return t.has_value() && compare_instants(x, op, *t);
      }
      default: return false;
    }
  }
  if (const auto* r = std::get_if<FilterValue::DateRange>(&value.v)) {
    return op == FilterOperator::Between && r->min <= x && x <= r->max;
  }
  return false;
}

bool match_text_field(const std::optional<std::string>& text, FilterOperator op, const FilterValue& value) {
  if (!text) return false;
  return match_string_condition(std::string_view(*text), op, value);
}

bool match_condition(const FilterCondition& c, const FileEvalData& d, const Clock& now) {
  const FilterOperator op = c.op;
  const FilterValue& v = c.value;
  switch (field_of(c.field)) {
    case Field::Size: return match_number(static_cast<double>(d.size), op, v);
    case Field::Duration: return match_optional_number(d.duration, op, v);
    case Field::SampleRate: return match_optional_number(d.sample_rate, op, v);
    // A bit depth of 0 means the file has none (compressed formats).
    case Field::BitDepth: return d.bit_depth.value_or(0) != 0 && match_optional_number(d.bit_depth, op, v);
    case Field::BitRate: return match_optional_number(d.bit_rate, op, v);
    case Field::Channels: return match_optional_number(d.channels, op, v);
    // Levels are compared as the list shows them: with the file's gain.
    case Field::Lufs: return d.lufs && match_number(*d.lufs + d.gain, op, v);
    // A stored peak of -3 with a gain of 2 is compared as -1.
    case Field::TruePeak: return d.true_peak && match_number(*d.true_peak + d.gain, op, v);
    case Field::SamplePeak: return d.sample_peak && match_number(*d.sample_peak + d.gain, op, v);
    case Field::Gain: return match_number(d.gain, op, v);
    case Field::Name:
      // "Ends with" asks about the name the user sees, before the extension.
      if (op == FilterOperator::EndsWith) return match_string_condition(name_without_extension(d.name), op, v);
      // The other operators see the full name: "kick.wav" contains ".wav" but does not end with
      // it, while it does end with "kick".
      return match_string_condition(std::string_view(d.name), op, v);
    case Field::FileType: return match_text_field(d.file_type, op, v);
    case Field::Encoding: return match_text_field(d.encoding, op, v);
    case Field::HasLoop: return match_flag(d.has_loop, op, v);
    case Field::HasClip: return match_flag(d.has_clip, op, v);
    case Field::HasDistortion: return match_flag(d.has_distortion, op, v);
    case Field::HasNonZeroCross: return match_flag(d.has_non_zero_cross, op, v);
    case Field::HasSilence: return match_flag(d.has_silence, op, v);
    case Field::HasChannelMismatch: return match_flag(d.has_channel_mismatch, op, v);
    case Field::LastModified: return match_time(d.last_modified, op, v, now);
    case Field::Unknown: return false;
  }
  return false;
}

// Floor division: rounds towards minus infinity, so -1 ms lies on the day before 1970.
int64_t floor_div(int64_t a, int64_t b) {
  // C++ division truncates towards zero, so a remainder with differing signs means the quotient is
  // one too high: -1 / 1000 is 0 and becomes -1. The divisor must not be 0.
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from 1 March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // A 400-year cycle, rounded down also for negative years: -1 becomes -400 / 400 = -1, which
  // leaves year 399 of that cycle.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months count from March as 0, and (153 × month + 2) / 5 gives the days before each: April is
  // 155 / 5 = 31. 1 January, month 10, is day 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A cycle has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // the sum is 4 × 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The two dates check both month branches, January and November, at compile time.
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2023, 11, 14) == 19675);

// The days the calendar can name.
constexpr int64_t kFirstDay = days_from_civil(-262144, 1, 1);
constexpr int64_t kLastDay = days_from_civil(262143, 12, 31);

std::optional<int64_t> utc_day(int64_t ms) {
  // Rounding down twice equals rounding down once by a whole day: 86,399,999 ms is day 0 and
  // 86,400,000 ms is day 1.
  const int64_t day = floor_div(floor_div(ms, 1000), 86'400);
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  return day;
}

}  // namespace

int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string_view name_without_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The result is a view into the argument and must not outlive its text.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool same_utc_day(int64_t a_ms, int64_t b_ms) {
  const auto a = utc_day(a_ms);
  const auto b = utc_day(b_ms);
  // Two instants outside the calendar are not on the same day even when they are identical.
  return a && b && *a == *b;
}

bool regex_is_match_cached(std::string_view pattern, std::string_view text) {
  const RE2* regex = condition_regex_cache().get(pattern);
  return regex != nullptr && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *regex);
}

bool match_string_condition(std::optional<std::string_view> text, FilterOperator op, const FilterValue& value) {
  if (!text) return false;
  // Lower-cased copies are made for every comparison; these buffers keep them
  // from allocating once they have grown to the longest name.
  thread_local std::string field;
  // lower_into returns a view of the buffer it fills, so the file's text and the wanted text need
  // one each; sharing a buffer would overwrite the first view.
  thread_local std::string wanted;
  auto lower_into = [](std::string_view from, std::string& to) -> std::string_view {
    to.clear();
    append_lower_case(from, to);
    return to;
  };

  if (const auto* list = std::get_if<FilterValue::StringList>(&value.v)) {
    if (op != FilterOperator::In && op != FilterOperator::NotIn) return false;
    const std::string_view s = lower_into(*text, field);
    bool found = false;
    for (const auto& e : list->value) {
      // The entries reuse one buffer in turn while the file's text, lowered once before the loop,
      // stays intact in the other.
      if (lower_into(e, wanted) == s) {
        found = true;
        break;
      }
    }
    return op == FilterOperator::In ? found : !found;
  }
  const auto* t = std::get_if<FilterValue::String>(&value.v);
  if (t == nullptr) return false;
  if (op == FilterOperator::Matches) {
    // An empty pattern would match every text.
    if (t->value.empty()) return false;
    // Case is ignored by the pattern itself; the text is searched as it is.
    wanted.assign("(?i)");
    // The flag at the front holds for all alternatives: "kick|snare" becomes "(?i)kick|snare". The
    // prefixed text is also what the cache is asked for.
    wanted += t->value;
    return regex_is_match_cached(wanted, *text);
  }
  const std::string_view s = lower_into(*text, field);
  const std::string_view v = lower_into(t->value, wanted);
  switch (op) {
    case FilterOperator::Equal: return s == v;
    case FilterOperator::NotEqual: return s != v;
    // Every string contains, starts with and ends with the empty string, so an empty wanted text
    // is refused for these three. Equal and NotEqual still accept it.
    case FilterOperator::Contains: return !t->value.empty() && s.find(v) != std::string_view::npos;
    case FilterOperator::StartsWith: return !t->value.empty() && s.starts_with(v);
    case FilterOperator::EndsWith: return !t->value.empty() && s.ends_with(v);
    default: return false;
  }
}

bool condition_matches(const FilterCondition& condition, const FileEvalData& data, const Clock& now) {
  return match_condition(condition, data, now);
}

FilterResult evaluate_preset(const FilterPreset& preset, const FileEvalData& data) {
  // Built once and kept, so that calls without a clock do not construct a new std::function.
  static const Clock kSystemClock = &system_now_ms;
  return evaluate_preset(preset, data, kSystemClock);
}

FilterResult evaluate_preset(const FilterPreset& preset, const FileEvalData& data, const Clock& now) {
  FilterResult result;
  result.condition_results.reserve(preset.conditions.size());
  // These starting values decide a view style without conditions: it matches, unless the mode is
  // Any.
  bool every_matched = true;
  bool some_matched = false;
  for (const auto& c : preset.conditions) {
    // No early exit once the outcome is settled, because the result holds one record per condition
    // in the same order.
    const bool matched = match_condition(c, data, now);
    ConditionResult& r = result.condition_results.emplace_back();
    r.condition_id = c.id;
    r.field = c.field;
    r.matched = matched;
    if (matched) {
      // Highlights are copied for matched conditions only; the others keep the record's defaults.
      r.highlight_target = c.highlight_target;
      r.highlight_style = c.highlight_style;
      some_matched = true;
    } else {
      every_matched = false;
    }
  }
  result.matched = preset.match_mode == MatchMode::Any ? some_matched : every_matched;
  return result;
}

}  // namespace audio_core::evaluator
