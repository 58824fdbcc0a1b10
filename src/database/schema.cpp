#include "database/schema.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <date/date.h>

#include "io/file.h"
#include "logging.h"
#include "paths.h"

namespace tarn2::database {

namespace {

namespace fs = std::filesystem;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr const char* kCreateVersionTable = "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)";

constexpr const char* kCreateCacheTable = R"(CREATE TABLE IF NOT EXISTS audio_file_cache (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT UNIQUE NOT NULL,
    file_size INTEGER NOT NULL,
    modified_at INTEGER NOT NULL,

    -- AudioFileInfo フィールド
    file_type TEXT NOT NULL,
    sample_rate INTEGER NOT NULL,
    bit_depth INTEGER NOT NULL,
    channels INTEGER NOT NULL,
    duration REAL NOT NULL,
    encoding TEXT NOT NULL,
    total_samples INTEGER NOT NULL,
    data_start_offset INTEGER NOT NULL,
    loop_start_sample INTEGER,
    loop_end_sample INTEGER,
    channel_mask INTEGER,
    chunks TEXT,
    bit_rate INTEGER,

    -- AudioMetadata
    metadata TEXT,

    -- LoudnessResult
    integrated_lufs REAL,
    true_peak_dbtp REAL,
    sample_peak_db REAL,

    -- WaveformPeaks (BLOB)
    waveform_peaks BLOB,

    -- AnomalyInfo (JSON)
    anomaly_info TEXT,

    -- SilenceInfo (JSON)
    silence_info TEXT,

    -- 検知条件ハッシュ
    detection_config_hash TEXT,

    -- タイムスタンプ
    analyzed_at INTEGER NOT NULL,
    created_at INTEGER DEFAULT (strftime('%s', 'now'))
))";

struct SchemaStep {
  const char* label;
  const char* sql;
};

constexpr SchemaStep kCreateSteps[] = {
    {"schema_version テーブル作成エラー: ", kCreateVersionTable},
    {"audio_file_cache テーブル作成エラー: ", kCreateCacheTable},
    {"path インデックス作成エラー: ", "CREATE INDEX IF NOT EXISTS idx_audio_file_cache_path ON audio_file_cache(path)"},
    {"modified_at インデックス作成エラー: ",
     "CREATE INDEX IF NOT EXISTS idx_audio_file_cache_modified ON audio_file_cache(modified_at)"},
    {"analyzed_at インデックス作成エラー: ",
     "CREATE INDEX IF NOT EXISTS idx_audio_file_cache_analyzed_at ON audio_file_cache(analyzed_at)"},
};

tl::expected<void, std::string> exec_step(SQLite::Database& db, const char* label, const char* sql) {
  try {
    db.exec(sql);
    return {};
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string(label) + e.what());
  }
}

tl::expected<bool, std::string> has_analysis_flags_column(SQLite::Database& db) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(db, "PRAGMA table_info(audio_file_cache)");
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("PRAGMA table_info 準備エラー: ") + e.what());
  }
  try {
    while (query->executeStep()) {
      if (query->getColumn(1).getString() == "analysis_flags") return true;
    }
    return false;
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("PRAGMA table_info 実行エラー: ") + e.what());
  }
}

// Before version 3, integrated loudness counted a last partial gating block
// and the true peak oversampled only the neighbourhood of the 200 largest
// samples. Rows that hold either figure by that method are removed, so that
// every road (the cached analysis, the batch check, a reopened list) sees no
// cached result and analyses the file again. Rows without either figure hold
// nothing that the method changed.
tl::expected<void, std::string> drop_old_loudness_rows(SQLite::Database& db) {
  try {
    if (!db.tableExists("audio_file_cache")) return {};
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("旧方式の解析結果削除エラー: ") + e.what());
  }
  return exec_step(db, "旧方式の解析結果削除エラー: ",
                   "DELETE FROM audio_file_cache WHERE integrated_lufs IS NOT NULL OR true_peak_dbtp IS NOT NULL");
}

// Before version 4, an MP3 whose encoder tag carries another encoder's text
// than "LAME" was read untrimmed: its header, analysis and waveform count the
// encoder's priming and padding. Such a file's stored count is its untrimmed
// count, a whole number of MPEG frames, so a multiple of 192 frames (384 per
// layer I frame, 576 or 1152 per layer II and III frame); a trimmed count is
// one only by chance. MP3 rows with such a count (an unknown count of 0
// included) are removed and analysed again; every other row stays.
tl::expected<void, std::string> drop_untrimmed_mp3_rows(SQLite::Database& db) {
  try {
    if (!db.tableExists("audio_file_cache")) return {};
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("未トリムの MP3 解析結果削除エラー: ") + e.what());
  }
  return exec_step(db, "未トリムの MP3 解析結果削除エラー: ",
                   "DELETE FROM audio_file_cache WHERE file_type = 'mp3' AND total_samples % 192 = 0");
}

// The file is created private before SQLite sees it, through the regular-file
// door: a FIFO or a device in its place fails at once instead of blocking the
// start. The journal files that SQLite creates beside it take the same mode. A
// file that cannot be made private (another owner) is still used when SQLite
// can open it.
tl::expected<void, std::string> make_private_file(const fs::path& path) {
  auto fd = audio_core::io::open_or_create_private(path.string());
  if (!fd) return tl::unexpected(fd.error().to_string());
  (void)::fchmod(fd->get(), 0600);
  return {};
}

