#pragma once
// The free-text search over file names. Words are ANDed, "OR" separates
// alternatives, "NOT" or a leading "-" negates the next term, quotes (straight
// or curly) make a phrase, "*" is a wildcard, and everything is compared in
// lower case as a substring of the name.
#include <string>
#include <string_view>
#include <vector>

namespace audio_core::evaluator {

struct SearchToken {
  std::string text;
  bool quoted = false;
  bool operator==(const SearchToken&) const = default;
};

struct SearchTerm {
  std::string text;  // lower-cased
  bool negated = false;
  bool wildcard = false;  // the text contains "*"
  bool operator==(const SearchTerm&) const = default;
};

// Alternatives, each a non-empty list of terms that must all pass.
using SearchQuery = std::vector<std::vector<SearchTerm>>;

// The search text without Unicode white space at either end.
std::string_view trim_search_space(std::string_view text);
std::vector<SearchToken> tokenize_search(std::string_view text);
SearchQuery parse_search_query(std::string_view search_text);

// The regular expression of a wildcard term: metacharacters escaped, each
// "*" turned into ".*", not anchored.
std::string wildcard_pattern(std::string_view term);

// Whether `name` passes `search_text`; a blank text, or one of keywords only,
// lets every name through. Never fails.
bool matches_search_text(std::string_view name, std::string_view search_text);

}  // namespace audio_core::evaluator
