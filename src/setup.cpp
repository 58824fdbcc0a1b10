#include "setup.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "audio_engine/startup.h"
#include "audio_log.h"
#include "commands/window.h"
#include "config/config_state.h"
#include "config/leftover_temporaries.h"
#include "database/schema.h"
#include "export/export_job.h"
#include "logging.h"
#include "manifest/identity.h"
#include "paths.h"
#include "platform/appearance.h"

namespace tarn2 {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMigratedFiles[] = {"config.json", "cache.db", ".window-state", ".window-state.json"};

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The name a job's scratch folder takes: its export id, 36 characters of
// lower-case hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens.
bool is_export_id(std::string_view name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A scratch folder may still be in use by a job of another process sharing the
// data directory (a second shell, a test bridge); only one untouched for more
// than a day is left over. A time after `now` is a clock that moved: kept.
bool older_than_scratch_age(const timespec& modified, const timespec& now) {
  constexpr time_t kDay = 86400;
  if (modified.tv_sec > now.tv_sec - kDay) return false;
  if (modified.tv_sec < now.tv_sec - kDay) return true;
  return modified.tv_nsec < now.tv_nsec;
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

void migrate_old_data_dir(const fs::path& old_dir, const fs::path& new_dir, std::ostream& err) {
  if (!exists_following_links(old_dir) || entry_exists(new_dir / "config.json")) return;
  err << "[migration] 旧データディレクトリを検出: " << old_dir.string() << "\n";
  if (!exists_following_links(new_dir)) {
    if (auto made = ensure_private_dir(new_dir); !made) {
      err << "[migration] ディレクトリ作成失敗: " << made.error().to_string() << "\n";
      return;
    }
  }
  for (const char* name : kMigratedFiles) {
    const fs::path src = old_dir / name;
    const fs::path dst = new_dir / name;
    if (!exists_following_links(src) || entry_exists(dst)) continue;
    std::error_code ec;
    fs::copy_file(src, dst, fs::copy_options::none, ec);
    if (ec) {
      err << "[migration] コピー失敗: " << name << ": " << support::IoError::from_errno(ec.value()).to_string() << "\n";
      continue;
    }
    // The data directory is the user's alone.
    fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_write, ec);
    err << "[migration] コピー完了: " << name << "\n";
  }
  err << "[migration] データ移行完了\n";
}

void migrate_old_data_dir(std::ostream& err) {
  auto old_dir = legacy_data_dir();
  auto new_dir = app_data_dir();
  if (!old_dir || !new_dir) return;
  migrate_old_data_dir(*old_dir, *new_dir, err);
}

void clean_export_scratch(const fs::path& scratch_dir) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  clean_export_scratch(scratch_dir, now);
}

void clean_export_scratch(const fs::path& scratch_dir, const timespec& now) {
  constexpr std::string_view kTarget = "tarn2::commands::export";
  std::error_code ec;
  if (!fs::exists(scratch_dir, ec)) return;
  fs::directory_iterator it(scratch_dir, ec);
  if (ec) {
    logging::warn("tarn2", "[startup] エクスポート一時フォルダのクリーンアップ失敗: " +
                               support::IoError::from_errno(ec.value()).to_string());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!is_export_id(path.filename().string())) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // A plain file is not a job's folder; a link goes itself, never what it names.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (!older_than_scratch_age(st.st_mtim, now)) continue;
    std::error_code removal;
    if (S_ISLNK(st.st_mode)) {
      fs::remove(path, removal);
    } else {
      fs::remove_all(path, removal);
    }
    logging::info(kTarget, "[export] 古い一時フォルダを削除: " + path.string());
  }
}

void clean_data_dir_temporaries(const fs::path& data_dir) {
  const size_t removed = config::remove_leftover_temporaries_at_start(data_dir);
  if (removed > 0) logging::info("tarn2", "[startup] 中断された保存の一時ファイルを削除: " + std::to_string(removed));
}

