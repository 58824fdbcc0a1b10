#pragma once
// Start-up before the windows: carrying the older data directory over, and the
// set-up step that brings up logging, the session banner, the settings, the
// cache, the export registry and the start-up theme. Both shells run the same code.
#include <time.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "commands/window.h"
#include "config/config_state.h"

namespace tarn2 {

// Copies "config.json", "cache.db", ".window-state" and ".window-state.json" from
// `old_dir` into `new_dir` when the old directory exists and the new one has no
// "config.json" yet; never overwrites. Reports each step on `err` as "[migration] ...".
void migrate_old_data_dir(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                          std::ostream& err);

// The same between this user's real directories (no-op when they cannot be resolved).
void migrate_old_data_dir(std::ostream& err);

// Removes the scratch folders that export jobs left in `scratch_dir` (a job
// that never reached its end) once their last change is more than a day before
// `now`: entries named as export ids only, folders with everything below them,
// links themselves; plain files and everything else stay. Logs each removal.
void clean_export_scratch(const std::filesystem::path& scratch_dir, const timespec& now);
// The same, measured against the current time.
void clean_export_scratch(const std::filesystem::path& scratch_dir);

// Removes the temporaries that saves of an earlier run, killed half-way, left in
// the data directory; logs how many there were.
void clean_data_dir_temporaries(const std::filesystem::path& data_dir);

// "=== セッション開始 ===" and the lines after it, as the log shows them.
std::vector<std::string> session_banner(const std::string& version, const std::string& session_id);

// A random version-4 identifier in its 36-character lower-case form.
std::string new_session_id();

// The general setting `theme` when it is exactly "dark" or "light"; otherwise (for
// "auto", any other text, or settings that cannot be read) the desktop's appearance.
commands::StartupTheme decide_startup_theme(const config::ConfigResult<config::AppConfig>& settings);

// Large buffers (answers of tens of MiB, whole files read for a command) go back
// to the system when freed, instead of staying with the thread that used them:
// with dozens of request and pool threads, memory kept that way grew to many
// times what was ever in use at once. Smaller working buffers that a thread frees
// and takes again (block by block, file by file) stay with it up to a bound.
void return_large_buffers_to_the_system();

// The set-up step. A failure is the message that ends start-up.
tl::expected<void, std::string> setup_app(commands::AppContext& ctx);

// How long the process may take to end once it is told to; past it, it is ended.
inline constexpr std::chrono::milliseconds kShutdownGrace{1500};

// The first step of ending the process: commands whose blocking work has not
// started are answered with a cancellation at once, long work (analyses,
// exports) stops at its next block, and no new blocking work starts.
void stop_commands(commands::AppContext& ctx);

// The last step: waits for the workers what is left of the grace time and ends
// the process with `code`. Workers that are still busy (a read stuck in the
// kernel) are left to the exit, which then skips the clean-up that they might
// still be using.
[[noreturn]] void finish_stopping(commands::AppContext& ctx, int code);

}  // namespace tarn2
