// What the list shows per file: search first, then visibility by display type,
// cell colours from the first matched condition of each field, row colours
// from the view style.
#include "evaluator/file_list_filter.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>
#include <algorithm>

#include "support/json_object_text.h"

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
  EXPECT_EQ(filter_file_list_reply(files, &p, "", kClock), write_file_filter_results(results));
  EXPECT_EQ(filter_file_list_reply({}, &p, "", kClock), "{}");

  const auto batch = evaluate_filter_batch(files, p, kClock);
  EXPECT_EQ(write_filter_batch_reply(batch), R"({"results":{"1":{"matched":false,"conditionResults":[)"
                                             R"({"conditionId":"loud","field":"lufs","matched":false},)"
                                             R"({"conditionId":"big","field":"size","matched":false}]},)"
                                             R"("2":{"matched":false,"conditionResults":[)"
                                             R"({"conditionId":"loud","field":"lufs","matched":false},)"
                                             R"({"conditionId":"big","field":"size","matched":false}]}}})");
}

// A long list is shared out among the cores: the answer must be the one a single
// core gives, file by file, repeated ids and patterns (whose caches are per
// thread) included.
TEST(FilterFileList, ManyCoresGiveTheAnswerOfOne) {
  static const char* const kStems[] = {"Kick", "snare", "hat_open", "tom", "room tone", "vox lead", "riser"};
  std::vector<FileEntry> files;
  for (size_t i = 0; i < 100'000; ++i) {
    FileEvalData d = file(std::string(kStems[i % 7]) + "_" + std::to_string(i) + (i % 3 ? ".wav" : ".flac"),
                          -40.0 + static_cast<double>(i % 400) / 10.0);
    d.size = 100 + (i * 7919) % 5000;
    d.sample_rate = i % 2 ? 48000u : 44100u;
    d.last_modified = static_cast<int64_t>(1'600'000'000'000 + i * 86'400'000 / 7);
    if (i % 13 == 0) d.lufs.reset();
    // Every 50th id comes again later, so the later file must win on every core count.
    files.push_back({"id" + std::to_string(i % 50 == 49 ? i - 49 : i), std::move(d)});
  }
  FilterPreset p = two_conditions(DisplayType::ShowMatched);
  p.match_mode = MatchMode::All;
  p.conditions.push_back(cond("pattern", "name", Op::Matches, {FilterValue::String{"^(snare|tom)_\\d*7"}},
                              HighlightStyle{"#pat", std::nullopt}));
  p.conditions.push_back(cond("recent", "lastModified", Op::GreaterThan, {FilterValue::RelativeDays{4000}}));
  const auto many = filter_file_list(files, &p, "a", kClock);
  FileFilterResults one_core;
  tbb::task_arena single(1);
  single.execute([&] { one_core = filter_file_list(files, &p, "a", kClock); });
  // The reply written while judging is the one written from the records, on any
  // number of cores.
  const std::string expected = write_file_filter_results(one_core);
  EXPECT_EQ(filter_file_list_reply(files, &p, "a", kClock), expected);
  std::string one_core_reply;
  single.execute([&] { one_core_reply = filter_file_list_reply(files, &p, "a", kClock); });
  EXPECT_EQ(one_core_reply, expected);
  // Read from a command's text, each stride judged and written as it is read:
  // the same reply, with repeated ids and without.
  auto from_text = [&](const std::vector<FileEntry>& list) {
    auto doc = support::JsonObjectText::check(R"({"files":)" + support::write_compact(list) + "}");
    EXPECT_TRUE(doc);
    auto rd = doc->reader_at(*doc->find("files"));
    auto reply = filter_file_list_reply(rd, &p, "a", kClock);
    EXPECT_TRUE(reply);
    return reply.value_or("");
  };
  EXPECT_EQ(from_text(files), expected);
  single.execute([&] { EXPECT_EQ(from_text(files), expected); });
  std::vector<FileEntry> distinct = files;
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i].id = "id" + std::to_string(i);
  EXPECT_EQ(from_text(distinct), write_file_filter_results(filter_file_list(distinct, &p, "a", kClock)));
  ASSERT_EQ(many.size(), one_core.size());
  size_t visible = 0;
  for (size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(many[i].first, one_core[i].first) << i;
    ASSERT_EQ(support::write_compact(many[i].second), support::write_compact(one_core[i].second)) << many[i].first;
    visible += many[i].second.visible ? 1 : 0;
  }
  // And each equals the file judged on its own (the later of a repeated id).
  for (size_t i = 0; i < 100'000; i += 997) {
    const size_t last = i % 50 == 49 ? i : (i % 50 == 0 && i + 49 < files.size() ? i + 49 : i);
    const auto it = std::find_if(many.begin(), many.end(), [&](const auto& r) { return r.first == files[last].id; });
    ASSERT_NE(it, many.end());
    EXPECT_EQ(support::write_compact(it->second), one(files[last].data, &p, "a")) << files[last].id;
  }
  EXPECT_GT(visible, 100u);
  EXPECT_LT(visible, many.size() / 2);
}

}  // namespace
