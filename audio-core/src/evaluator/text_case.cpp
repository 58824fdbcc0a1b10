#include "evaluator/text_case.h"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

namespace audio_core::evaluator {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void append_lower_case(std::string_view text, std::string& out) {
  // ASCII letters lower-case to ASCII with no context rules, and most file
  // names are ASCII: skip the library for them.
  if (is_ascii(text)) {
    const size_t start = out.size();
    out.append(text);
    for (size_t i = start; i < out.size(); ++i) {
      const char c = out[i];
      if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  const size_t start = out.size();
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    out.append(text);
    return;
  }
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  // Only an allocation failure can fail here (the library takes at most 2 GiB
  // at once, checked above); keep the text as it was rather than lose it.
  if (U_FAILURE(status)) {
    out.resize(start);
    out.append(text);
  }
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower_case(text, out);
  return out;
}

}  // namespace audio_core::evaluator
