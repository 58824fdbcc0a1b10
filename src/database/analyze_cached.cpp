/*
 * Answers an analysis request from the cache when a usable row exists, and otherwise runs a
 * streaming analysis and stores its outcome. The file's size and modification time, the hash of
 * the detection settings and the requested flags are worked out once at the start and serve both
 * the lookup and the later save. The cache is called before and after the blocking task, not from
 * within it. Failures up to the end of the analysis become the reply's error, while a failed save
 * is only logged.
 */
#include "database/analyze_cached.h"

#include <sys/stat.h>

#include "analysis/file_analysis.h"
#include "analysis/streaming.h"
#include "app/error_keys.h"
#include "app/error_payload.h"
#include "database/queries.h"
#include "database/types.h"
#include "logging.h"
#include "parser/header_parser.h"

namespace tarn2::database {

namespace {

using commands::app_error;
using commands::AppError;
using commands::time_convert_error;
namespace keys = commands::keys;

// The log target this work has always written under, so that log filters keep matching.
constexpr std::string_view kLogTarget = "tarn2::commands::database";

// The size and modification time of the file by its status (links followed).
tl::expected<analysis::FileHint, commands::AppError> file_identity(const std::string& path) {
  // c_str() ends at the first NUL, so without this check stat would look at a shortened path and
  // perhaps at another file.
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(
        app_error(keys::kFileMetadata, support::IoError::other("file name contained an unexpected NUL byte")));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return tl::unexpected(app_error(keys::kFileMetadata, support::IoError::from_errno(errno)));
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000)
    return tl::unexpected(app_error(keys::kFileModifiedTime, "invalid timestamp"));
  // A time before 1970 has to be refused before the unsigned cast below, where -1 would become
  // 18446744073709551615. The nanoseconds are checked but not kept, so 12.9 s gives 12.
  if (st.st_mtim.tv_sec < 0) return tl::unexpected(time_convert_error());
  return analysis::FileHint{static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec)};
}

// What the blocking task of a fresh analysis hands back.
struct FreshAnalysis {
  analysis::StreamingAnalysisResult result;
  StoredHeader header;
};

// The header comes first because the options need its sample rate and the analysis takes the
// header itself. The stop flag is only borrowed and must outlive the call.
tl::expected<FreshAnalysis, commands::AppError> run_fresh_analysis(
    const std::string& path, const std::optional<analysis::DetectionConfig>& detection,
    const std::optional<analysis::AnalysisConfig>& config, const std::atomic<bool>* stop) {
  auto header = audio_core::parser::parse_header_from_path(path);
  if (!header) return tl::unexpected(app_error(keys::kAudioHeaderParse, header.error()));
  auto options = analysis::build_streaming_options(detection, config, header->sample_rate);
  options.stop = stop;
  auto result = analysis::analyze_audio_streaming(path, options, *header);
  if (!result) return tl::unexpected(app_error(keys::kAudioStreaming, result.error()));
  return FreshAnalysis{std::move(*result), stored_header(*header)};
}

// The row is stored under the identity taken before the analysis, even if the file has changed in
// the meantime.
void save_fresh(DbState& state, const std::string& path, const analysis::FileHint& identity, const FreshAnalysis& fresh,
                const std::string& hash, const analysis::AnalysisFlags& flags) {
  CacheRow row;
  row.path = path;
  row.file_size = identity.file_size;
  row.modified_at = identity.modified_at;
  row.header = fresh.header;
  row.integrated_lufs = fresh.result.integrated_loudness;
  row.true_peak_dbtp = fresh.result.true_peak;
  row.sample_peak_db = fresh.result.sample_peak;
  row.waveform = fresh.result.waveform;
  row.anomaly_info = fresh.result.anomalies;
  row.silence_info = fresh.result.silence();
  row.detection_config_hash = hash;
  row.analysis_flags = flags;
  // A cache that cannot take the row costs a later analysis, never this one.
  if (auto saved = save_cached_analysis(state, row, unix_now()); !saved)
    logging::warn(kLogTarget, "[analyze_audio_cached] Cache save error: " + saved.error());
}

}  // namespace

tl::expected<analysis::CachedAnalysisResponse, commands::AppError> analyze_cached(DbState& state,
                                                                                  commands::Runtime& runtime,
                                                                                  const AnalyzeCachedRequest& request) {
  analysis::FileHint identity;
  // With a hint the file's status is not read, so the lookup and the stored row both rely on the
  // caller's values.
  if (request.file_hint) {
    identity = *request.file_hint;
  } else {
    auto read = file_identity(request.path);
    if (!read) return tl::unexpected(std::move(read.error()));
    identity = *read;
  }
  const std::string hash = analysis::build_detection_config_hash(request.detection);
  const analysis::AnalysisFlags flags = analysis::requested_analysis_flags(request.config);

  auto lookup = lookup_cached_analysis(state, request.path, identity.file_size, identity.modified_at, hash, flags);
  // The cache's own failure reaches the page as its plain sentence.
  if (!lookup) return tl::unexpected(AppError::text(std::move(lookup.error())));
  // A row alone is not enough, it must also be marked usable. When this test fails, lookup->status
  // is still intact and goes out with the fresh reply.
  if (lookup->usable && lookup->cached) {
    return analysis::CachedAnalysisResponse{true, analysis::CacheStatus::Hit,
                                            to_analysis_result(std::move(*lookup->cached))};
  }

  // The task borrows the request by reference, so it must not outlive this call.
  auto fresh = runtime.run_blocking([&request, stop = &runtime.stop_flag()] {
    return run_fresh_analysis(request.path, request.detection, request.config, stop);
  });
  // Failure comes in two layers: the outer one is reported as a thread error, the inner one is the
  // analysis's own error and passes through unchanged.
  if (!fresh) return tl::unexpected(app_error(keys::kThread, fresh.error()));
  if (!*fresh) return tl::unexpected(std::move(fresh->error()));
  const FreshAnalysis& analysed = **fresh;
  analysis::CachedAnalysisResponse response{false, lookup->status, analysis::to_audio_analysis_result(analysed.result)};
  save_fresh(state, request.path, identity, analysed, hash, flags);
  return response;
}

}  // namespace tarn2::database
