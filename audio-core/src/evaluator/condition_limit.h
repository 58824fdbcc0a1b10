#pragma once
// How many conditions one view style may hold. A filter call runs inside the
// dispatcher's call and costs about one evaluation per condition per file, so
// a style of tens of thousands of conditions over a long list would hold every
// other command for minutes. Styles are built by hand in the editor, one row
// per condition over twenty fields; none comes near the limit. Larger ones
// only arrive from a file or a crafted request, and are refused before any
// file is judged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_reader.h"

namespace audio_core::evaluator {

inline constexpr size_t kMaxConditions = 256;

// The elements of the array at the reader ("[" peeked), passed over and
// counted without being read; the reader ends after the array.
support::Result<size_t> count_conditions(support::JsonTextReader& rd);

// The reading error of a conditions list of `count` entries, count > kMaxConditions.
std::string too_many_conditions(size_t count);

// A view style of a view-style file that holds more conditions than the limit.
struct OversizedStyle {
  std::string name;  // as the file gives it; empty when it gives none
  size_t conditions = 0;
};

// The first view style of the view-style file `text` ({"presets": [{"name",
// "conditions": [...]}, ...]}) whose conditions exceed the limit. Text that is
// not such a document gives nothing: its reader reports what is wrong with it.
std::optional<OversizedStyle> find_oversized_style(std::string_view text);

// What an import of that file is refused with.
std::string oversized_style_message(const OversizedStyle& style);

}  // namespace audio_core::evaluator
