#pragma once
// What an export produces: the container and, for PCM containers, the sample format.
#include <cstdint>
#include <optional>
#include <string_view>

namespace audio_core::encoder {

enum class OutputFormat { Wav, Aiff, Flac, Mp3, Aac, Ogg, M4a };

enum class OutputSampleFormat { Int8, Int16, Int24, Int32, Float32, Float64 };

// The container named by a file extension (without its dot), compared after full
// Unicode lower-casing; "aifc" is read but never written, so it names no format.
std::optional<OutputFormat> output_format_from_extension(std::string_view extension);

constexpr uint16_t bytes_per_sample(OutputSampleFormat f) {
  switch (f) {
    case OutputSampleFormat::Int8: return 1;
    case OutputSampleFormat::Int16: return 2;
    case OutputSampleFormat::Int24: return 3;
    case OutputSampleFormat::Int32: return 4;
    case OutputSampleFormat::Float32: return 4;
    case OutputSampleFormat::Float64: return 8;
  }
  return 2;
}

constexpr uint16_t bits_per_sample(OutputSampleFormat f) { return static_cast<uint16_t>(bytes_per_sample(f) * 8); }

constexpr bool is_float(OutputSampleFormat f) {
  return f == OutputSampleFormat::Float32 || f == OutputSampleFormat::Float64;
}

// Where a sample format is optional, absence means 16-bit integers.
constexpr OutputSampleFormat sample_format_or_default(std::optional<OutputSampleFormat> f) {
  return f.value_or(OutputSampleFormat::Int16);
}

}  // namespace audio_core::encoder
