// The condition evaluator: which operator and value kind each field class
// accepts, absent values, case folding, days, patterns and match modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>

#include "evaluator/condition_limit.h"
#include "evaluator/eval.h"
#include "evaluator/regex_cache.h"

namespace {

using namespace audio_core::evaluator;
using Op = FilterOperator;

// Runs single conditions and whole presets against a made-up file and compares the verdicts with
// expected ones. Small builders turn plain values into filter values, eval_one wraps one in a
// preset with a clock that stands still, and the tables go through it row by row; other tests call
// the string matcher, the day comparison or the pattern cache directly. The clock reads three days
// after the file's modification time, so moving either constant changes what the date rows expect.
// The cache tests share one pattern cache and clear it before they count.
constexpr int64_t kModified = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
constexpr int64_t kDay = 86'400'000;
// Exactly three days, so days(3) puts the threshold on kModified itself and tells LessOrEqual
// (holds) from LessThan (does not).
constexpr int64_t kNow = kModified + 3 * kDay;

// A constant time keeps the relative-day rows independent of the day the tests run.
int64_t fixed_now() { return kNow; }
const Clock kClock = &fixed_now;

// Each builder picks one alternative of the value variant by naming its type. Number, Date and
// RelativeDays all hold a single number, so the alternative alone tells the evaluator which of
// them is meant.
FilterValue num(double v) { return {FilterValue::Number{v}}; }
FilterValue str(std::string v) { return {FilterValue::String{std::move(v)}}; }
FilterValue flag(bool v) { return {FilterValue::Boolean{v}}; }
FilterValue nums(std::vector<double> v) { return {FilterValue::NumberList{std::move(v)}}; }
FilterValue strs(std::vector<std::string> v) { return {FilterValue::StringList{std::move(v)}}; }
FilterValue nrange(double a, double b) { return {FilterValue::NumberRange{a, b}}; }
FilterValue date(int64_t v) { return {FilterValue::Date{v}}; }
FilterValue drange(int64_t a, int64_t b) { return {FilterValue::DateRange{a, b}}; }
// Counts back from the clock: days(2) is the instant two days before now, and days(-3) lies three
// days after it.
FilterValue days(int64_t v) { return {FilterValue::RelativeDays{v}}; }

// bit_rate, encoding and sample_peak are left unset on purpose of use: AbsentValuesMatchNothing
// relies on them having no value. The gain of -3 is what separates the stored loudness, -16, from
// the tested one, -19.
FileEvalData sample_file() {
  FileEvalData d;
  d.name = "Kick.WAV";
  d.duration = 2.5;
  d.sample_rate = 48000;
  d.bit_depth = 24;
  d.channels = 2;
  d.size = 100;
  d.last_modified = kModified;
  d.file_type = "wav";
  d.lufs = -16.0;
  d.true_peak = -1.0;
  d.gain = -3.0;
  d.has_clip = true;
  return d;
}

// With a single condition under the default match mode, the preset's verdict is that condition's
// verdict. The size check also makes sure that a condition that fails, or whose value kind is
// refused, still leaves a result behind.
bool eval_one(const FileEvalData& d, const std::string& field, Op op, const FilterValue& v) {
  FilterPreset p;
  p.conditions.push_back(FilterCondition{"c", field, op, v, false, HighlightTarget::Row, std::nullopt});
  const auto r = evaluate_preset(p, d, kClock);
  EXPECT_EQ(r.condition_results.size(), 1u);
  return r.matched;
}

// The name is printed when a row fails; without it a failure would show just two booleans, since
// all rows share one check.
struct Case {
  const char* name;
  const char* field;
  Op op;
  FilterValue value;
  bool matched;
};

// Rows often come in pairs on both sides of a limit, such as LessThan 3 and LessThan 2.5 for a
// duration of 2.5, so that an inclusive comparison cannot pass for an exclusive one. The loudness
// rows do the same for gain: -16 + -3 = -19 is below -18, while -16 alone would not be.
TEST(EvaluatorTable, RightVariantPerFieldClass) {
  const Case cases[] = {
      // number class (size 100, sampleRate 48000, lufs -16 + gain -3 = -19)
      {"equal", "size", Op::Equal, num(100), true},
      {"equal off by 1e-9", "size", Op::Equal, num(100.000000001), false},
      {"notEqual", "size", Op::NotEqual, num(99), true},
      {"notEqual same", "size", Op::NotEqual, num(100), false},
      {"lessThan", "duration", Op::LessThan, num(3), true},
      {"lessThan equal value", "duration", Op::LessThan, num(2.5), false},
      {"greaterThan", "channels", Op::GreaterThan, num(1), true},
      {"lessOrEqual inclusive", "duration", Op::LessOrEqual, num(2.5), true},
      {"greaterOrEqual inclusive", "sampleRate", Op::GreaterOrEqual, num(48000), true},
      {"greaterOrEqual above", "sampleRate", Op::GreaterOrEqual, num(48001), false},
      {"between inclusive low", "size", Op::Between, nrange(100, 200), true},
      {"between inclusive high", "size", Op::Between, nrange(0, 100), true},
      {"between outside", "size", Op::Between, nrange(101, 200), false},
      {"between min above max", "size", Op::Between, nrange(200, 0), false},
      {"in", "sampleRate", Op::In, nums({44100, 48000}), true},
      {"in missing", "sampleRate", Op::In, nums({44100}), false},
      {"in empty list", "sampleRate", Op::In, nums({}), false},
      {"notIn", "sampleRate", Op::NotIn, nums({44100}), true},
      {"notIn listed", "sampleRate", Op::NotIn, nums({48000}), false},
      {"notIn empty list", "sampleRate", Op::NotIn, nums({}), true},
      {"lufs with gain added", "lufs", Op::LessThan, num(-18), true},
      {"lufs without gain would not", "lufs", Op::Equal, num(-16), false},
      {"lufs is tested as -19", "lufs", Op::Equal, num(-19), true},
      {"truePeak with gain", "truePeak", Op::Equal, num(-4), true},
      {"gain itself", "gain", Op::Equal, num(-3), true},
      // text class (name Kick.WAV, fileType wav)
      {"equal ignores case", "name", Op::Equal, str("kick.wav"), true},
      {"notEqual", "fileType", Op::NotEqual, str("flac"), true},
      {"notEqual same in other case", "fileType", Op::NotEqual, str("WAV"), false},
      {"contains extension", "name", Op::Contains, str(".wav"), true},
      {"contains empty", "name", Op::Contains, str(""), false},
      {"startsWith", "name", Op::StartsWith, str("KI"), true},
      {"startsWith empty", "name", Op::StartsWith, str(""), false},
      {"endsWith drops the extension", "name", Op::EndsWith, str("kick"), true},
      {"endsWith sees no extension", "name", Op::EndsWith, str(".wav"), false},
      {"endsWith keeps extension on other fields", "fileType", Op::EndsWith, str("av"), true},
      {"endsWith empty", "name", Op::EndsWith, str(""), false},
      {"matches through (?i)", "name", Op::Matches, str("^kick"), true},
      {"matches unanchored", "name", Op::Matches, str("k\\.w"), true},
      {"matches no match", "name", Op::Matches, str("^snare"), false},
      {"matches empty", "name", Op::Matches, str(""), false},
      {"matches refused pattern", "name", Op::Matches, str("("), false},
      {"in lower-cases elements", "fileType", Op::In, strs({"flac", "WAV"}), true},
      {"in does not trim", "fileType", Op::In, strs({" wav"}), false},
      {"in empty list", "fileType", Op::In, strs({}), false},
      {"notIn", "fileType", Op::NotIn, strs({"flac"}), true},
      {"notIn empty list", "fileType", Op::NotIn, strs({}), true},
      // flag class (hasClip true, hasLoop false)
      {"flag equal", "hasClip", Op::Equal, flag(true), true},
      {"flag notEqual", "hasClip", Op::NotEqual, flag(false), true},
      {"flag equal false", "hasLoop", Op::Equal, flag(false), true},
      {"flag equal mismatch", "hasLoop", Op::Equal, flag(true), false},
      // time class (lastModified 2023-11-14 22:13:20 UTC, now three days later)
      {"date equal same day start", "lastModified", Op::Equal, date(1'699'920'000'000), true},
      {"date equal next day", "lastModified", Op::Equal, date(1'699'920'000'000 + kDay), false},
      {"date notEqual next day", "lastModified", Op::NotEqual, date(1'699'920'000'000 + kDay), true},
      {"date lessThan", "lastModified", Op::LessThan, date(kModified + 1), true},
      {"date lessThan itself", "lastModified", Op::LessThan, date(kModified), false},
      {"date lessOrEqual itself", "lastModified", Op::LessOrEqual, date(kModified), true},
      {"date greaterThan", "lastModified", Op::GreaterThan, date(kModified - 1), true},
      {"date greaterOrEqual itself", "lastModified", Op::GreaterOrEqual, date(kModified), true},
      {"within 7 days", "lastModified", Op::GreaterOrEqual, days(7), true},
      {"within 2 days", "lastModified", Op::GreaterThan, days(2), false},
      {"older than 2 days", "lastModified", Op::LessThan, days(2), true},
      {"exactly 3 days ago inclusive", "lastModified", Op::LessOrEqual, days(3), true},
      {"exactly 3 days ago exclusive", "lastModified", Op::LessThan, days(3), false},
      {"negative days look ahead", "lastModified", Op::LessThan, days(-3), true},
      {"dateRange inclusive", "lastModified", Op::Between, drange(kModified, kModified), true},
      {"dateRange outside", "lastModified", Op::Between, drange(kModified + 1, kModified + 2), false},
  };
  const FileEvalData d = sample_file();
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(eval_one(d, c.field, c.op, c.value), c.matched) << c.name;
}

// Every pairing of operator and value kind that a class does not accept stays
// unmatched, both with a value that would hold and with one that would not.
TEST(EvaluatorTable, WrongVariantNeverMatches) {
  const FileEvalData d = sample_file();
  // One field stands for its whole class, with a sample of each value kind to pair with the
  // operators.
  struct ClassProbe {
    const char* field;
    // The position in the list is the kind's index in the variant, so the order of the samples
    // matters.
    std::vector<FilterValue> hot;   // one per kind, holding for the file's value
    // Needed for the negated operators: a refused NotEqual that fell back to "not equal, so true"
    // would show up with a differing value, and might stay hidden with an equal one.
    std::vector<FilterValue> cold;  // one per kind, not holding
    // Pairs of operator and variant index that the class does take; they are skipped here, as
    // RightVariantPerFieldClass covers them.
    std::set<std::pair<Op, size_t>> accepted;
  };
  // These numbers repeat the order of the alternatives in FilterValue. Reordering the variant
  // makes the index assertions below fail instead of quietly testing the wrong pairs.
  const size_t kNumber = 0, kString = 1, kBoolean = 2, kNumberList = 3, kStringList = 4, kNumberRange = 5, kDate = 6,
               kDateRange = 7, kRelative = 8;
  // Number and time values overlap in meaning, so the time class gets kModified as a plain number
  // too: it equals the stored time and must still be refused, because a date has its own kind.
  const std::vector<ClassProbe> classes = {
      {"size",
       {num(100), str("100"), flag(true), nums({100}), strs({"100"}), nrange(100, 100), date(100), drange(100, 100),
        days(0)},
       {num(7), str("7"), flag(false), nums({7}), strs({"7"}), nrange(7, 7), date(7), drange(7, 7), days(7)},
       {{Op::Equal, kNumber},
        {Op::NotEqual, kNumber},
        {Op::LessThan, kNumber},
        {Op::GreaterThan, kNumber},
        {Op::LessOrEqual, kNumber},
        {Op::GreaterOrEqual, kNumber},
        {Op::Between, kNumberRange},
        {Op::In, kNumberList},
        {Op::NotIn, kNumberList}}},
      {"fileType",
       {num(0), str("wav"), flag(true), nums({0}), strs({"wav"}), nrange(0, 0), date(0), drange(0, 0), days(0)},
       {num(7), str("xyz"), flag(false), nums({7}), strs({"xyz"}), nrange(7, 7), date(7), drange(7, 7), days(7)},
       {{Op::Equal, kString},
        {Op::NotEqual, kString},
        {Op::Contains, kString},
        {Op::StartsWith, kString},
        {Op::EndsWith, kString},
        {Op::Matches, kString},
        {Op::In, kStringList},
        {Op::NotIn, kStringList}}},
      {"hasClip",
       {num(1), str("true"), flag(true), nums({1}), strs({"true"}), nrange(1, 1), date(1), drange(1, 1), days(1)},
       {num(0), str("false"), flag(false), nums({0}), strs({"false"}), nrange(0, 0), date(0), drange(0, 0), days(0)},
       {{Op::Equal, kBoolean}, {Op::NotEqual, kBoolean}}},
      {"lastModified",
       {num(double(kModified)), str("2023-11-14"), flag(true), nums({double(kModified)}), strs({"x"}),
        nrange(double(kModified), double(kModified)), date(kModified), drange(kModified, kModified), days(3)},
       {num(0), str("0"), flag(false), nums({0}), strs({}), nrange(0, 0), date(0), drange(0, 0), days(100000)},
       {{Op::Equal, kDate},
        {Op::NotEqual, kDate},
        {Op::LessThan, kDate},
        {Op::GreaterThan, kDate},
        {Op::LessOrEqual, kDate},
        {Op::GreaterOrEqual, kDate},
        {Op::LessThan, kRelative},
        {Op::GreaterThan, kRelative},
        {Op::LessOrEqual, kRelative},
        {Op::GreaterOrEqual, kRelative},
        {Op::Between, kDateRange}}},
  };
  size_t accepted_seen = 0;
  for (const auto& cls : classes) {
    // Walks the enum by its numeric values and takes NotIn as the last one. An operator added
    // after it would not be visited until this bound moves.
    for (int o = 0; o <= static_cast<int>(Op::NotIn); ++o) {
      const Op op = static_cast<Op>(o);
      for (size_t kind = 0; kind < cls.hot.size(); ++kind) {
        // Stops at once when a sample sits in the wrong place, since each later check would then
        // name the wrong kind.
        ASSERT_EQ(cls.hot[kind].v.index(), kind);
        ASSERT_EQ(cls.cold[kind].v.index(), kind);
        if (cls.accepted.contains({op, kind})) {
          ++accepted_seen;
          continue;
        }
        // A value that would hold catches an evaluator that converts kinds, for example one that
        // reads the text "100" as the number 100 for size.
        EXPECT_FALSE(eval_one(d, cls.field, op, cls.hot[kind]))
            << cls.field << " " << to_json_name(op) << " kind " << kind;
        EXPECT_FALSE(eval_one(d, cls.field, op, cls.cold[kind]))
            << cls.field << " " << to_json_name(op) << " kind " << kind;
      }
    }
  }
  // Proves that the loops reached each accepted pair: 30 in all. A pair with a mistyped index
  // would never be met, and the sum would fall short.
  EXPECT_EQ(accepted_seen, 9u + 8u + 2u + 11u);
}

// The negated operators are the point here. "Not equal to -18" sounds true of a file without
// loudness, yet an absent value gives no match whatever the operator, and NotIn with a list of no
// elements is no exception.
TEST(Evaluator, AbsentValuesMatchNothing) {
  FileEvalData d = sample_file();
  d.lufs.reset();
  d.file_type.reset();
  d.bit_depth = 0;  // no bit depth, as compressed files report
  // The field "LUFS" belongs here as well: field names are case-sensitive, so it names nothing and
  // behaves like an absent value.
  const std::tuple<const char*, Op, FilterValue> cases[] = {
      {"lufs", Op::NotEqual, num(-18)},
      {"lufs", Op::NotIn, nums({1})},
      {"lufs", Op::NotIn, nums({})},
      {"fileType", Op::NotEqual, str("wav")},
      {"fileType", Op::NotIn, strs({"wav"})},
      {"fileType", Op::NotIn, strs({})},
      {"bitDepth", Op::Equal, num(0)},
      {"bitDepth", Op::NotEqual, num(24)},
      {"bitRate", Op::NotEqual, num(1)},
      {"encoding", Op::NotEqual, str("")},
      {"samplePeak", Op::LessThan, num(1000)},
      {"LUFS", Op::NotEqual, num(1)},
      {"", Op::NotIn, nums({})},
  };
  for (const auto& [field, op, value] : cases) EXPECT_FALSE(eval_one(d, field, op, value)) << field;
  // Calls the matcher without a preset, to show that the rule for absent text is kept there and
  // not just by the field lookup.
  EXPECT_FALSE(match_string_condition(std::nullopt, Op::NotEqual, str("x")));
  EXPECT_TRUE(match_string_condition(std::string_view(""), Op::Equal, str("")));
}

// The name is cut at its last dot, so "kick.final.wav" keeps "kick.final". A dot in first place
// does not count as the start of an extension, which keeps ".hidden" whole.
TEST(Evaluator, NameWithoutExtension) {
  EXPECT_EQ(name_without_extension("kick.final.wav"), "kick.final");
  EXPECT_EQ(name_without_extension(".hidden"), ".hidden");
  EXPECT_EQ(name_without_extension("noext"), "noext");
  EXPECT_EQ(name_without_extension("trailing."), "trailing");
  FileEvalData d = sample_file();
  // The leading dot keeps the name whole, so EndsWith sees ".wav" and finds "wav" at its end,
  // unlike for "Kick.WAV" in the table.
  d.name = ".wav";
  EXPECT_TRUE(eval_one(d, "name", Op::EndsWith, str("wav")));
  // What EndsWith tests is "take.final", lower-cased on both sides, so "FINAL" fits.
  d.name = "take.final.WAV";
  EXPECT_TRUE(eval_one(d, "name", Op::EndsWith, str("FINAL")));
  EXPECT_FALSE(eval_one(d, "name", Op::StartsWith, str("final")));
}

// Both sides go through full Unicode lower-casing, where a capital sigma turns into the final form
// at the end of a word and the ordinary form elsewhere. Mapping letters one at a time would fail
// here.
TEST(Evaluator, FullUnicodeLowerCasing) {
  // Final sigma, and a mapping that changes the length in bytes.
  EXPECT_TRUE(match_string_condition(std::string_view("ΟΔΟΣ"), Op::Equal, str("οδος")));
  // A period is case-ignorable, so a sigma before ".wav" is not final.
  EXPECT_TRUE(match_string_condition(std::string_view("ΟΔΟΣ.wav"), Op::Contains, str("οδοσ.")));
  // The space ends the word, so this sigma is final, unlike the one before ".wav".
  EXPECT_TRUE(match_string_condition(std::string_view("ΟΔΟΣ 1.wav"), Op::Contains, str("οδος ")));
  // The text's capital becomes a final sigma, while the ordinary sigma in the value is already
  // lower case and stays as it is, so the two differ.
  EXPECT_FALSE(match_string_condition(std::string_view("ΟΔΟΣ"), Op::Equal, str("οδοσ")));
  // One letter of two bytes becomes "i" plus a combining dot, three bytes in all; comparing by the
  // original byte length would cut the prefix wrongly.
  EXPECT_TRUE(match_string_condition(std::string_view("İstanbul"), Op::StartsWith, str("i\u0307s")));
  EXPECT_TRUE(match_string_condition(std::string_view("ÄÖÜ"), Op::In, strs({"äöü"})));
  // Full-width letters have their own lower case, so folding must reach beyond ASCII and accented
  // letters.
  EXPECT_TRUE(match_string_condition(std::string_view("ＡＢＣ"), Op::Equal, str("ａｂｃ")));
  // The pattern runs on the text as it is, case-insensitively.
  EXPECT_TRUE(match_string_condition(std::string_view("ΟΔΟΣ"), Op::Matches, str("^οδοσ$")));
}

TEST(Evaluator, UtcDaysByFloorDivision) {
  // Division that rounds toward zero would put -1 ms and 0 ms both on day 0. With floor, -1 ms is
  // on day -1, the last day before 1970.
  EXPECT_FALSE(same_utc_day(-1, 0));
  // -kDay is the first millisecond of day -1 and -1 is its last; one millisecond earlier, in the
  // next check, is day -2.
  EXPECT_TRUE(same_utc_day(-1, -kDay));
  EXPECT_FALSE(same_utc_day(-1, -kDay - 1));
  EXPECT_TRUE(same_utc_day(0, kDay - 1));
  EXPECT_FALSE(same_utc_day(0, kDay));
  EXPECT_TRUE(same_utc_day(-999, -1));  // floor of ms/1000 is -1 s for both
  // Instants outside the calendar are on no day, not even their own.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Equal arguments must not short-cut to true: each instant has to be a valid calendar date
  // first.
  EXPECT_FALSE(same_utc_day(kMax, kMax));
  EXPECT_FALSE(same_utc_day(kMin, kMin));
  // 262143-12-31 is still a day; 262144-01-01 is not.
  constexpr int64_t kLastDayStart = 95'026'601 * kDay;
  // First and last millisecond of the final valid day, so the range check must not cut that day
  // short.
  EXPECT_TRUE(same_utc_day(kLastDayStart, kLastDayStart + kDay - 1));
  // One day further the instant is out of range and fails even against itself.
  EXPECT_FALSE(same_utc_day(kLastDayStart + kDay, kLastDayStart + kDay));
}

TEST(Evaluator, HugeRelativeDaysNeverMatch) {
  const FileEvalData d = sample_file();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The last two are the nearest counts whose product with kDay leaves 64 bits: kMax / kDay is
  // 106,751,991,167, so one more overflows, and likewise on the negative side.
  for (const int64_t n : {kMax, kMin, kMax / kDay + 1, kMin / kDay - 1}) {
    // All four directions are tried because a wrapped threshold would land either before or after
    // the file's time, and would then satisfy some of them.
    for (const Op op : {Op::LessThan, Op::GreaterThan, Op::LessOrEqual, Op::GreaterOrEqual}) {
      EXPECT_FALSE(eval_one(d, "lastModified", op, days(n))) << n << " " << to_json_name(op);
    }
  }
  // The largest count that fits still compares: T is far in the past.
  EXPECT_TRUE(eval_one(d, "lastModified", Op::GreaterThan, days(kMax / kDay)));
  // now − n·day below the 64-bit range after the product fits.
  const Clock early = [] { return std::numeric_limits<int64_t>::min() + 5; };
  // Built by hand because eval_one fixes its own clock. Here one day is 86,400,000 ms but the
  // clock is just 5 ms above the minimum, so the subtraction overflows although the product does
  // not.
  FilterPreset p;
  p.conditions.push_back({"c", "lastModified", Op::GreaterThan, days(1), false, HighlightTarget::Row, {}});
  EXPECT_FALSE(evaluate_preset(p, d, early).matched);
}

TEST(Evaluator, ClockIsReadForEachRelativeComparison) {
  int reads = 0;
  // Returns the same instant each time, so the count of calls is the one thing that changes.
  const Clock counting = [&reads] {
    ++reads;
    return kNow;
  };
  FilterPreset p;
  p.conditions.push_back({"a", "lastModified", Op::GreaterThan, days(7), false, HighlightTarget::Row, {}});
  p.conditions.push_back({"b", "lastModified", Op::LessThan, days(1), false, HighlightTarget::Row, {}});
  // Equal does not take relative days, so this condition is refused before the clock is needed.
  p.conditions.push_back({"c", "lastModified", Op::Equal, days(1), false, HighlightTarget::Row, {}});
  const auto r = evaluate_preset(p, sample_file(), counting);
  // Three days ago is within 7 days and older than 1 day, so the first two match; the refused
  // third makes the whole fail under the default mode.
  EXPECT_TRUE(r.matched == false && r.condition_results[0].matched && r.condition_results[1].matched);
  // Two, not one or three: the time is not kept between conditions, and the refused pairing reads
  // nothing.
  EXPECT_EQ(reads, 2);
}

TEST(Evaluator, MatchModesAndHighlightEcho) {
  FilterPreset p;
  // With no conditions, "all" holds because nothing fails; "any" fails because nothing matches.
  EXPECT_TRUE(evaluate_preset(p, sample_file(), kClock).matched);
  p.match_mode = MatchMode::Any;
  const auto empty_any = evaluate_preset(p, sample_file(), kClock);
  EXPECT_FALSE(empty_any.matched);
  EXPECT_TRUE(empty_any.condition_results.empty());

  p.match_mode = MatchMode::All;
  // -19 is below -18, so this one matches and its colour must appear in the answer. Its second
  // colour is none and is left out of the JSON.
  p.conditions.push_back(
      {"m", "lufs", Op::LessThan, num(-18), false, HighlightTarget::Cell, HighlightStyle{"#f00", std::nullopt}});
  // Carries a full style but does not match, which shows that target and style are echoed for
  // matched conditions alone.
  p.conditions.push_back(
      {"u", "lufs", Op::GreaterThan, num(0), true, HighlightTarget::Cell, HighlightStyle{"#0f0", "#000"}});
  p.conditions.push_back({"r", "name", Op::Contains, str("kick"), false, HighlightTarget::Row, std::nullopt});
  const auto all = evaluate_preset(p, sample_file(), kClock);
  EXPECT_FALSE(all.matched);
  ASSERT_EQ(all.condition_results.size(), 3u);  // evaluated past the failing one
  // Compares the exact text, so key order and left-out keys are part of the contract.
  EXPECT_EQ(support::write_compact(all),
            R"({"matched":false,"conditionResults":[)"
            R"({"conditionId":"m","field":"lufs","matched":true,"highlightTarget":"cell",)"
            R"("highlightStyle":{"backgroundColor":"#f00"}},)"
            R"({"conditionId":"u","field":"lufs","matched":false},)"
            R"({"conditionId":"r","field":"name","matched":true,"highlightTarget":"row"}]})");
  p.match_mode = MatchMode::Any;
  EXPECT_TRUE(evaluate_preset(p, sample_file(), kClock).matched);
}

TEST(Evaluator, PathologicalPatternFinishesAtOnce) {
  // Linear-time matching: a backtracking engine would not return from this.
  const std::string text = std::string(30'000, 'a') + "!";
  // The text ends in "!", so no run of "a" reaches the end. A backtracking engine would try each
  // way of splitting 30,000 letters between the two plus signs before giving up.
  EXPECT_FALSE(regex_is_match_cached("(?i)(a+)+$", text));
  // The same text with a pattern that does fit, so a quick "no" to everything would not pass.
  EXPECT_TRUE(regex_is_match_cached("(?i)(a+)+!$", text));
  EXPECT_FALSE(match_string_condition(std::string_view(text), Op::Matches, str("(a+)+$")));
}

TEST(EvaluatorRegexCache, RefusedPatternsCompileOnce) {
  auto& cache = condition_regex_cache();
  cache.clear();
  // Taken after the clear and used as a baseline, so the checks hold whether or not clearing
  // resets the counter.
  const size_t before = cache.compilations();
  FileEvalData d = sample_file();
  // 50 names times two patterns make 100 lookups. The names differ so that it is the pattern, not
  // the text, that is looked up again.
  for (int i = 0; i < 50; ++i) {
    d.name = "take" + std::to_string(i) + ".wav";
    EXPECT_FALSE(eval_one(d, "name", Op::Matches, str("(")));
    EXPECT_TRUE(eval_one(d, "name", Op::Matches, str("^TAKE\\d+")));
  }
  EXPECT_EQ(cache.compilations() - before, 2u);
  // The refused pattern takes up an entry too; that entry is what keeps it from being compiled
  // again.
  EXPECT_EQ(cache.size(), 2u);
  // Over the engine's program size limit: refused, remembered, never a match.
  const std::string huge = "(?i)\\pL{1000}";
  // A null result is how the cache reports a refused pattern.
  EXPECT_EQ(cache.get(huge), nullptr);
  // The text has the thousand letters the pattern asks for, so the false comes from the refusal
  // and not from the text.
  EXPECT_FALSE(regex_is_match_cached(huge, std::string(1000, 'a')));
  // Two uses of the huge pattern add a single compilation to the earlier two.
  EXPECT_EQ(cache.compilations() - before, 3u);
}

// A style may hold as many distinct patterns as it holds conditions; every one
// of them is compiled once on a thread however many files follow, refused ones
// included, so the cost of a list grows with conditions x files alone.
TEST(EvaluatorRegexCache, EveryPatternOfTheLargestStyleCompilesOnce) {
  FilterPreset p;
  p.match_mode = MatchMode::Any;
  // Indices 31, 63, 95 and so on get a broken pattern, spread among the good ones.
  auto refused = [](size_t i) { return i % 32 == 31; };
  for (size_t i = 0; i < kMaxConditions; ++i) {
    const std::string n = std::to_string(i);
    // The number makes each pattern distinct. Condition 5 looks for letters, "_5" and at least
    // three digits, which "take_5000.wav" supplies: "take", "_5", "000".
    p.conditions.push_back({"c" + n, "name", Op::Matches,
                            str(refused(i) ? "[unclosed" + n : "[a-z]{2,40}_" + n + "[0-9]{3,30}"), false,
                            HighlightTarget::Cell, std::nullopt});
  }
  auto& cache = condition_regex_cache();
  cache.clear();
  const size_t before = cache.compilations();
  FileEvalData d = sample_file();
  // The second pass would compile again if the cache had dropped entries during the first.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < 300; ++k) {
      const size_t j = k % kMaxConditions;
      d.name = "take_" + std::to_string(j) + "000.wav";
      const auto r = evaluate_preset(p, d, kClock);
      // Even under "any" each condition is evaluated, with no stop at the first match. It is an
      // assertion because the next lines index into the results.
      ASSERT_EQ(r.condition_results.size(), kMaxConditions);
      EXPECT_EQ(r.condition_results[j].matched, !refused(j)) << d.name;
      // Index 31 is the first refused pattern, so this needs a condition limit above 31.
      EXPECT_FALSE(r.condition_results[31].matched) << d.name;
    }
  }
  // 600 evaluations of the whole style, yet one compilation per pattern.
  EXPECT_EQ(cache.compilations() - before, kMaxConditions);
  // Holds as long as the cache has room for a full style; a smaller capacity would evict and
  // recompile on each file.
  EXPECT_EQ(cache.size(), kMaxConditions);
}

}  // namespace
