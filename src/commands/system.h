#pragma once
// Small questions about the system and the file system that the page asks
// inside the dispatcher's call, and putting files on the clipboard.
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void is_directory(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_file_metadata(AppContext& ctx, const CommandCall& call, Reply& reply);
void copy_files_to_clipboard(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_log_dir(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_license_text(AppContext& ctx, const CommandCall& call, Reply& reply);
void is_ctrl_pressed(AppContext& ctx, const CommandCall& call, Reply& reply);
void get_os_locale(AppContext& ctx, const CommandCall& call, Reply& reply);

// Whether `path` names a directory, following links; false for any failure.
bool path_is_directory(const std::string& path);

// {"size","last_modified"} of `path`, or the command's error.
tl::expected<std::string, AppError> file_metadata_json(const std::string& path);

// Modification time in whole milliseconds since 1970, or the error.
tl::expected<uint64_t, AppError> modified_millis(int64_t seconds, int64_t nanoseconds);

// The notices text: the outside packages this program is built from and their licences.
const std::string& license_text();

}  // namespace tarn2::commands