tl::expected<SQLite::Database, std::string> open_connection(const fs::path& path) {
  if (path.string().find('\0') != std::string::npos)
    return tl::unexpected(std::string("データベース接続エラー: path contains a NUL byte"));
  if (auto made = make_private_file(path); !made) return tl::unexpected("データベース接続エラー: " + made.error());
  try {
    SQLite::Database db(path.string(), kOpenFlags, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db.getHandle(), 1);
    return db;
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("データベース接続エラー: ") + e.what());
  }
}

// Whether the file is damaged rather than merely busy or unreadable: not a
// database at all, or a database whose pages do not hold together.
std::optional<std::string> damage(SQLite::Database& db) {
  try {
    SQLite::Statement check(db, "PRAGMA quick_check");
    std::string first;
    if (check.executeStep()) first = check.getColumn(0).getString();
    if (first == "ok") return std::nullopt;
    return first.empty() ? std::string("integrity check gave no result") : first;
  } catch (const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xFF;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return std::string(e.what());
    return std::nullopt;  // any other failure is reported by the schema steps
  }
}

std::string utc_stamp() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return date::format("%Y%m%d-%H%M%S", now);
}

// Moves the damaged file (and any journal of it) aside under a name with the
// time, in the same folder, so that nothing but the cache is lost and the
// file can still be looked at.
tl::expected<fs::path, std::string> move_aside(const fs::path& path) {
  const std::string base = path.string() + ".corrupt-" + utc_stamp();
  fs::path target = base;
  for (int n = 2; fs::exists(target) && n < 1000; ++n) target = base + "-" + std::to_string(n);
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return tl::unexpected(support::IoError::from_errno(ec.value()).to_string());
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const fs::path side = path.string() + suffix;
    if (fs::exists(side, ec)) fs::rename(side, target.string() + suffix, ec);
  }
  return target;
}

}  // namespace

tl::expected<uint32_t, std::string> read_schema_version(SQLite::Database& db) {
  int64_t tables = 0;
  try {
    SQLite::Statement count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='schema_version'");
    if (count.executeStep()) tables = count.getColumn(0).getInt64();
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("スキーマバージョンテーブル確認エラー: ") + e.what());
  }
  if (tables == 0) return 0u;
  auto warn = [](const std::string& detail) {
    logging::warn(kSchemaLogTarget, "スキーマバージョン読み取り失敗: " + detail);
    return 0u;
  };
  try {
    // A database that was migrated holds a row for every version it has had.
    SQLite::Statement query(db, "SELECT MAX(version) FROM schema_version");
    if (!query.executeStep()) return warn("no row");
    const auto column = query.getColumn(0);
    if (column.getType() != SQLITE_INTEGER)
      return warn(column.isNull() ? "no version recorded" : "version is not an integer");
    const int64_t version = column.getInt64();
    if (version < 0 || version > int64_t{UINT32_MAX}) return warn("version out of range: " + std::to_string(version));
    return static_cast<uint32_t>(version);
  } catch (const SQLite::Exception& e) {
    return warn(e.what());
  }
}

tl::expected<void, std::string> ensure_schema(SQLite::Database& db, uint32_t from) {
  std::optional<SQLite::Transaction> transaction;
  try {
    transaction.emplace(db);
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("スキーマ更新開始エラー: ") + e.what());
  }
  if (from == 0) {
    for (const auto& step : kCreateSteps) {
      if (auto done = exec_step(db, step.label, step.sql); !done) return done;
    }
  }
  if (from <= 1) {
    auto has_column = has_analysis_flags_column(db);
    if (!has_column) return tl::unexpected(has_column.error());
    if (!*has_column) {
      if (auto added = exec_step(
              db, "analysis_flags カラム追加エラー: ", "ALTER TABLE audio_file_cache ADD COLUMN analysis_flags TEXT");
          !added)
        return added;
    }
  }
  if (from <= 2) {
    if (auto dropped = drop_old_loudness_rows(db); !dropped) return dropped;
  }
  if (from <= 3) {
    if (auto dropped = drop_untrimmed_mp3_rows(db); !dropped) return dropped;
  }
  try {
    SQLite::Statement version(db, "INSERT OR REPLACE INTO schema_version (version) VALUES (?1)");
    version.bind(1, static_cast<int64_t>(kSchemaVersion));
    version.exec();
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("スキーマバージョン設定エラー: ") + e.what());
  }
  try {
    transaction->commit();
  } catch (const SQLite::Exception& e) {
    return tl::unexpected(std::string("スキーマ更新確定エラー: ") + e.what());
  }
  return {};
}

tl::expected<std::shared_ptr<DbState>, std::string> open_cache_database(const fs::path& data_dir) {
  if (auto made = ensure_private_dir(data_dir); !made)
    return tl::unexpected("データディレクトリの作成に失敗: " + made.error().to_string());
  const fs::path path = data_dir / kCacheFileName;

  auto db = open_connection(path);
  if (!db) return tl::unexpected(db.error());
  if (auto damaged = damage(*db)) {
    db = tl::unexpected(std::string());  // closes the file before it moves
    auto moved = move_aside(path);
    if (!moved) return tl::unexpected("データベース接続エラー: 破損したキャッシュを退避できません: " + moved.error());
    logging::warn(kSchemaLogTarget, "キャッシュデータベースが破損していたため退避し、新しく作成します: " + *damaged +
                                        " → " + moved->string());
    db = open_connection(path);
    if (!db) return tl::unexpected(db.error());
  }

  auto version = read_schema_version(*db);
  if (!version) return tl::unexpected(version.error());
  if (auto ready = ensure_schema(*db, *version); !ready) return tl::unexpected(ready.error());
  return std::make_shared<DbState>(std::move(*db), path);
}

}  // namespace tarn2::database
