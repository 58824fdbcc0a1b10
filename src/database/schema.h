#pragma once
// "cache.db": the one place where the cache's schema is defined. Opening the
// file at start-up creates the schema when it is missing, migrates an older
// one and records the version; a file that is not an intact SQLite database
// is moved aside and replaced by an empty cache.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <tl/expected.hpp>

#include "database/db_state.h"

namespace tarn2::database {

// Version 3 keeps the table of version 2; what changed is how loudness and
// true peak are measured, so the rows measured before are dropped. Version 4
// keeps it too; MP3s tagged by encoders other than LAME are now trimmed, so
// the MP3 rows that may hold an untrimmed reading are dropped.
inline constexpr uint32_t kSchemaVersion = 4;
inline constexpr std::string_view kCacheFileName = "cache.db";
inline constexpr std::string_view kSchemaLogTarget = "tarn2::database::schema";
inline constexpr int kBusyTimeoutMs = 5000;

// Opens (creating when missing) data_dir/"cache.db" with the connection
// settings of the cache, readies its schema and wraps it in the managed state.
// Fails with the text of the step that failed.
tl::expected<std::shared_ptr<DbState>, std::string> open_cache_database(const std::filesystem::path& data_dir);

// The highest version recorded in `schema_version`; 0 without that table, and
// 0 with a warning when no version can be read from it.
tl::expected<uint32_t, std::string> read_schema_version(SQLite::Database& db);

// Creates or migrates the schema from version `from`, in one transaction, and
// records the current version.
tl::expected<void, std::string> ensure_schema(SQLite::Database& db, uint32_t from);

}  // namespace tarn2::database
