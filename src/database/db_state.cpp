/*
 * Keeps prepared statements under their SQL text and readies them for reuse when a StatementUse
 * ends.
 */
#include "database/db_state.h"

#include <SQLiteCpp/Exception.h>

namespace tarn2::database {

std::string lock_error_text(std::string_view detail) { return "ロック取得エラー: " + std::string(detail); }

// A reused statement comes back as its last user left it, because the reset happens in
// ~StatementUse.
SQLite::Statement& Connection::statement(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    it = statements_.emplace(sql, std::make_unique<SQLite::Statement>(db_, sql)).first;
  }
  return *it->second;
}

StatementUse::~StatementUse() {
  statement_.tryReset();
  try {
    statement_.clearBindings();
  } catch (const SQLite::Exception&) {
    // A statement that cannot drop its bindings is rebound before its next use.
  }
}

// Without a database, connection_ stays empty and with_connection fails with kNoConnectionText.
DbState::DbState(std::optional<SQLite::Database> db, std::filesystem::path path) : path_(std::move(path)) {
  if (db) connection_.emplace(std::move(*db));
}

}  // namespace tarn2::database
