// "cache.db" as the sqlite3 program reads it after start-up: the schema, the
// migration of an older file, the version rows, and damaged files moved aside.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "database/schema.h"

namespace tarn2 {
namespace {

using cache_testing::LogCapture;
using cache_testing::sqlite3;
using cache_testing::TempDir;
namespace fs = std::filesystem;

// Checks what opening "cache.db" does to the file on disk: a planted or absent file goes in,
// open_cache_database runs, and the sqlite3 program reads the result from a process of its own.
// For a migration that succeeds the order is plant, open, reset the state, then read. Damaged
// files must be replaced and kept aside, while a FIFO or a kernel file is refused. This list is in
// table order with analysis_flags last, where ALTER TABLE puts a new column, so a new file and a
// migrated one must give the same text.
constexpr const char* kColumns =
    "id|path|file_size|modified_at|file_type|sample_rate|bit_depth|channels|duration|encoding|total_samples|"
    "data_start_offset|loop_start_sample|loop_end_sample|channel_mask|chunks|bit_rate|metadata|integrated_lufs|"
    "true_peak_dbtp|sample_peak_db|waveform_peaks|anomaly_info|silence_info|detection_config_hash|analyzed_at|"
    "created_at|analysis_flags";

// The table as the first version of the program created it: no analysis_flags.
constexpr const char* kVersionOneSchema =
    "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"
    "INSERT INTO schema_version VALUES (1);"
    "CREATE TABLE audio_file_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT UNIQUE NOT NULL,"
    " file_size INTEGER NOT NULL, modified_at INTEGER NOT NULL, file_type TEXT NOT NULL,"
    " sample_rate INTEGER NOT NULL, bit_depth INTEGER NOT NULL, channels INTEGER NOT NULL, duration REAL NOT NULL,"
    " encoding TEXT NOT NULL, total_samples INTEGER NOT NULL, data_start_offset INTEGER NOT NULL,"
    " loop_start_sample INTEGER, loop_end_sample INTEGER, channel_mask INTEGER, chunks TEXT, bit_rate INTEGER,"
    " metadata TEXT, integrated_lufs REAL, true_peak_dbtp REAL, sample_peak_db REAL, waveform_peaks BLOB,"
    " anomaly_info TEXT, silence_info TEXT, detection_config_hash TEXT, analyzed_at INTEGER NOT NULL,"
    " created_at INTEGER DEFAULT (strftime('%s', 'now')));"
    "INSERT INTO audio_file_cache (path, file_size, modified_at, file_type, sample_rate, bit_depth, channels,"
    " duration, encoding, total_samples, data_start_offset, analyzed_at)"
    " VALUES ('/old.wav', 10, 20, 'wav', 48000, 16, 2, 1.0, 'pcm', 48000, 44, 30);";

// Joins the column names in table order with bars, in the form of kColumns. A table that does not
// exist gives no rows and so an empty string, which the version test uses to see that no table was
// created.
std::string column_names(const fs::path& db) {
  std::string names;
  for (const auto& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(sqlite3(db, "SELECT name FROM pragma_table_info('audio_file_cache')"));
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    names += (names.empty() ? "" : "|") + line;
  }
  return names;
}

// The folder "data" does not exist yet, so opening has to create it. The state stays open while
// sqlite3 reads from another process, which sees only what has been committed.
TEST(CacheSchema, AFreshFileHoldsTheWholeSchema) {
  TempDir dir;
  auto state = database::open_cache_database(dir.path() / "data");
  ASSERT_TRUE(state) << state.error();
  const fs::path db = dir.path() / "data" / "cache.db";
  EXPECT_EQ((*state)->path(), db);

  EXPECT_EQ(column_names(db), kColumns);
  // The column notnull needs its quotes because SQLite takes the bare word as an operator.
  EXPECT_EQ(sqlite3(db,
                    "SELECT name || ':' || type || ':' || \"notnull\" || ':' || pk FROM "
                    "pragma_table_info('audio_file_cache') WHERE name IN ('id','path','duration','created_at')"),
            "id:INTEGER:0:1\npath:TEXT:1:0\nduration:REAL:1:0\ncreated_at:INTEGER:0:0\n");
  // Origin 'c' picks the indexes made by CREATE INDEX and leaves out the automatic one behind the
  // UNIQUE path.
  EXPECT_EQ(sqlite3(db,
                    "SELECT il.name || ':' || ii.name FROM sqlite_master m, pragma_index_list(m.name) il,"
                    " pragma_index_info(il.name) ii WHERE m.name = 'audio_file_cache' AND il.origin = 'c'"
                    " ORDER BY il.name"),
            "idx_audio_file_cache_analyzed_at:analyzed_at\nidx_audio_file_cache_modified:modified_at\n"
            "idx_audio_file_cache_path:path\n");
  EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(sqlite3(db, "SELECT version FROM schema_version ORDER BY version"), "4\n");

  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Starts from a version 1 file with one row that has no levels. The row must survive with a NULL
// analysis_flags, and version 4 is recorded beside the 1 without rows for 2 and 3.
TEST(CacheSchema, AVersionOneFileMigratesOnceInOneTransaction) {
  TempDir dir;
  const fs::path db = dir.path() / "cache.db";
  sqlite3(db, kVersionOneSchema);

  auto first = database::open_cache_database(dir.path());
  ASSERT_TRUE(first) << first.error();
  first->reset();
  EXPECT_EQ(column_names(db), kColumns);
  EXPECT_EQ(sqlite3(db, "SELECT path, analysis_flags IS NULL FROM audio_file_cache"), "/old.wav|1\n");
  EXPECT_EQ(sqlite3(db, "SELECT version FROM schema_version ORDER BY version"), "1\n4\n");

  // The next start reads 4 and changes nothing: the schema cookie stays put.
  const std::string cookie = sqlite3(db, "PRAGMA schema_version");
  auto second = database::open_cache_database(dir.path());
  ASSERT_TRUE(second) << second.error();
  auto version = (*second)->with_connection(
      [](database::Connection& c) { return database::read_schema_version(c.db()); });
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, 4u);
  second->reset();
  EXPECT_EQ(sqlite3(db, "PRAGMA schema_version"), cookie);
  EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check"), "ok\n");
}

// Loudness and true peak measured by the method before version 3 are not
// reused: those rows go, and their files are analysed again.
TEST(CacheSchema, RowsMeasuredBeforeVersionThreeAreDropped) {
  TempDir dir;
  const fs::path db = dir.path() / "cache.db";
  sqlite3(db, kVersionOneSchema);
  // Each of the first two rows holds just one of the two replaced measures, so a condition that
  // asked for both together would miss them. The third has only a sample peak. The planted version
  // 2 already has the analysis_flags column, which must not be added again.
  sqlite3(db,
          "ALTER TABLE audio_file_cache ADD COLUMN analysis_flags TEXT;"
          "INSERT INTO schema_version VALUES (2);"
          "INSERT INTO audio_file_cache (path, file_size, modified_at, file_type, sample_rate, bit_depth, channels,"
          " duration, encoding, total_samples, data_start_offset, analyzed_at, integrated_lufs, true_peak_dbtp,"
          " sample_peak_db) VALUES"
          " ('/lufs.wav', 1, 2, 'wav', 48000, 16, 2, 1.0, 'pcm', 1, 44, 3, -23.0, NULL, -20.0),"
          " ('/peak.wav', 1, 2, 'wav', 48000, 16, 2, 1.0, 'pcm', 1, 44, 3, NULL, -1.0, -1.5),"
          " ('/sample-peak-only.wav', 1, 2, 'wav', 48000, 16, 2, 1.0, 'pcm', 1, 44, 3, NULL, NULL, -3.0);");
  auto state = database::open_cache_database(dir.path());
  ASSERT_TRUE(state) << state.error();
  state->reset();
  // '/old.wav' holds no level at all; the sample peak did not change method.
  EXPECT_EQ(sqlite3(db, "SELECT path FROM audio_file_cache ORDER BY path"), "/old.wav\n/sample-peak-only.wav\n");
  // 3 is absent: one start goes from 2 straight to 4 and records only where it ended.
  EXPECT_EQ(sqlite3(db, "SELECT version FROM schema_version ORDER BY version"), "1\n2\n4\n");

  // Rows saved from now on stay.
  sqlite3(db,
          "INSERT INTO audio_file_cache (path, file_size, modified_at, file_type, sample_rate, bit_depth, channels,"
          " duration, encoding, total_samples, data_start_offset, analyzed_at, integrated_lufs)"
          " VALUES ('/new.wav', 1, 2, 'wav', 48000, 16, 2, 1.0, 'pcm', 1, 44, 3, -20.0)");
  ASSERT_TRUE(database::open_cache_database(dir.path()));
  EXPECT_EQ(sqlite3(db, "SELECT COUNT(*) FROM audio_file_cache"), "3\n");
}

// MP3s tagged by other encoders than LAME were read untrimmed before version
// 4. Their rows hold a whole number of MPEG frames (a multiple of 192) and go;
// MP3 rows with a trimmed count and the rows of other formats stay.
TEST(CacheSchema, Mp3RowsThatMayHoldAnUntrimmedCountAreDroppedAtVersionFour) {
  TempDir dir;
  const fs::path db = dir.path() / "cache.db";
  sqlite3(db, kVersionOneSchema);
  // 56448 is 294 * 192, 5760 is 30 * 192, and 0 counts as a multiple too, so those three go. 54321
  // leaves 177 over and stays. '/tone.flac' has 48000, which is 250 * 192, so its survival shows
  // that the file type is tested as well. The loudness in the rows that stay shows that the
  // version 3 step does not run again on a version 3 file.
  sqlite3(db,
          "ALTER TABLE audio_file_cache ADD COLUMN analysis_flags TEXT;"
          "INSERT INTO schema_version VALUES (2), (3);"
          "INSERT INTO audio_file_cache (path, file_size, modified_at, file_type, sample_rate, bit_depth, channels,"
          " duration, encoding, total_samples, data_start_offset, analyzed_at, integrated_lufs) VALUES"
          " ('/ffmpeg.mp3', 1, 2, 'mp3', 44100, 0, 2, 1.28, 'mp3', 56448, 0, 3, -20.0),"
          " ('/mpeg2.mp3', 1, 2, 'mp3', 22050, 0, 1, 0.26, 'mp3', 5760, 0, 3, -20.0),"
          " ('/unknown.mp3', 1, 2, 'mp3', 44100, 0, 2, 0.0, 'mp3', 0, 0, 3, NULL),"
          " ('/lame.mp3', 1, 2, 'mp3', 44100, 0, 2, 1.23, 'mp3', 54321, 0, 3, -20.0),"
          " ('/tone.flac', 1, 2, 'flac', 48000, 16, 2, 1.0, 'flac', 48000, 0, 3, -20.0);");
  auto state = database::open_cache_database(dir.path());
  ASSERT_TRUE(state) << state.error();
  state->reset();
  EXPECT_EQ(sqlite3(db, "SELECT path FROM audio_file_cache ORDER BY path"), "/lame.mp3\n/old.wav\n/tone.flac\n");
  EXPECT_EQ(sqlite3(db, "SELECT version FROM schema_version ORDER BY version"), "1\n2\n3\n4\n");
}

// The error goes to the caller, and the version row must still be 1, so that the next start tries
// the same step again and does not take the file for a migrated one.
TEST(CacheSchema, AFailedMigrationLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path db = dir.path() / "cache.db";
  // Version 1 recorded, but the cache table is gone: the column cannot be added.
  sqlite3(db, "CREATE TABLE schema_version (version INTEGER PRIMARY KEY); INSERT INTO schema_version VALUES (1);");
  auto state = database::open_cache_database(dir.path());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().rfind("analysis_flags カラム追加エラー: ", 0), 0u) << state.error();
  EXPECT_EQ(sqlite3(db, "SELECT version FROM schema_version"), "1\n");
}

TEST(CacheSchema, VersionRowsOfEveryKind) {
  // read_before is what read_schema_version gives on the planted file, warns tells whether that
  // read logs a failure, and rows_after holds the version rows once the cache has been opened.
  struct Case {
    const char* name;
    const char* planted;
    uint32_t read_before;
    bool warns;
    const char* rows_after;
  };
  // A missing table reads as 0 without a warning; an empty one or a text reads as 0 with one.
  // 'two' fits only because that column has no type: an INTEGER PRIMARY KEY would refuse it. It is
  // listed last because SQLite sorts integers before text. A recorded 5 is read as it is and stays
  // beside the added 4.
  const Case cases[] = {
      {"no table", "CREATE TABLE other (x)", 0, false, "4\n"},
      {"empty table", "CREATE TABLE schema_version (version INTEGER PRIMARY KEY)", 0, true, "4\n"},
      {"rows 1 and 2",
       "CREATE TABLE schema_version (version INTEGER PRIMARY KEY); INSERT INTO schema_version VALUES (1),(2)", 2, false,
       "1\n2\n4\n"},
      {"a later version",
       "CREATE TABLE schema_version (version INTEGER PRIMARY KEY); INSERT INTO schema_version VALUES (5)", 5, false,
       "4\n5\n"},
      {"a text", "CREATE TABLE schema_version (version); INSERT INTO schema_version VALUES ('two')", 0, true,
       "4\ntwo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path db = dir.path() / "cache.db";
    sqlite3(db, c.planted);
    LogCapture log;
    ASSERT_TRUE(log.installed());
    {
      // The version is read on a plain connection first, because opening the cache adds the row 4.
      // The block ends that connection before the cache opens the file.
      SQLite::Database connection(db.string(), SQLite::OPEN_READWRITE);
      auto version = database::read_schema_version(connection);
      ASSERT_TRUE(version) << version.error();
      EXPECT_EQ(*version, c.read_before);
    }
    // Compares both ways: a missing warning fails, and so does an unexpected one. The log is read
    // before the cache is opened, so only the direct read can have caused the warning.
    EXPECT_EQ(log.text().find("スキーマバージョン読み取り失敗") != std::string::npos, c.warns) << log.text();
    auto state = database::open_cache_database(dir.path());
    ASSERT_TRUE(state) << state.error();
    state->reset();
    EXPECT_EQ(sqlite3(db, "SELECT version FROM schema_version ORDER BY version"), c.rows_after);
    // A recorded version of 2 or more is trusted: no table is created for it.
    EXPECT_EQ(column_names(db), c.read_before < 2 ? kColumns : "");
  }
}

std::vector<fs::path> moved_aside(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("cache.db.corrupt-", 0) == 0) found.push_back(e.path());
  }
  return found;
}

