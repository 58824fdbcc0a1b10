#pragma once
// One source file turned into one output file: header and metadata read (the
// metadata without reading the audio), the strip options applied, the output
// settled (format, sample format, rate, channels, gain), then every format
// streamed block by block into a staged file of ours inside the destination
// folder, which is held open throughout, and renamed into place. Memory does
// not grow with the length of the file, and no partial file is ever exposed
// under the output name.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/error_payload.h"
#include "encoder/encode_job.h"
#include "export/export_request.h"
#include "export/place_output.h"
#include "parser/aiff_chunks.h"
#include "parser/header.h"
#include "parser/metadata.h"
#include "parser/wav_chunks.h"

namespace tarn2::exporting {

struct ExportFileOutcome {
  enum class Kind { Completed, Skipped, Interrupted };
  Kind kind = Kind::Completed;
  std::string output_path;  // the path written (Completed)
};

// Where and how one task is written: the file `file_name` in the folder
// `subdir` ("" or "/"-separated plain names, never a link) of `output_dir`.
struct ExportTarget {
  std::filesystem::path output_dir;
  // output_dir as the job opened it, once: the file is written below this.
  const HeldFolder* chosen_folder = nullptr;
  std::string subdir;
  std::string file_name;
  ConflictPolicy policy = ConflictPolicy::Overwrite;
  // Raised: the conversion stops at its next block and leaves nothing behind.
  const std::atomic<bool>* interrupt = nullptr;
};

// The outcome, or why the file could not be exported.
tl::expected<ExportFileOutcome, commands::AppError> export_file(const ExportTask& task, const ExportTarget& target);

// What the routine keeps of the source's metadata.
struct SourceMetadata {
  enum class Kind { None, Wav, Aiff, Tags };
  Kind kind = Kind::None;
  audio_core::parser::WavMetadata wav;
  audio_core::parser::AiffMetadata aiff;
  audio_core::parser::AudioMetadata tags;
};

SourceMetadata read_source_metadata(std::span<const uint8_t> bytes, audio_core::AudioFileType type);
void strip_metadata(SourceMetadata& metadata, const MetadataStripOptions& strip);

// The output container ("original" takes the source's extension: "aifc" makes
// AIFF, any other it does not name makes WAV).
audio_core::encoder::OutputFormat output_format_for(ExportFormat format, const std::string& source_path);
// The channel counts and sample rates a target format takes: the ranges the
// export dialog's format table holds. None when the target is "original" and
// the source's extension names no row there (the dialog then clamps nothing).
struct FormatRange {
  uint16_t min_channels = 1, max_channels = 8;
  uint32_t min_rate = 8000, max_rate = 192000;
};
std::optional<FormatRange> format_range_for(ExportFormat format, const std::string& source_path);

// What "No change" (none asked) gives: the source's value brought into the
// target's range, as the dialog predicts it; an asked value is kept as asked.
uint16_t output_channels_for(std::optional<uint16_t> asked, uint16_t source_channels,
                             const std::optional<FormatRange>& range);
uint32_t output_rate_for(std::optional<uint32_t> asked, uint32_t source_rate, const std::optional<FormatRange>& range);

// The sample format asked for, or from the source's bit depth when none is.
audio_core::encoder::OutputSampleFormat sample_format_for(std::optional<audio_core::encoder::OutputSampleFormat> asked,
                                                          uint16_t source_bit_depth);

std::optional<audio_core::parser::WavMetadata> metadata_for_wav_output(const SourceMetadata& metadata);
std::optional<audio_core::parser::AiffMetadata> metadata_for_aiff_output(const SourceMetadata& metadata);

}  // namespace tarn2::exporting
