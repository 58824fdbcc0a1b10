/*
 * Words the refusal of a sample rate above the limit, 10,000,000 Hz itself still passing, and
 * writes a header as compact JSON.
 */
#include "parser/header.h"

#include <algorithm>

namespace audio_core::parser {

std::optional<std::string> sample_rate_refusal(uint32_t sample_rate) {
  if (sample_rate <= kMaxSampleRate) return std::nullopt;
  return "サンプルレート " + std::to_string(sample_rate) + " Hz は対応範囲外です (上限 " +
         std::to_string(kMaxSampleRate) + " Hz)";
}

std::string header_to_json(const AudioHeader& header) { return support::write_compact(header); }

}  // namespace audio_core::parser