// An ordinary open of a FIFO for reading waits until another process opens the other end, so
// without an early refusal this test could hang and never report a failure.
TEST(CacheSchema, AFifoOrKernelFileInItsPlaceFailsAtOnce) {
  const std::function<void(const fs::path&)> plants[] = {
      [](const fs::path& db) { ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0); },
      [](const fs::path& db) { fs::create_symlink("/proc/self/status", db); },
  };
  for (const auto& plant : plants) {
    TempDir dir;
    plant(dir.path() / "cache.db");
    auto state = database::open_cache_database(dir.path());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "データベース接続エラー: not a regular file");
  }
}

TEST(CacheSchema, ADamagedFileIsMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path& db) { cache_testing::write_file(db, std::string(4096, 'x') + "not a database"); }},
      {"a damaged page",
       [](const fs::path& db) {
         // The page size has to be set before the first table. 2000 rows with an index take well
         // over seven pages of 1024 bytes, so the range overwritten below lies inside the file.
         sqlite3(db,
                 "PRAGMA page_size=1024; CREATE TABLE t (x TEXT); CREATE INDEX ti ON t(x);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000)"
                 " INSERT INTO t SELECT printf('row %d', i) FROM n;");
         // Opening for input and output keeps the rest of the file, where output alone would empty
         // it. The write starts at byte 3072 and covers pages 4 to 7; page 1 with the database
         // header stays whole, so the damage shows only when those later pages are read or
         // checked.
         std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(1024 * 3);
         const std::string garbage(1024 * 4, '\xA5');
         f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path db = dir.path() / "cache.db";
    c.plant(db);
    const std::string damaged = cache_testing::read_text(db);
    LogCapture log;
    ASSERT_TRUE(log.installed());

    auto state = database::open_cache_database(dir.path());
    ASSERT_TRUE(state) << state.error();
    state->reset();
    const auto aside = moved_aside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(cache_testing::read_text(aside[0]), damaged);
    EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(column_names(db), kColumns);
    EXPECT_NE(log.text().find("キャッシュデータベースが破損していたため退避し"), std::string::npos) << log.text();
  }
}

}  // namespace
}  // namespace tarn2
