/*
 * Declares the handlers of the cache commands and the records they exchange with the page. Each
 * record is a plain struct inside the namespace, and a RecordTraits specialization after it lists
 * the struct's members under camelCase JSON keys. The JSON codec works from those lists, so a
 * member that is added to a struct but not to its field list does not travel. The handlers are
 * reached through the dispatcher's table, which also decides whether each one runs inside the call
 * or as a task.
 */
#pragma once
// The commands of the analysis cache: the cached analysis, the batch check,
// the list re-check, cache ids, statistics, clearing and the schema version.
// Database failures reach the page as the cache's plain texts; everything
// that touches many files or rewrites the file runs on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/result_json.h"
#include "app/app_context.h"
#include "app/command_call.h"
#include "parser/metadata.h"
#include "support/json_codec.h"

namespace tarn2::commands {

void analyze_audio_cached(AppContext& ctx, const CommandCall& call, Reply& reply);
void check_cache_batch(AppContext& ctx, const CommandCall& call, Reply& reply);
void verify_and_fetch_batch(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_cache_ids_batch(AppContext& ctx, const CommandCall& call, Reply& reply);
// The dispatcher's table runs this command and get_db_schema_version inside the call, so the
// caller waits until they return; the other handlers declared here run as tasks.
void get_db_stats(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_db_schema_version(AppContext& ctx, const CommandCall& call, Reply& reply);
void clear_db_cache(AppContext& ctx, const CommandCall& call, Reply& reply);

// One file of a batch check, as the page last saw it.
struct FileWithHint {
  std::string path;
  uint64_t file_size = 0;
  uint64_t modified_at = 0;
};

// A default entry is a miss without data. Nothing in the struct ties hit to data, so the code that
// fills an entry has to keep the two in step.
struct CacheCheckEntry {
  std::string path;
  bool hit = false;
  std::optional<audio_core::analysis::CachedAnalysisResponse> data;
};

// One row of a reopened list document.
struct VerifyFileEntry {
  std::string path;
  // Empty when the row carries no cache id; its JSON key is optional, unlike the other three keys
  // of the row.
  std::optional<int64_t> db_cache_id;
  uint64_t expected_size = 0;
  uint64_t expected_modified_at = 0;
};

// The comparison has one-second resolution: a file written at 1700000000.2 and again at
// 1700000000.9 with the same size still counts as Unchanged, because both times reduce to
// 1700000000.
enum class DiskCheck { Unchanged, Missing, Changed };

// Reads only the file-system metadata: missing when it cannot be read, changed
// when the size or the whole seconds of the modification time (0 before 1970)
// differ.
DiskCheck check_file_on_disk(const std::string& path, uint64_t expected_size, uint64_t expected_modified_at);

struct VerifyFetchEntry {
  std::string path;
  // Goes to the page as plain text; the DiskCheck enum has no JSON mapping here, so a disk result
  // has to be turned into a string first.
  std::string status;
  std::optional<audio_core::analysis::WaveformPeaks> waveform;
  std::optional<audio_core::parser::MetadataSummary> metadata;
  std::optional<audio_core::analysis::AnomalyInfoJson> anomaly_info;
  std::optional<audio_core::analysis::SilenceInfoJson> silence_info;
  // Held as a string, unlike the typed results above it, so the codec sees text and not a nested
  // record.
  std::optional<std::string> chunks;
};

// Pairs the path with its id, so that a path without an id can still be reported, with cache_id
// left empty.
struct CacheIdEntry {
  std::string path;
  std::optional<int64_t> cache_id;
};

struct ClearCacheResult {
  uint32_t deleted_count = 0;
};

}  // namespace tarn2::commands

// The specializations stand outside tarn2::commands because C++ allows them only in a namespace
// that encloses support. They follow the structs because the member pointers need complete types.
template <>
struct support::RecordTraits<tarn2::commands::FileWithHint> {
  using R = tarn2::commands::FileWithHint;
  static constexpr std::string_view name = "FileWithHint";
  // The strings are the wire names and the member pointers say where the values live. Renaming a
  // member is a local change, while renaming a string breaks the pages.
  static inline const auto fields = std::make_tuple(support::required("path", &R::path),
                                                    support::required("fileSize", &R::file_size),
                                                    support::required("modifiedAt", &R::modified_at));
};

template <>
struct support::RecordTraits<tarn2::commands::CacheCheckEntry> {
  using R = tarn2::commands::CacheCheckEntry;
  static constexpr std::string_view name = "CacheCheckEntry";
  // data is optional without an omit rule, unlike the optional fields of VerifyFetchEntry.
  static inline const auto fields = std::make_tuple(
      support::required("path", &R::path), support::required("hit", &R::hit), support::optional("data", &R::data));
};

template <>
struct support::RecordTraits<tarn2::commands::VerifyFileEntry> {
  using R = tarn2::commands::VerifyFileEntry;
  static constexpr std::string_view name = "VerifyFileEntry";
  static inline const auto fields = std::make_tuple(support::required("path", &R::path),
                                                    support::optional("dbCacheId", &R::db_cache_id),
                                                    support::required("expectedSize", &R::expected_size),
                                                    support::required("expectedModifiedAt", &R::expected_modified_at));
};

template <>
struct support::RecordTraits<tarn2::commands::VerifyFetchEntry> {
  using R = tarn2::commands::VerifyFetchEntry;
  static constexpr std::string_view name = "VerifyFetchEntry";
  // The five result fields are marked to be left out when empty, so an entry without results
  // carries just path and status.
  static inline const auto fields = std::make_tuple(
      support::required("path", &R::path), support::required("status", &R::status),
      support::optional("waveform", &R::waveform).omitted(support::Omit::WhenNone),
      support::optional("metadata", &R::metadata).omitted(support::Omit::WhenNone),
      support::optional("anomalyInfo", &R::anomaly_info).omitted(support::Omit::WhenNone),
      support::optional("silenceInfo", &R::silence_info).omitted(support::Omit::WhenNone),
      support::optional("chunks", &R::chunks).omitted(support::Omit::WhenNone));
};

template <>
struct support::RecordTraits<tarn2::commands::CacheIdEntry> {
  using R = tarn2::commands::CacheIdEntry;
  static constexpr std::string_view name = "CacheIdEntry";
  static inline const auto fields = std::make_tuple(support::required("path", &R::path),
                                                    support::optional("cacheId", &R::cache_id));
};

template <>
struct support::RecordTraits<tarn2::commands::ClearCacheResult> {
  using R = tarn2::commands::ClearCacheResult;
  static constexpr std::string_view name = "ClearCacheResult";
  static inline const auto fields = std::make_tuple(support::required("deletedCount", &R::deleted_count));
};
