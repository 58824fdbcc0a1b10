#pragma once
// The settings of the running process: "config.json" in the data directory,
// loaded (and brought up to the current layout) once at start-up, held in
// memory behind a reader-writer lock, and saved whole on every change.
//
// Errors are keyed ("rustError.config.…"), except the refusal of a layout newer
// than this build, which the page receives as a plain sentence.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <tl/expected.hpp>

#include "app/error_payload.h"
#include "config/atomic_file.h"
#include "config/settings_records.h"

namespace tarn2::config {

inline constexpr const char* kConfigFileName = "config.json";

template <class T>
using ConfigResult = tl::expected<T, commands::AppError>;

// "未知のスキーマバージョン: 5（現在のバージョン: 4）"
std::string unknown_schema_version_text(uint32_t version);

// Brings an older tree to the current layout: the non-zero-crossing target
// becomes "end" and the renamed column id is replaced in the column order.
void migrate_config(AppConfig& config);

// The tree to start with: the built-in defaults when the file is missing (nothing
// is written then), the file's tree when it is current, the migrated tree (written
// back at once) when it is older. A newer or unreadable file is an error.
ConfigResult<AppConfig> load_config(const std::filesystem::path& path);

class ConfigState {
 public:
  // Finds and creates (0700) the data directory, then opens the settings in it.
  static ConfigResult<std::shared_ptr<ConfigState>> create();
  static ConfigResult<std::shared_ptr<ConfigState>> open_in(const std::filesystem::path& data_dir);

  ConfigState(const ConfigState&) = delete;
  ConfigState& operator=(const ConfigState&) = delete;

  // A copy of the current tree; the caller may change it freely.
  ConfigResult<AppConfig> get() const;

  // Writes the whole tree to the file, then makes it the tree in memory. A tree
  // whose layout version is newer than this build is refused, since the next
  // start would refuse the file. Saves run one at a time, so memory always
  // holds the tree of the last file written.
  ConfigResult<void> save(AppConfig next);

  // True when "config.json" did not exist as this process started; it stays so
  // after the first save creates the file.
  bool fresh_install() const { return fresh_install_; }
  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  ConfigState(std::filesystem::path config_path, AppConfig config, bool fresh_install);

  // Runs `change` under the write lock. A change that ends by an exception
  // leaves the tree in an unknown state: the lock is then poisoned for good and
  // every later get and save fails.
  ConfigResult<void> modify(const std::function<void(AppConfig&)>& change);

  friend struct ConfigStateTestAccess;

  const std::filesystem::path config_path_;
  const bool fresh_install_;
  std::mutex save_mutex_;
  mutable std::shared_mutex lock_;
  std::atomic<bool> poisoned_{false};
  AppConfig config_;
  // Test seam: runs between writing the temporary file and renaming it.
  std::function<IoStatus()> before_rename_;
};

}  // namespace tarn2::config
