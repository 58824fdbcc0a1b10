#pragma once
// The compiled regular expressions of one thread, kept for as long as the
// thread lives. A view style is evaluated on every file of a list with the
// same patterns, so each pattern is compiled once and every later file, call
// and command on the thread reuses it. Nothing is ever evicted: a bound below
// what one style or one search may hold would turn every lookup of a long
// style into a fresh compilation for every file. A pattern the engine refuses
// is remembered as refused, so that a bad pattern also costs one compilation,
// not one per file; its answer (no match) is the same either way.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <re2/re2.h>

namespace audio_core::evaluator {

class RegexCache {
 public:
  RegexCache();
  ~RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The compiled pattern, or null when the engine refuses it (a syntax error,
  // or a program over the engine's size limit). The pointer stays valid as
  // long as the cache.
  const RE2* get(std::string_view pattern);

  size_t size() const { return entries_.size(); }
  // How many patterns were compiled (accepted or refused) since creation.
  size_t compilations() const { return compilations_; }
  void clear();

 private:
  // Looked up by the caller's view of the text, without a copy per lookup.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  size_t compilations_ = 0;
  std::unordered_map<std::string, std::unique_ptr<RE2>, Hash, std::equal_to<>> entries_;  // null: refused
};

// The caches of the calling thread: one for the conditions' "matches"
// patterns, one for the wildcard terms of the name search.
RegexCache& condition_regex_cache();
RegexCache& search_pattern_cache();

}  // namespace audio_core::evaluator
