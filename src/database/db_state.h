#pragma once
// The analysis cache's managed state: one SQLite connection to "cache.db"
// behind a mutex, and the file's path. Every user takes the mutex around its
// own statements only, never while a file is read or analysed; SQLite's own
// connection mutex is off, so this mutex is the only guard.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <tl/expected.hpp>

namespace tarn2::database {

inline constexpr std::string_view kNoConnectionText = "データベース接続がありません";

// "ロック取得エラー: {}"
std::string lock_error_text(std::string_view detail);

// The open connection with its prepared statements, compiled once and reused.
class Connection {
 public:
  explicit Connection(SQLite::Database db) : db_(std::move(db)) {}

  SQLite::Database& db() { return db_; }

  // The statement for `sql`, prepared on first use. It comes back reset, with
  // its earlier bindings cleared.
  SQLite::Statement& statement(const std::string& sql);

 private:
  SQLite::Database db_;
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

// Resets a cached statement when its user is done, so that it holds no read
// lock on the file and can be stepped again (also after a failure).
class StatementUse {
 public:
  explicit StatementUse(SQLite::Statement& statement) : statement_(statement) {}
  ~StatementUse();
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  SQLite::Statement* operator->() { return &statement_; }
  SQLite::Statement& operator*() { return statement_; }

 private:
  SQLite::Statement& statement_;
};

class DbState {
 public:
  DbState(std::optional<SQLite::Database> db, std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Runs fn(Connection&) under the mutex and returns what it returns, which
  // must be a tl::expected<T, std::string>. Fails with the lock error text when
  // the mutex cannot be taken and with "データベース接続がありません" without a
  // connection. An exception from fn releases the mutex and leaves the state
  // usable for the next caller.
  template <class F>
  auto with_connection(F&& fn) -> std::invoke_result_t<F, Connection&> {
    using Result = std::invoke_result_t<F, Connection&>;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
      lock.lock();
    } catch (const std::system_error& e) {
      return Result(tl::unexpected(lock_error_text(e.what())));
    }
    if (!connection_) return Result(tl::unexpected(std::string(kNoConnectionText)));
    return fn(*connection_);
  }

 private:
  std::mutex mutex_;
  std::optional<Connection> connection_;
  std::filesystem::path path_;
};

}  // namespace tarn2::database
