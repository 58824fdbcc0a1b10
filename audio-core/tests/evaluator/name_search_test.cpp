// The name-search grammar: words, OR, NOT and "-", phrases in straight and
// curly quotes, Unicode white space, wildcards and lower-casing.
#include "evaluator/name_search.h"

#include <gtest/gtest.h>

#include <string>

#include "evaluator/regex_cache.h"

namespace {

using namespace audio_core::evaluator;

struct SearchCase {
  const char* search;
  const char* name;
  bool matches;
  const char* why;
};

TEST(SearchGrammar, Table) {
  const SearchCase cases[] = {
      {"", "anything.wav", true, "empty text"},
      {" \t\u3000 \u3000", "anything.wav", true, "only spaces and ideographic spaces"},
      {"OR", "x.wav", true, "keyword alone: no group"},
      {"AND", "x.wav", true, "keyword alone: no group"},
      {"NOT", "x.wav", true, "a flag left at the end does nothing"},
      {"\"\" \u201C  \u201D", "x.wav", true, "only empty phrases"},
      {"foo bar", "foo_bar.wav", true, "both words"},
      {"foo bar", "foo.wav", false, "words are ANDed"},
      {"foo AND bar", "bar-foo.wav", true, "AND is ignored"},
      {"foo OR bar", "bar.wav", true, "either alternative"},
      {"foo OR bar", "baz.wav", false, "neither alternative"},
      {"foo -bar", "foo.wav", true, "negated word absent"},
      {"foo -bar", "foo_bar.wav", false, "negated word present"},
      {"foo NOT bar", "foo_bar.wav", false, "NOT negates the next term"},
      {"foo NOT bar", "foo.wav", true, "NOT negates the next term"},
      {"-", "kick-01.wav", true, "a lone hyphen is a plain term"},
      {"-", "kick01.wav", false, "a lone hyphen is a plain term"},
      {"NOT -bar", "bar.wav", false, "negated once, not twice"},
      {"NOT -bar", "foo.wav", true, "negated once, not twice"},
      {"NOT OR bar", "bar.wav", false, "the flag survives OR"},
      {"NOT OR bar", "foo.wav", true, "the flag survives OR"},
      {"a OR OR b", "b.wav", true, "two groups"},
      {"OR a", "b.mp3", false, "one group"},
      {"Or", "door.wav", true, "Or is a word"},
      {"Or", "x.wav", false, "Or is a word"},
      {"and", "band.wav", true, "and is a word"},
      {"\"OR\"", "orchestra.wav", true, "a quoted OR is a phrase"},
      {"\"OR\"", "x.wav", false, "a quoted OR is a phrase"},
      {"\u201Cmy song\u201D", "My Song.wav", true, "curly quotes make a phrase"},
      {"\"my song\"", "My Song.wav", true, "straight quotes too"},
      {"\u201Cmy song\"", "My Song.wav", true, "a curly quote closed by a straight one"},
      {"\"my song", "my song.wav", true, "an unclosed quote takes the rest"},
      {"\"my song", "my.wav", false, "an unclosed quote takes the rest"},
      {"my song", "song my.wav", true, "unquoted words in any order"},
      {"\"my song\"", "song my.wav", false, "a phrase keeps its order"},
      {"\"  my song  \"", "xmy songx.wav", true, "phrases are trimmed"},
      {"abc\u201Cd e\u201Df", "abc_d e_f.wav", true, "a quote ends a word"},
      {"abc\u201Cd e\u201Df", "abcd ef.wav", true, "a quote ends a word"},
      {"kick\u3000snare", "snare kick.wav", true, "the ideographic space separates"},
      {"kick\u00A0snare", "snare kick.wav", true, "no-break space separates"},
      {"A*C", "xabcx.wav", true, "wildcard, lower-cased, unanchored"},
      {"*.wav", "take.wav.bak", true, "unanchored wildcard"},
      {"a*c", "xcax.wav", false, "wildcard keeps order"},
      {"(1)", "take (1).wav", true, "without a star: plain substring"},
      {"(1)*", "take (1).wav", true, "metacharacters escaped in a wildcard"},
      {"[a-z]*", "take a.wav", false, "brackets are literal in a wildcard"},
      {"[a-z]*", "take [a-z] x.wav", true, "brackets are literal in a wildcard"},
      {"#&~-*", "x#&~-y.wav", true, "the other escaped characters are literal"},
      {"$^.+?{}|\\*", "a$^.+?{}|\\b", true, "every metacharacter literal"},
      {"-a*b", "xaxbx.wav", false, "a negated wildcard"},
      {"-a*b", "xbx.wav", true, "a negated wildcard"},
      {"\"a*b\"", "a--b.wav", true, "a star in quotes is a wildcard"},
      {"ABC", "abc.WAV", true, "names compare in lower case"},
      {"ΟΔΟΣ", "ΟΔΟΣ.wav", false, "the term's sigma is final, the name's is not"},
      {"ΟΔΟΣ", "ΟΔΟΣ", true, "both sides lower-case the same way"},
      {"foo", "", false, "an empty name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_search_text(c.name, c.search), c.matches)
        << c.why << ": ‹" << c.search << "› on ‹" << c.name << "›";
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
