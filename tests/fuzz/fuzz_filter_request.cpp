// The filter request reader: a preset from text, evaluated against one file.
#include <cstdint>
#include <string_view>

#include "evaluator/eval.h"
#include "evaluator/filter_codecs.h"
#include "evaluator/filter_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace audio_core::evaluator;
  auto preset = support::read_from_text<FilterPreset>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!preset) return 0;
  FileEvalData file;
  file.name = "take <1>.wav";
  (void)evaluate_preset(*preset, file, [] { return int64_t{1700000000000}; });
  return 0;
}
