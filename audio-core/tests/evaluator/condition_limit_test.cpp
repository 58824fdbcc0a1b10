// The condition limit of a view style: the same refusal from the text and the
// value readers, and the view-style file check that an import goes through.
#include "evaluator/condition_limit.h"

#include <gtest/gtest.h>

#include "evaluator/filter_records.h"

namespace {

using namespace audio_core::evaluator;

// Every condition is valid in itself, so only their number can cause a refusal. n = 0 gives an
// empty list.
std::string conditions(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i)
    out += std::string(i ? "," : "") + R"({"id":"c","field":"lufs","operator":"equal","value":{"type":"number","value":1}})";
  return out + "]";
}

std::string preset(size_t n) { return R"({"id":"p","name":"P","conditions":)" + conditions(n) + "}"; }

TEST(ConditionLimit, TextAndValueReadersRefuseTheSameStyles) {
  // Covers both sides of the boundary, 256 accepted and 257 refused, as well as no conditions and
  // a number far above the limit.
  for (size_t n : {size_t{0}, kMaxConditions, kMaxConditions + 1, size_t{3000}}) {
    auto from_text = support::read_from_text<FilterPreset>(preset(n));
    auto value = support::parse_json_text(preset(n));
    ASSERT_TRUE(value);
    // Parsing the text to a value succeeds at every size; the limit only applies when that value
    // is turned into a style.
    auto from_value = support::read_from_value<FilterPreset>(*value);
    if (n <= kMaxConditions) {
      ASSERT_TRUE(from_text) << from_text.error().to_string();
      ASSERT_TRUE(from_value);
      EXPECT_EQ(from_text->conditions.size(), n);
      continue;
    }
    // The message names the full length of the list, so a reader cannot stop counting at the first
    // condition too many: 3000 must be reported as 3000.
    const std::string expected =
        "invalid length " + std::to_string(n) + ", expected a view style of at most 256 conditions";
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message, expected);
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error().message, expected);
  }
  // A broken list is still refused for what is wrong with it.
  auto broken = support::read_from_text<FilterPreset>(R"({"id":"p","name":"P","conditions":[1,})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message.find("invalid length"), std::string::npos) << broken.error().message;
}

TEST(ConditionLimit, ViewStyleFilesNameTheirFirstOversizedStyle) {
  const std::string big = conditions(kMaxConditions + 1);
  const std::string fine = conditions(kMaxConditions);
  struct Case {
    const char* what;
    std::string text;
    // No value means that nothing is reported. An empty string means that an oversized style was
    // found but has no name.
    std::optional<std::string> name;
  };
  // The name may follow the conditions and comes back with its JSON escapes resolved. A repeated
  // conditions key does not hide the oversized list before it. Text that is not valid JSON as a
  // whole reports nothing, even when the oversized list comes before the broken part.
  const Case cases[] = {
      {"within the limit", R"({"version":1,"presets":[{"name":"a","conditions":)" + fine + "}]}", std::nullopt},
      {"the second style over it",
       R"({"version":1,"presets":[{"name":"a","conditions":[]},{"conditions":)" + big + R"(,"name":"<b>\"x\""}]})",
       "<b>\"x\""},
      {"a repeated key over it", R"({"presets":[{"name":"r","conditions":)" + big + R"(,"conditions":[]}]})", "r"},
      {"a style without a name", R"({"presets":[{"conditions":)" + big + "}]}", ""},
      {"not JSON, left to the page", R"({"presets":[{"name":"a","conditions":)" + big + "}]", std::nullopt},
      {"trailing text, left to the page", R"({"presets":[{"conditions":)" + big + "}]} x", std::nullopt},
      {"presets that are no list", R"({"presets":{"conditions":)" + big + "}}", std::nullopt},
      {"conditions that are no list", R"({"presets":[{"name":"a","conditions":{"n":1}}, 7]})", std::nullopt},
      {"not an object", "[" + big + "]", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_oversized_style(c.text);
    // Compared before the name is read, so a missing result is never dereferenced and an unnamed
    // style stays distinct from no finding.
    ASSERT_EQ(found.has_value(), c.name.has_value()) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->name, *c.name) << c.what;
    EXPECT_EQ(found->conditions, kMaxConditions + 1) << c.what;
  }
  // The name is placed in the message as it is, and the number is the style's own count beside the
  // fixed limit.
  EXPECT_EQ(oversized_style_message({"Big", 30000}),
            "The view style \"Big\" holds 30000 conditions; a view style may hold at most 256.");
}

}  // namespace
