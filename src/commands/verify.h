#pragma once
// verify_export: every exported file read again, decoded and compared with its
// source (sample count, sample values, metadata), one report per file.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "app/command_call.h"
#include "support/json_codec.h"
#include "verify/exported_file.h"

namespace tarn2::commands {

struct ExportLogEntry {
  std::string file_id;
  std::string source_path;
  std::string output_path;
  float gain_db = 0.0f;
  std::optional<uint32_t> output_sample_rate;  // kept, read by no check
};

struct VerifyResult {
  std::string file_id;
  std::string source_path;
  std::string output_path;
  audio_core::verify::AudioVerification audio;
  audio_core::verify::MetadataVerification metadata;
  bool passed = true;
  std::vector<std::string> issues;
};

// The report of one file, or the error of why it could not be checked
// (also when `stop` ended the check early).
tl::expected<VerifyResult, AppError> verify_exported_file(const ExportLogEntry& entry,
                                                          const std::atomic<bool>* stop = nullptr);
// The reports in entry order, or the error of the first entry that fails.
tl::expected<std::vector<VerifyResult>, AppError> verify_exported_files(const std::vector<ExportLogEntry>& entries,
                                                                        const std::atomic<bool>* stop = nullptr);

void verify_export(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands

namespace support {

template <>
struct RecordTraits<tarn2::commands::ExportLogEntry> {
  using R = tarn2::commands::ExportLogEntry;
  static constexpr std::string_view name = "ExportLogEntry";
  static inline const auto fields = std::make_tuple(
      required("fileId", &R::file_id), required("sourcePath", &R::source_path), required("outputPath", &R::output_path),
      required("gainDb", &R::gain_db), optional("outputSampleRate", &R::output_sample_rate));
};

template <>
struct RecordTraits<tarn2::commands::VerifyResult> {
  using R = tarn2::commands::VerifyResult;
  static constexpr std::string_view name = "VerifyResult";
  static inline const auto fields = std::make_tuple(
      required("fileId", &R::file_id), required("sourcePath", &R::source_path), required("outputPath", &R::output_path),
      required("audio", &R::audio), required("metadata", &R::metadata), required("passed", &R::passed),
      required("issues", &R::issues));
};

}  // namespace support
