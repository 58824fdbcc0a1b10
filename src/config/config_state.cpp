/*
 * Brings the settings from disk into memory and back. Opening a ConfigState runs load_config,
 * which yields the defaults, the file's tree or a migrated one, or ends at the first failing step
 * with an error for the page. After that, get copies the tree under the shared lock, while save
 * writes the file first and replaces the tree through modify only when that worked, so a failed
 * write leaves memory as it was.
 */
#include "config/config_state.h"

#include <sys/stat.h>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "config/settings_json.h"
#include "io/file.h"
#include "paths.h"
#include "support/utf8.h"

namespace tarn2::config {

namespace keys = commands::keys;

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

tl::unexpected<commands::AppError> failure(commands::AppError error) { return tl::unexpected(std::move(error)); }

// stat follows symbolic links, and any failure of it counts as absent, which load_config answers
// with the defaults.
bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Through the regular-file door: a FIFO or a device planted as "config.json"
// fails the start at once instead of holding it for ever.
ConfigResult<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = audio_core::io::read_whole_file(path.string());
  if (!bytes) return failure(commands::app_error(keys::kConfigFileRead, bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  // Checked before parsing; bad bytes are reported under the read key, not the parse key.
  if (!support::is_valid_utf8(text))
    return failure(commands::app_error(keys::kConfigFileRead, "stream did not contain valid UTF-8"));
  return text;
}

ConfigResult<void> write_config_file(const std::filesystem::path& path, const AppConfig& config,
                                     const std::function<IoStatus()>& before_rename) {
  // The writers cannot fail for a settings tree, so there is no serialize error.
  const std::string text = write_app_config_pretty(config);
  if (auto s = write_file_atomically(path, text, before_rename); !s)
    return failure(commands::app_error(keys::kConfigFileWrite, s.error()));
  return {};
}

}  // namespace

std::string unknown_schema_version_text(uint32_t version) {
  return "未知のスキーマバージョン: " + std::to_string(version) +
         "（現在のバージョン: " + std::to_string(kCurrentSchemaVersion) + "）";
}

void migrate_config(AppConfig& config) {
  // An older file without this key was read as "both" by the field table, so the value is set
  // without looking at it.
  config.analysis.thresholds.non_zero_cross_target = "end";
  for (auto& column : config.ui.column_order) {
    if (column == "col-abrupt-end") column = "col-non-zero-cross";
  }
  config.schema_version = kCurrentSchemaVersion;
}

ConfigResult<AppConfig> load_config(const std::filesystem::path& path) {
  if (!file_exists(path)) return AppConfig::defaults();
  auto text = read_text_file(path);
  if (!text) return failure(std::move(text.error()));
  auto config = read_app_config_from_text(*text);
  if (!config) return failure(commands::app_error(keys::kConfigFileParse, config.error()));
  // With a current version of 4, a 4 is returned untouched, a 5 is refused and a 3 is migrated.
  if (config->schema_version == kCurrentSchemaVersion) return std::move(*config);
  if (config->schema_version > kCurrentSchemaVersion)
    return failure(commands::AppError::text(unknown_schema_version_text(config->schema_version)));
  migrate_config(*config);
  // The load fails if the migrated tree cannot be written back, even though it is already complete
  // in memory.
  if (auto s = write_config_file(path, *config, {}); !s) return failure(std::move(s.error()));
  return std::move(*config);
}

ConfigState::ConfigState(std::filesystem::path config_path, AppConfig config, bool fresh_install)
    : config_path_(std::move(config_path)), fresh_install_(fresh_install), config_(std::move(config)) {}

ConfigResult<std::shared_ptr<ConfigState>> ConfigState::create() {
  auto dir = app_data_dir();
  if (!dir) return failure(commands::app_error(keys::kConfigDirResolve, "unknown path"));
  if (auto made = ensure_private_dir(*dir); !made)
    return failure(commands::app_error(keys::kConfigDirCreate, made.error()));
  return open_in(*dir);
}

ConfigResult<std::shared_ptr<ConfigState>> ConfigState::open_in(const std::filesystem::path& data_dir) {
  std::filesystem::path path = data_dir / kConfigFileName;
  const bool fresh = !file_exists(path);
  auto config = load_config(path);
  if (!config) return failure(std::move(config.error()));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ConfigState>(new ConfigState(std::move(path), std::move(*config), fresh));
}

ConfigResult<AppConfig> ConfigState::get() const {
  std::shared_lock lock(lock_);
  if (poisoned_) return failure(commands::app_error(keys::kConfigLock, kPoisoned));
  return config_;
}

// The flag is set while the write lock is still held, so the next reader finds it before it can
// copy a half-changed tree. The exception itself goes on to the caller.
ConfigResult<void> ConfigState::modify(const std::function<void(AppConfig&)>& change) {
  std::unique_lock lock(lock_);
  if (poisoned_) return failure(commands::app_error(keys::kConfigLock, kPoisoned));
  try {
    change(config_);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return {};
}

ConfigResult<void> ConfigState::save(AppConfig next) {
  if (next.schema_version > kCurrentSchemaVersion)
    return failure(commands::AppError::text(unknown_schema_version_text(next.schema_version)));
  // Held across both the file write and the memory update. Otherwise two saves could write files A
  // then B but update memory B then A. The tree's own lock is taken only in modify, so get is not
  // held up by the disk.
  std::lock_guard serial(save_mutex_);
  // A poisoned state would never take the new tree into memory: refuse before
  // the file and memory can drift apart.
  if (poisoned_) return failure(commands::app_error(keys::kConfigLock, kPoisoned));
  if (auto s = write_config_file(config_path_, next, before_rename_); !s) return s;
  return modify([&next](AppConfig& config) { config = std::move(next); });
}

}  // namespace tarn2::config
