#pragma once
// A bounded cache of compiled regular expressions, least recently used first
// out. A view style is evaluated on every file of a list with the same few
// patterns, so compiling once per pattern keeps the per-file cost low. A
// pattern the engine refuses is remembered as refused, so that a bad pattern
// costs one compilation, not one per file.
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <re2/re2.h>

namespace audio_core::evaluator {

class RegexCache {
 public:
  static constexpr size_t kDefaultCapacity = 128;

  explicit RegexCache(size_t capacity = kDefaultCapacity);
  ~RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The compiled pattern, or null when the engine refuses it (a syntax error,
  // or a program over the engine's size limit). The pointer stays valid until
  // the next call.
  const RE2* get(std::string_view pattern);

  size_t size() const { return index_.size(); }
  size_t capacity() const { return capacity_; }
  // How many patterns were compiled (accepted or refused) since creation.
  size_t compilations() const { return compilations_; }
  void clear();

 private:
  struct Entry {
    std::string pattern;
    std::unique_ptr<RE2> regex;  // null: refused
  };

  size_t capacity_;
  size_t compilations_ = 0;
  std::list<Entry> entries_;  // most recently used first
  // Keys view the patterns held in `entries_`, whose nodes never move.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// The caches of the calling thread: one for the conditions' "matches"
// patterns, one for the wildcard terms of the name search.
RegexCache& condition_regex_cache();
RegexCache& search_pattern_cache();

}  // namespace audio_core::evaluator
