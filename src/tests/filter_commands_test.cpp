// The four filter commands through the dispatcher: exact replies and the
// argument refusals in reading order.
#include <gtest/gtest.h>

#include <tuple>

#include "commands/dispatcher.h"
#include "evaluator/regex_cache.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using testing::invoke;

// Created on first use and shared by the tests in this file, so no test may rely on a fresh
// context.
commands::AppContext& context() {
  static commands::AppContext ctx(1, 1);
  return ctx;
}

// The condition tests depend on three values here: loudness -16, gain -3 and hasClip true. Another
// test swaps the name "Kick.wav" by searching for that text, so it must stay in place.
const std::string kFile =
    R"({"name":"Kick.wav","size":10,"lastModified":0,"lufs":-16,"gain":-3,"hasLoop":false,"hasClip":true,)"
    R"("hasDistortion":false,"hasNonZeroCross":false,"hasSilence":false,"hasChannelMismatch":false})";
// One condition that kFile meets and one it does not. Loudness is judged with the gain added: -16
// and -3 give -19, which is below -18, while -16 alone would not be. hasClip is true in the file
// and asked to be false.
const std::string kPreset =
    R"({"id":"p","name":"P","displayType":"showMatched","rowHighlightStyle":{"backgroundColor":"#r"},"conditions":[)"
    R"({"id":"a","field":"lufs","operator":"lessThan","value":{"type":"number","value":-18},)"
    R"("highlightStyle":{"textColor":"#t"}},)"
    R"({"id":"b","field":"hasClip","operator":"equal","value":{"type":"boolean","value":false}}]})";

TEST(FilterCommands, Replies) {
  // No matchMode is given, and one failed condition makes the whole result false, so by default
  // all conditions must hold. The highlight target "row" is not in the request either; the reply
  // fills it in.
  auto a = invoke(context(), "evaluate_filter", R"({"data":)" + kFile + R"(,"preset":)" + kPreset + "}");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"matched":false,"conditionResults":[{"conditionId":"a","field":"lufs","matched":true,)"
                    R"("highlightTarget":"row","highlightStyle":{"textColor":"#t"}},)"
                    R"({"conditionId":"b","field":"hasClip","matched":false}]})");

  // The file is hidden because the style shows matched files and this one fails as a whole. Its
  // row colour and the cell colour of the condition that did hold are still in the reply.
  auto list = invoke(context(), "filter_file_list",
                     R"({"files":[["x",)" + kFile + R"(]],"preset":)" + kPreset + R"(,"searchText":""})");
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(list.text, R"({"x":{"visible":false,"rowHighlightBg":"#r","rowHighlightText":null,)"
                       R"("cellHighlights":{"lufs":{"bg":null,"text":"#t"}}}})");
  // Without a preset the search alone decides, and it ignores case. Below, a null preset is
  // accepted as well, and an empty list gives an empty object.
  auto plain = invoke(context(), "filter_file_list", R"({"files":[["x",)" + kFile + R"(]],"searchText":"KICK"})");
  EXPECT_EQ(plain.text, R"({"x":{"visible":true,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{}}})");
  EXPECT_EQ(invoke(context(), "filter_file_list", R"({"files":[],"preset":null,"searchText":""})").text, "{}");

  // A style with no conditions matches every file.
  auto batch = invoke(context(), "evaluate_filter_batch",
                      R"({"files":[["1",)" + kFile + R"(]],"preset":{"id":"p","name":"P","conditions":[]}})");
  EXPECT_EQ(batch.text, R"({"results":{"1":{"matched":true,"conditionResults":[]}}})");

  // A leading minus excludes: the name must contain "kick" and must not contain "snare".
  EXPECT_EQ(invoke(context(), "filter_matches_search", R"({"name":"Kick.wav","searchText":"kick -snare"})").text,
            "true");
  EXPECT_EQ(invoke(context(), "filter_matches_search", R"({"name":"Kick.wav","searchText":"snare"})").text, "false");
}

TEST(FilterCommands, ArgumentRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"preset":)" + kPreset + "}", "missing required key data"},
      {R"({"data":{"name":"a","size":1},"preset":{}})",
       "invalid args `data` for command `evaluate_filter`: missing field `lastModified`"},
      {R"({"data":)" + kFile + R"(,"preset":{"id":"p","name":"P"}})",
       "invalid args `preset` for command `evaluate_filter`: missing field `conditions`"},
  };
  for (const auto& [args, error] : cases) {
    // Checked with find, so the expected text may be a part of the reply.
    auto a = invoke(context(), "evaluate_filter", args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find(error), std::string::npos) << a.text;
  }
  auto bad_pair = invoke(context(), "filter_file_list", R"({"files":[["x"]],"searchText":""})");
  EXPECT_EQ(bad_pair.text,
            "invalid args `files` for command `filter_file_list`: invalid length 1, expected a tuple of size 2");
  // The files are judged as they are read, after the other arguments, yet the
  // refusals come in the order of the arguments: files, preset, searchText.
  const std::tuple<std::string, const char*, const char*> list_cases[] = {
      {R"({"files":[["x"]],"preset":{"id":"p"},"searchText":1})", "files",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"files":[["x",)" + kFile + R"(]],"preset":{"id":"p"},"searchText":1})", "preset", "missing field `name`"},
      {R"({"files":[["x",)" + kFile + R"(]],"preset":null,"searchText":1})", "searchText",
       "invalid type: integer `1`, expected a string"},
      {R"({"files":[["x",)" + kFile + R"(],["y",{}]],"searchText":""})", "files", "missing field `name`"},
      {R"({"files":1,"searchText":""})", "files", "invalid type: integer `1`, expected a sequence"},
      {R"({"files":[],"files":[],"searchText":""})", "files", "duplicate field `files`"},
  };
  // The first three cases peel off one fault at a time. With all three arguments wrong, files is
  // named; once files is valid, preset is; with a null preset only searchText is left. The fourth
  // has its fault in the second file, after a valid one, and is still refused as a whole. A
  // repeated key is refused too, rather than one of its values winning.
  for (const auto& [args, key, reason] : list_cases) {
    auto a = invoke(context(), "filter_file_list", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.text, "invalid args `" + std::string(key) + "` for command `filter_file_list`: " + reason);
  }
  // An absent argument has a different message from one of the wrong type, which is tested next.
  auto no_search = invoke(context(), "filter_file_list", R"({"files":[]})");
  EXPECT_FALSE(no_search.ok);
  EXPECT_NE(no_search.text.find("missing required key searchText"), std::string::npos) << no_search.text;
  auto bad_search = invoke(context(), "filter_matches_search", R"({"name":"a","searchText":1})");
  EXPECT_EQ(
      bad_search.text,
      "invalid args `searchText` for command `filter_matches_search`: invalid type: integer `1`, expected a string");
}

