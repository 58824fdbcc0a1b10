/*
 * Compiles each pattern on its first lookup and keeps the outcome in a map; every thread has its
 * own caches, so lookups take no lock.
 */
#include "evaluator/regex_cache.h"

namespace audio_core::evaluator {

RegexCache::RegexCache() = default;

RegexCache::~RegexCache() = default;

const RE2* RegexCache::get(std::string_view pattern) {
  if (const auto found = entries_.find(pattern); found != entries_.end()) return found->second.get();
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  ++compilations_;
  if (!regex->ok()) regex.reset();
  return entries_.emplace(std::string(pattern), std::move(regex)).first->second.get();
}

// Destroys the compiled patterns, so pointers obtained from get() must not be used afterwards; the
// compilation count stays.
void RegexCache::clear() { entries_.clear(); }

RegexCache& condition_regex_cache() {
  thread_local RegexCache cache;
  return cache;
}

RegexCache& search_pattern_cache() {
  thread_local RegexCache cache;
  return cache;
}

}  // namespace audio_core::evaluator