std::string new_session_id() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::vector<std::string> session_banner(const std::string& version, const std::string& session_id) {
  return {
      "=== セッション開始 ===",
      "アプリバージョン: " + version,
      "OS: linux " + architecture(),
      "セッションID: " + session_id,
  };
}

commands::StartupTheme decide_startup_theme(const config::ConfigResult<config::AppConfig>& settings) {
  if (settings && settings->general.theme == "dark") return commands::StartupTheme::Dark;
  if (settings && settings->general.theme == "light") return commands::StartupTheme::Light;
  return platform::system_appearance() == platform::Appearance::Dark ? commands::StartupTheme::Dark
                                                                     : commands::StartupTheme::Light;
}

tl::expected<void, std::string> setup_app(commands::AppContext& ctx) {
  const std::string version(manifest::kVersion);

  // The playback engine's thread and the default-device watcher.
  auto playback = audio_engine::start_playback(ctx);

  // Logging, the panic hook and the banner.
  const auto data_dir = app_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "[startup] app_data_dir 解決失敗: ログ初期化をスキップ\n");
  } else if (logging::init_logging(*data_dir / "logs")) {
    // The audio library (and FFmpeg through it) logs through this hook.
    audio_core::set_log_hook([](audio_core::LogLevel level, std::string_view target, std::string_view message) {
      logging::log(static_cast<logging::Level>(level), target, message);
    });
    for (const auto& line : session_banner(version, new_session_id())) logging::info(logging::kLoggingTarget, line);
    audio_engine::log_device_banner(*playback);
  }

  // Settings: the data directory must exist before anything is stored in it.
  if (!data_dir) {
    return tl::unexpected(
        "設定ストレージの初期化に失敗: " +
        support::json_string(commands::app_error(commands::keys::kConfigDirResolve, "unknown path").render()));
  }
  if (auto made = ensure_private_dir(*data_dir); !made) {
    return tl::unexpected(
        "設定ストレージの初期化に失敗: " +
        support::json_string(commands::app_error(commands::keys::kConfigDirCreate, made.error()).render()));
  }
  ctx.set_data_dir(*data_dir);
  clean_data_dir_temporaries(*data_dir);
  // The settings: the defaults when "config.json" is missing, which also marks a fresh install.
  auto settings = config::ConfigState::open_in(*data_dir);
  if (!settings)
    return tl::unexpected("設定ストレージの初期化に失敗: " + support::json_string(settings.error().render()));

  // The saved output device: a device switch when it is in the device list, else only a warning.
  audio_engine::restore_output_device(*playback, (*settings)->get());

  ctx.manage(*settings);

  auto cache = database::open_cache_database(*data_dir);
  if (!cache) return tl::unexpected("データベースの初期化に失敗: " + cache.error());
  ctx.manage(*cache);

  ctx.manage(std::make_shared<exporting::ExportState>());
  clean_export_scratch(*data_dir / "export_temp");

  ctx.startup().set_theme(decide_startup_theme((*settings)->get()));
  return {};
}

void return_large_buffers_to_the_system() {
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // Fixing the threshold above also fixes the trim threshold at glibc's 128 KiB,
  // which would hand every freed working buffer of an export or an analysis back to
  // the system and fault it in again for the next block or file. What stays free at
  // the top of a thread's heap is bounded here instead; a finished export job trims
  // the rest.
  ::mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

void finish_stopping(commands::AppContext& ctx, int code) {
  const bool ended = ctx.runtime().shutdown(kShutdownGrace / 2);
  ctx.set_shell(nullptr);
  std::fflush(nullptr);
  if (!ended) ::_exit(code);
  std::exit(code);
}

void stop_commands(commands::AppContext& ctx) {
  ctx.runtime().stop();
  if (auto exports = ctx.state<exporting::ExportState>("state", "shutdown"); exports) (*exports)->cancel_all();
}

}  // namespace tarn2