// A style with n conditions on the name, none of which any file meets.
std::string style_of(size_t n) {
  // The conditions look for zz0, zz1 and so on, which "Kick.wav" does not contain. That does not
  // matter to the limit, which is about their number.
  std::string out = R"({"id":"big","name":"Big","matchMode":"any","conditions":[)";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":"c)" + std::to_string(i) + R"(","field":"name","operator":"contains","value":{"type":"string","value":"zz)" +
           std::to_string(i) + R"("}})";
  }
  return out + "]}";
}

// Every command that takes a style holds it to the same limit, refused while
// its arguments are read, before any file is judged.
TEST(FilterCommands, AStyleOverTheConditionLimitIsRefusedByEveryCommand) {
  const std::string files = "[[\"x\"," + kFile + "]]";
  // The last accepted size, the first refused one, and one far beyond.
  const std::string at_limit = style_of(256), over = style_of(257), huge = style_of(30000);
  // Each call is split around the preset value, so the same three styles can be put into every
  // command.
  const std::tuple<const char*, std::string, std::string> calls[] = {
      {"filter_file_list", R"({"files":)" + files + R"(,"preset":)", R"(,"searchText":""})"},
      {"evaluate_filter_batch", R"({"files":)" + files + R"(,"preset":)", "}"},
      {"evaluate_filter", R"({"data":)" + kFile + R"(,"preset":)", "}"},
  };
  for (const auto& [command, head, tail] : calls) {
    auto ok = invoke(context(), command, head + at_limit + tail);
    EXPECT_TRUE(ok.ok) << command << ": " << ok.text;
    for (const auto& [style, count] : {std::pair{over, 257}, std::pair{huge, 30000}}) {
      auto refused = invoke(context(), command, head + style + tail);
      EXPECT_FALSE(refused.ok) << command;
      // The message names the actual number of conditions, not just the limit.
      EXPECT_EQ(refused.text, "invalid args `preset` for command `" + std::string(command) + "`: invalid length " +
                                  std::to_string(count) + ", expected a view style of at most 256 conditions");
    }
  }
  // A list of many files under the huge style is refused just the same.
  std::string many = "[";
  // Judging this request would take 20000 times 30000, or 600 million, condition checks, so a
  // limit applied only after judging would show as a very slow test. The comma goes before every
  // entry but the first.
  for (int i = 0; i < 20000; ++i) many += (i ? ",[\"" : "[\"") + std::to_string(i) + "\"," + kFile + "]";
  many += "]";
  auto refused = invoke(context(), "filter_file_list", R"({"files":)" + many + R"(,"preset":)" + huge + R"(,"searchText":""})");
  EXPECT_FALSE(refused.ok);
  // Cuts the reply short in the failure message, since a wrongly accepted request would print
  // thousands of files.
  EXPECT_NE(refused.text.find("at most 256 conditions"), std::string::npos) << refused.text.substr(0, 200);
}

