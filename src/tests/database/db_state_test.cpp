// The cache's lock: a failure while it is held leaves the state usable.
#include <stdexcept>

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "database/queries.h"
#include "database/schema.h"

namespace tarn2 {
namespace {

// Drives the lock around the cache connection through callbacks that throw, then uses the same
// state again to show that nothing stayed locked or half done. The first exception leaves a plain
// callback, the second leaves a statement between two steps. Each must reach the caller, and the
// insert, the version read and the clearing that follow must still succeed. A state built without
// a connection must answer with an error instead.
TEST(CacheState, AFailureWhileHoldingTheLockDisablesNothing) {
  cache_testing::TempDir dir;
  auto state = database::open_cache_database(dir.path());
  ASSERT_TRUE(state) << state.error();
  EXPECT_THROW((*state)->with_connection([](database::Connection&) -> tl::expected<void, std::string> {
    throw std::runtime_error("failure inside");
  }),
               std::runtime_error);
  auto fill = (*state)->with_connection([](database::Connection& c) -> tl::expected<void, std::string> {
    // 200 rows of 5000 random bytes take about a megabyte, so deleting them frees many pages, and
    // the freelist check has something to find if VACUUM did not run.
    c.db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
        " INSERT INTO audio_file_cache (path, file_size, modified_at, file_type, sample_rate, bit_depth, channels,"
        " duration, encoding, total_samples, data_start_offset, waveform_peaks, analyzed_at)"
        " SELECT 'f' || i, 1, 1, 'wav', 48000, 16, 2, 1.0, 'pcm', 1, 44, randomblob(5000), 1 FROM n");
    return {};
  });
  ASSERT_TRUE(fill) << fill.error();
  // A statement left mid-step by a failure is reset for the next user.
  EXPECT_THROW((*state)->with_connection([](database::Connection& c) -> tl::expected<void, std::string> {
    database::StatementUse s(c.statement("SELECT version FROM schema_version"));
    s->executeStep();
    throw std::runtime_error("failure while stepping");
  }),
               std::runtime_error);
  auto version = database::get_schema_version(**state);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, database::kSchemaVersion);
  auto cleared = database::clear_cache(**state, std::nullopt, database::unix_now());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 200u);
  // VACUUM ran (it needs every statement reset): no free pages are left.
  auto free_pages = (*state)->with_connection([](database::Connection& c) -> tl::expected<int64_t, std::string> {
    return c.db().execAndGet("PRAGMA freelist_count").getInt64();
  });
  ASSERT_TRUE(free_pages) << free_pages.error();
  EXPECT_EQ(*free_pages, 0);

  // This state has a path but no connection: both calls return an error value and throw nothing.
  database::DbState empty(std::nullopt, dir.path() / "none.db");
  EXPECT_EQ(database::get_schema_version(empty).error(), "データベース接続がありません");
  EXPECT_EQ(database::clear_cache(empty, 1, 0).error(), "データベース接続がありません");
}

}  // namespace
}  // namespace tarn2
