// What the list shows per file: search first, then visibility by display type,
// cell colours from the first matched condition of each field, row colours
// from the view style.
#include "evaluator/file_list_filter.h"

#include <gtest/gtest.h>

namespace {

using namespace audio_core::evaluator;
using Op = FilterOperator;

int64_t fixed_now() { return 1'700'000'000'000; }
const Clock kClock = &fixed_now;

FileEvalData file(std::string name, double lufs) {
  FileEvalData d;
  d.name = std::move(name);
  d.size = 10;
  d.last_modified = 0;
  d.lufs = lufs;
  return d;
}

FilterCondition cond(std::string id, std::string field, Op op, FilterValue v,
                     std::optional<HighlightStyle> style = std::nullopt) {
  return FilterCondition{std::move(id),        std::move(field), op, std::move(v), false,
                         HighlightTarget::Row, std::move(style)};
}

FilterPreset two_conditions(DisplayType display) {
  FilterPreset p;
  p.display_type = display;
  p.row_highlight_style = HighlightStyle{"#row", std::nullopt};
  p.conditions.push_back(
      cond("loud", "lufs", Op::GreaterThan, {FilterValue::Number{-10}}, HighlightStyle{"#bg", "#fg"}));
  p.conditions.push_back(cond("big", "size", Op::GreaterThan, {FilterValue::Number{1000}}));
  return p;
}

std::string one(const FileEvalData& d, const FilterPreset* p, std::string_view search = "") {
  return support::write_compact(filter_file(d, p, search, kClock));
}

constexpr const char* kPlain = R"({"visible":true,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{}})";
constexpr const char* kHidden =
    R"({"visible":false,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{}})";

TEST(FilterFileList, VisibilityAndColours) {
  const FileEvalData loud = file("loud.wav", -5);
  const FilterPreset highlight = two_conditions(DisplayType::HighlightOnly);
  const FilterPreset show = two_conditions(DisplayType::ShowMatched);
  const char* coloured_visible =
      R"({"visible":true,"rowHighlightBg":"#row","rowHighlightText":null,"cellHighlights":{"lufs":{"bg":"#bg","text":"#fg"}}})";
  const char* coloured_hidden =
      R"({"visible":false,"rowHighlightBg":"#row","rowHighlightText":null,"cellHighlights":{"lufs":{"bg":"#bg","text":"#fg"}}})";
  EXPECT_EQ(one(loud, nullptr), kPlain);
  EXPECT_EQ(one(loud, &highlight), coloured_visible);  // "all" fails, the file still shows
  EXPECT_EQ(one(loud, &show), coloured_hidden);        // hidden, colours still filled in
  EXPECT_EQ(one(file("quiet.wav", -30), &highlight), kPlain);
  EXPECT_EQ(one(file("quiet.wav", -30), &show), kHidden);
  // The search goes first: a name that fails it is hidden and uncoloured.
  EXPECT_EQ(one(loud, &highlight, "snare"), kHidden);
  EXPECT_EQ(one(loud, &highlight, "  "), coloured_visible);

  FilterPreset any = show;
  any.match_mode = MatchMode::Any;
  EXPECT_EQ(one(loud, &any), coloured_visible);
  // No conditions: every file shows, even under "any" (which would match nothing).
  any.conditions.clear();
  EXPECT_EQ(one(file("quiet.wav", -30), &any), kPlain);
}

TEST(FilterFileList, FirstMatchedConditionOfAFieldDecidesItsCell) {
  FilterPreset p;
  p.conditions.push_back(cond("a", "lufs", Op::LessThan, {FilterValue::Number{0}}));
  p.conditions.push_back(cond("b", "lufs", Op::LessThan, {FilterValue::Number{0}}, HighlightStyle{"#b", "#t"}));
  p.conditions.push_back(cond("c", "name", Op::Contains, {FilterValue::String{"x"}}, HighlightStyle{"#n", {}}));
  p.conditions.back().highlight_target = HighlightTarget::Row;
  // No rowHighlightStyle: a "row" target brings no row colours of its own.
  EXPECT_EQ(one(file("x.wav", -20), &p),
            R"({"visible":true,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":)"
            R"({"lufs":{"bg":null,"text":null},"name":{"bg":"#n","text":null}}})");
}

TEST(FilterFileList, RepeatedIdsKeepTheLaterResult) {
  const FilterPreset p = two_conditions(DisplayType::ShowMatched);
  const std::vector<FileEntry> files = {{"1", file("a.wav", -5)}, {"2", file("b.wav", -30)}, {"1", file("c.wav", -30)}};
  const auto results = filter_file_list(files, &p, "", kClock);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(write_file_filter_results(results), std::string(R"({"1":)") + kHidden + R"(,"2":)" + kHidden + "}");
  EXPECT_EQ(write_file_filter_results(filter_file_list({}, &p, "", kClock)), "{}");

  const auto batch = evaluate_filter_batch(files, p, kClock);
  EXPECT_EQ(write_filter_batch_reply(batch), R"({"results":{"1":{"matched":false,"conditionResults":[)"
                                             R"({"conditionId":"loud","field":"lufs","matched":false},)"
                                             R"({"conditionId":"big","field":"size","matched":false}]},)"
                                             R"("2":{"matched":false,"conditionResults":[)"
                                             R"({"conditionId":"loud","field":"lufs","matched":false},)"
                                             R"({"conditionId":"big","field":"size","matched":false}]}}})");
}

}  // namespace