// A style of n "matches" conditions on the name, each with its own pattern:
// [a-z]{2,40}_<tag><i>[0-9]{3,30}, i from 0.
std::string pattern_style(size_t n, const std::string& tag) {
  // Mode "any" makes one met condition enough to show a file. A file that meets none has to be
  // tried against every pattern, so the list needs such files for all patterns to be used.
  std::string out = R"({"id":"pat","name":"Patterns","displayType":"showMatched","matchMode":"any","conditions":[)";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":"c)" + std::to_string(i) + R"(","field":"name","operator":"matches",)" +
           R"("value":{"type":"string","value":"[a-z]{2,40}_)" + tag + std::to_string(i) + R"([0-9]{3,30}"}})";
  }
  return out + "]}";
}

// Past 128 distinct patterns a style used to compile every pattern again for
// every file, holding the dispatcher for minutes. Each pattern is compiled once
// on the thread that answers (a list this short is judged on it alone), and a
// second call compiles nothing.
TEST(FilterCommands, ManyDistinctPatternsCompileOncePerThread) {
  constexpr size_t kFiles = 2000;
  // 129 is the first size past the old threshold and 256 the largest style accepted.
  for (const size_t conditions : {size_t{129}, size_t{256}}) {
    // The size is part of the tag, so the second round shares no pattern with the first. With a
    // common tag, patterns left in the cache would lower the count checked below.
    const std::string tag = "t" + std::to_string(conditions) + "x";
    // Even files meet condition k % conditions; odd ones meet none.
    std::string files = "[";
    std::string want = "{";
    for (size_t k = 0; k < kFiles; ++k) {
      // With 129 conditions, file 134 is named take_t129x5000.wav, as 134 % 129 is 5. Pattern 5
      // takes "take_t129x5" and then the three zeros; the ".wav" after them shows that a pattern
      // need not cover the whole name. An odd file has no digit after the tag, so no pattern fits.
      const std::string name =
          k % 2 == 0 ? "take_" + tag + std::to_string(k % conditions) + "000.wav" : "take_" + tag + ".wav";
      // A copy of the template with the eight characters of "Kick.wav" replaced.
      std::string file = kFile;
      file.replace(file.find("Kick.wav"), 8, name);
      if (k > 0) {
        files += ',';
        want += ',';
      }
      files += "[\"" + std::to_string(k) + "\"," + file + "]";
      // Appended piece by piece: g++ 12 at -O3 warns falsely on "literal" + a temporary.
      want += '"';
      want += std::to_string(k);
      want += "\":";
      // A condition without a highlight style still puts an entry for its field in the reply, with
      // both colours null. The files are expected in the order they were sent.
      want += (k % 2 == 0 ? R"({"visible":true,"rowHighlightBg":null,"rowHighlightText":null,)"
                            R"("cellHighlights":{"name":{"bg":null,"text":null}}})"
                          : R"({"visible":false,"rowHighlightBg":null,"rowHighlightText":null,"cellHighlights":{}})");
    }
    files += "]";
    want += "}";
    const std::string args =
        R"({"files":)" + files + R"(,"preset":)" + pattern_style(conditions, tag) + R"(,"searchText":""})";
    auto& cache = audio_core::evaluator::condition_regex_cache();
    // The counter is read as a difference, because earlier tests may already have compiled
    // patterns.
    const size_t before = cache.compilations();
    auto first = invoke(context(), "filter_file_list", args);
    ASSERT_TRUE(first.ok) << first.text.substr(0, 200);
    EXPECT_EQ(first.text, want) << conditions;
    // One compilation per pattern, whatever the number of files: 129, where compiling for each
    // file would give up to 129 times 2000, or 258000.
    EXPECT_EQ(cache.compilations() - before, conditions);
    auto again = invoke(context(), "filter_file_list", args);
    EXPECT_EQ(again.text, want) << conditions;
    // Measured from the same starting count, so an unchanged difference means the second call
    // compiled nothing.
    EXPECT_EQ(cache.compilations() - before, conditions);
  }
}

}  // namespace
}  // namespace tarn2
