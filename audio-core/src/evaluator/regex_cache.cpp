#include "evaluator/regex_cache.h"

namespace audio_core::evaluator {

RegexCache::RegexCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

RegexCache::~RegexCache() = default;

const RE2* RegexCache::get(std::string_view pattern) {
  if (const auto found = index_.find(pattern); found != index_.end()) {
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->regex.get();
  }
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  ++compilations_;
  if (!regex->ok()) regex.reset();

  if (index_.size() >= capacity_) {
    index_.erase(entries_.back().pattern);
    entries_.pop_back();
  }
  entries_.push_front(Entry{std::string(pattern), std::move(regex)});
  index_.emplace(entries_.front().pattern, entries_.begin());
  return entries_.front().regex.get();
}

void RegexCache::clear() {
  index_.clear();
  entries_.clear();
}

RegexCache& condition_regex_cache() {
  thread_local RegexCache cache;
  return cache;
}

RegexCache& search_pattern_cache() {
  thread_local RegexCache cache;
  return cache;
}

}  // namespace audio_core::evaluator
