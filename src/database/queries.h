#pragma once
// The statements of the analysis cache: the freshness lookup, the save of a
// fresh analysis, the fetches of the list re-check, cache ids, statistics,
// clearing and the schema version. Each takes the DbState mutex for its own
// statements only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "analysis/request.h"
#include "analysis/result_json.h"
#include "database/db_state.h"
#include "database/types.h"

namespace tarn2::database {

inline constexpr std::string_view kQueriesLogTarget = "tarn2::database::queries";

struct CacheLookupOutcome {
  analysis::CacheStatus status = analysis::CacheStatus::Miss;
  bool usable = false;                   // only with Hit
  std::optional<CachedAnalysis> cached;  // with Hit, ConfigChanged and InsufficientData
};

// One row copied out of a statement: each column's type and value, the texts
// and blocks in one buffer. It outlives the statement's step, so the row can
// be read and decided on after the connection is released.
class RowCopy {
 public:
  RowCopy() = default;
  // `names`: the statement's column names, in order, for the reader's messages.
  RowCopy(SQLite::Statement& statement, const char* const* names);

  int type(int i) const { return columns_[static_cast<size_t>(i)].type; }
  int64_t integer(int i) const { return columns_[static_cast<size_t>(i)].integer; }
  double real(int i) const { return columns_[static_cast<size_t>(i)].real; }
  std::string_view bytes(int i) const {
    const auto& c = columns_[static_cast<size_t>(i)];
    return std::string_view(bytes_).substr(c.offset, c.size);
  }
  const char* name(int i) const { return names_[i]; }

 private:
  struct Column {
    int type = 0;
    int64_t integer = 0;
    double real = 0.0;
    size_t offset = 0;
    size_t size = 0;
  };
  std::vector<Column> columns_;
  std::string bytes_;
  const char* const* names_ = nullptr;
};

// The two halves of `lookup_cached_analysis`, for callers that look many files
// up one after another and decide on the rows elsewhere.
//
// The first, under the mutex: the row of `path` (none without one). Fails for
// the lock, a missing connection and a failed statement.
tl::expected<std::optional<RowCopy>, std::string> fetch_lookup_row(DbState& state, const std::string& path);

// What of a row the decision reads back: everything, or only what an analysis
// result carries (the stored metadata and chunk texts are checked but not read).
enum class LookupDepth { WholeRow, ResultOnly };

// The second, needing no connection: the decision over a fetched row.
CacheLookupOutcome decide_lookup(const std::optional<RowCopy>& row, const std::string& path, uint64_t file_size,
                                 uint64_t modified_at, const std::string& hash,
                                 const analysis::AnalysisFlags& requested, LookupDepth depth);

// Decides whether the row of `path` answers a request: Miss without a row;
// Stale when the stored size or time differs, or when the row cannot be read
// back (a mistyped or out-of-range column, an unknown word, a waveform block
// that does not decode), so that the file is analysed again and its row
// replaced; ConfigChanged for another detection-config hash; InsufficientData
// when a requested measurement is not stored; otherwise Hit. Fails only for
// the lock, a missing connection and a failed statement.
tl::expected<CacheLookupOutcome, std::string> lookup_cached_analysis(DbState& state, const std::string& path,
                                                                     uint64_t file_size, uint64_t modified_at,
                                                                     const std::string& hash,
                                                                     const analysis::AnalysisFlags& requested);

// Replaces the row of the path with the fresh analysis. Fails with
// "保存エラー: {}" (or the lock and connection texts).
tl::expected<void, std::string> save_cached_analysis(DbState& state, const CacheRow& row, int64_t analyzed_at);

// The five stored result columns of a row, undecoded.
struct CachedColumns {
  std::optional<std::vector<uint8_t>> waveform_peaks;
  std::optional<std::string> metadata;
  std::optional<std::string> anomaly_info;
  std::optional<std::string> silence_info;
  std::optional<std::string> chunks;
};

// The row of `path`; none without one; "クエリエラー: {}" for a failed
// statement or a column of another type. The caller holds the mutex.
tl::expected<std::optional<CachedColumns>, std::string> fetch_cached_columns_by_path(Connection& connection,
                                                                                     const std::string& path);

// What the list re-check reads of a row: its columns and the file version and
// detection-config hash it was made for.
struct StoredColumns {
  CachedColumns columns;
  int64_t file_size = 0;
  int64_t modified_at = 0;
  std::string detection_config_hash;  // NULL reads as the empty text
};

// The row with this id and this path (a stale id that now names another
// file's row finds nothing), else the row of the path. The caller holds the mutex.
tl::expected<std::optional<StoredColumns>, std::string> fetch_stored_columns(Connection& connection,
                                                                             std::optional<int64_t> id,
                                                                             const std::string& path);

// The row id of every path (none without a row), under one hold of the mutex.
// Fails with "クエリエラー: {}" at the first failing query.
tl::expected<std::vector<std::optional<int64_t>>, std::string> get_cache_ids(DbState& state,
                                                                             const std::vector<std::string>& paths);

// The schema version under the mutex.
tl::expected<uint32_t, std::string> get_schema_version(DbState& state);

struct DbStats {
  uint32_t record_count = 0;
  uint64_t file_size_bytes = 0;
  std::optional<uint64_t> oldest_analyzed_at;
  std::optional<uint64_t> newest_analyzed_at;
  uint32_t schema_version = 0;
  bool exists = false;
};

tl::expected<DbStats, std::string> get_db_stats(DbState& state);

// Deletes every row, or those analysed before now − days × 86400 seconds,
// then compacts the file. Answers the rows deleted; "削除エラー: {}" when the
// deletion fails (a failed compaction is ignored).
tl::expected<uint32_t, std::string> clear_cache(DbState& state, std::optional<uint32_t> older_than_days,
                                                int64_t now_seconds);

// Seconds since 1970 by the system clock, 0 before it.
int64_t unix_now();

}  // namespace tarn2::database

template <>
struct support::RecordTraits<tarn2::database::DbStats> {
  using R = tarn2::database::DbStats;
  static constexpr std::string_view name = "DbStats";
  static inline const auto fields = std::make_tuple(
      support::required("recordCount", &R::record_count), support::required("fileSizeBytes", &R::file_size_bytes),
      support::optional("oldestAnalyzedAt", &R::oldest_analyzed_at),
      support::optional("newestAnalyzedAt", &R::newest_analyzed_at),
      support::required("schemaVersion", &R::schema_version), support::required("exists", &R::exists));
};
