/*
 * Decides whether a file name passes a free-text search. The search text is split into words and
 * quoted phrases, these are gathered into alternatives made of terms, and the lower-cased name is
 * tried against one alternative after another until one holds. Text is walked one UTF-8 character
 * at a time, so that white space and quotes outside ASCII are recognised. Wildcard terms go
 * through the calling thread's pattern cache, the others are plain substring searches.
 */
#include "evaluator/name_search.h"

#include <cstdint>

#include "evaluator/regex_cache.h"
#include "evaluator/text_case.h"
#include "support/utf8.h"

namespace audio_core::evaluator {

namespace {

// Neither white space nor a quote, so a malformed byte stays part of the word around it.
constexpr uint32_t kBadSequence = 0xFFFD;

// The code point at text[i] and its length in bytes; a malformed byte counts
// as one character of its own.
uint32_t decode_at(std::string_view text, size_t i, size_t& length) {
  length = support::utf8_sequence_length(text, i);
  if (length == 0) {
    length = 1;
    return kBadSequence;
  }
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    // The bytes E3 80 80 give 0x3 << 12 = 0x3000, the ideographic space.
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Unicode White_Space, the ideographic space included.
bool is_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The straight double quote and both curly ones; any of them closes a phrase.
bool is_quote(uint32_t c) { return c == 0x22 || c == 0x201C || c == 0x201D; }

// Byte position of the first character at or after `from` that satisfies `stop`.
template <class Stop>
size_t scan_until(std::string_view text, size_t from, Stop stop) {
  size_t i = from;
  while (i < text.size()) {
    size_t length = 0;
    if (stop(decode_at(text, i, length))) break;
    i += length;
  }
  return i;
}

SearchTerm make_term(std::string_view text, bool negated) {
  SearchTerm term;
  term.text = lower_case(text);
  term.negated = negated;
  term.wildcard = text.find('*') != std::string_view::npos;
  return term;
}

// Tells only whether the text occurs in the name; the caller applies the negation.
bool term_matches(const SearchTerm& term, std::string_view lower_name) {
  if (term.wildcard) {
    if (const RE2* regex = search_pattern_cache().get(wildcard_pattern(term.text))) {
      return RE2::PartialMatch(re2::StringPiece(lower_name.data(), lower_name.size()), *regex);
    }
    // A pattern the engine refuses: the stars are taken literally.
  }
  return lower_name.find(term.text) != std::string_view::npos;
}

}  // namespace

std::string_view trim_search_space(std::string_view text) {
  const size_t start = scan_until(text, 0, [](uint32_t c) { return !is_space(c); });
  size_t end = start;
  size_t i = start;
  while (i < text.size()) {
    size_t length = 0;
    const uint32_t c = decode_at(text, i, length);
    i += length;
    // The end moves only past a character that is not a space, so inner spaces stay and trailing
    // ones fall off: "a b  " is cut at 3.
    if (!is_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

std::vector<SearchToken> tokenize_search(std::string_view text) {
  std::vector<SearchToken> tokens;
  size_t i = 0;
  while (i < text.size()) {
    size_t length = 0;
    const uint32_t c = decode_at(text, i, length);
    if (is_space(c)) {
      i += length;
      continue;
    }
    if (is_quote(c)) {
      const size_t start = i + length;
      // Without a closing quote the scan stops at the end of the text, and the phrase takes all
      // that is left.
      const size_t close = scan_until(text, start, is_quote);
      const std::string_view phrase = trim_search_space(text.substr(start, close - start));
      if (!phrase.empty()) tokens.push_back(SearchToken{std::string(phrase), true});
      i = close;
      if (i < text.size()) {
        decode_at(text, i, length);
        i += length;
      }
      continue;
    }
    // The character at i is neither space nor quote here, so the end lies beyond i and the loop
    // advances. A quote also ends a word: ab"c d" gives the word ab and the phrase c d.
    const size_t end = scan_until(text, i, [](uint32_t ch) { return is_space(ch) || is_quote(ch); });
    tokens.push_back(SearchToken{std::string(text.substr(i, end - i)), false});
    i = end;
  }
  return tokens;
}

SearchQuery parse_search_query(std::string_view search_text) {
  SearchQuery query;
  std::vector<SearchTerm> group;
  bool negate_next = false;
  for (const auto& token : tokenize_search(trim_search_space(search_text))) {
    if (!token.quoted) {
      // Keywords count only in capitals and outside quotes.
      if (token.text == "AND") continue;
      if (token.text == "OR") {
        if (!group.empty()) query.push_back(std::move(group));
        // A moved-from vector has unspecified contents; clearing it makes it a usable empty group.
        group.clear();
        continue;
      }
      if (token.text == "NOT") {
        // The flag waits for the next term, even across AND or OR, and is dropped when no term
        // follows.
        negate_next = true;
        continue;
      }
      // A lone "-" is searched for as text. "NOT -x" negates x once, since the flag is reset and
      // not combined.
      if (token.text.size() > 1 && token.text[0] == '-') {
        group.push_back(make_term(std::string_view(token.text).substr(1), true));
        negate_next = false;
        continue;
      }
    }
    group.push_back(make_term(token.text, negate_next));
    negate_next = false;
  }
  if (!group.empty()) query.push_back(std::move(group));
  return query;
}

std::string wildcard_pattern(std::string_view term) {
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
  std::string pattern;
  pattern.reserve(term.size() * 2);
  for (const char c : term) {
    if (c == '*') {
      pattern += ".*";
    } else {
      // "a.b*" becomes "a\.b.*". The metacharacters are all ASCII, so the bytes of longer UTF-8
      // characters pass through unchanged.
      if (kMeta.find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  return pattern;
}

bool matches_search_text(std::string_view name, std::string_view search_text) {
  const SearchQuery query = parse_search_query(search_text);
  if (query.empty()) return true;
  const std::string lower_name = lower_case(name);
  for (const auto& group : query) {
    bool passes = true;
    for (const auto& term : group) {
      // A term fails when it is found but negated, or wanted but not found.
      if (term_matches(term, lower_name) == term.negated) {
        passes = false;
        break;
      }
    }
    if (passes) return true;
  }
  return false;
}

}  // namespace audio_core::evaluator
