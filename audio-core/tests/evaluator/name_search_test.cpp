// The name-search grammar: words, OR, NOT and "-", phrases in straight and
// curly quotes, Unicode white space, wildcards and lower-casing.
#include "evaluator/name_search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "evaluator/regex_cache.h"

namespace {

using namespace audio_core::evaluator;

// The case table is shared with the page's copy of the grammar: "matches" is
// the answer here, "pageMatches" (when present) the page's where it differs.
TEST(SearchGrammar, SharedCaseTable) {
  std::ifstream file(NAME_SEARCH_CASES, std::ios::binary);
  ASSERT_TRUE(file) << NAME_SEARCH_CASES;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto cases = nlohmann::json::parse(text);
  ASSERT_TRUE(cases.is_array());
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto search = c.at("search").get<std::string>();
    const auto name = c.at("name").get<std::string>();
    EXPECT_EQ(matches_search_text(name, search), c.at("matches").get<bool>())
        << c.at("why").get<std::string>() << ": ‹" << search << "› on ‹" << name << "›";
  }
}

TEST(SearchGrammar, TokensAndQuery) {
  const std::vector<SearchToken> tokens = tokenize_search("abc\u201Cd e\u201Df \"\" \"x");
  const std::vector<SearchToken> expected = {{"abc", false}, {"d e", true}, {"f", false}, {"x", true}};
  EXPECT_EQ(tokens, expected);

  const SearchQuery q = parse_search_query("  Foo NOT -Bar OR \"Baz*\" AND Ünï  ");
  const SearchQuery expected_query = {
      {{"foo", false, false}, {"bar", true, false}},
      {{"baz*", false, true}, {"ünï", false, false}},
  };
  EXPECT_EQ(q, expected_query);
  EXPECT_EQ(trim_search_space("\u3000\u2029 a b\u00A0\u205F"), "a b");
}

TEST(SearchGrammar, WildcardPatterns) {
  EXPECT_EQ(wildcard_pattern("a*c"), "a.*c");
  EXPECT_EQ(wildcard_pattern("*.wav"), ".*\\.wav");
  EXPECT_EQ(wildcard_pattern("\\*"), "\\\\.*");
  EXPECT_EQ(wildcard_pattern("(#&-~)"), "\\(\\#\\&\\-\\~\\)");
}

TEST(SearchGrammar, PatternsAreCachedOnce) {
  auto& cache = search_pattern_cache();
  cache.clear();
  const size_t before = cache.compilations();
  for (int i = 0; i < 100; ++i) {
    matches_search_text("take" + std::to_string(i) + ".wav", "take*wav -1*");
  }
  EXPECT_EQ(cache.compilations() - before, 2u);
}

TEST(SearchGrammar, RefusedWildcardFallsBackToLiteralStars) {
  // A term so long that the compiled pattern is over the engine's size limit.
  std::string term;
  std::string spread;  // what the pattern would match, were it accepted
  for (int i = 0; i < 50'000; ++i) {
    term += "ab*";
    spread += "abX";
  }
  auto& cache = search_pattern_cache();
  const size_t before = cache.compilations();
  EXPECT_TRUE(matches_search_text("x" + term + "x", term));
  EXPECT_FALSE(matches_search_text(spread, term));
  EXPECT_EQ(cache.compilations() - before, 1u);  // the refusal is remembered
  EXPECT_EQ(cache.get(wildcard_pattern(term)), nullptr);
}

}  // namespace
