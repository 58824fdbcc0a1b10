#pragma once
// Where each file of an export goes, decided before any file is touched: the
// output name and subfolder are checked, the path is joined, kept inside the
// chosen output folder, and the conflict policy is applied. Refusals are
// reported on the error stream and leave the task without a path.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_request.h"

namespace tarn2::exporting {

// A single plain name: not empty, no "/" or NUL, neither "." nor "..".
bool is_plain_file_name(std::string_view name);

// The subfolder's pieces joined with "/", "" for none, or nothing when any piece
// is empty, ".", ".." or holds NUL (so leading, trailing and doubled "/" refuse it).
std::optional<std::string> checked_subdir(std::string_view subdir);

// The n-th rename candidate: "take.wav" → "take_1.wav", "take." → "take_1.", ".wav" → ".wav_1".
std::filesystem::path rename_candidate(const std::filesystem::path& path, uint32_t n);

// The output path of every task, by task index; nothing for a refused task.
std::vector<std::optional<std::filesystem::path>> resolve_output_paths(const std::vector<ExportTask>& tasks,
                                                                       ConflictPolicy policy, std::ostream& err);

// The subfolder a task's output goes to: its checked subfolder, or "" when that
// was refused (the output then goes flat into the output folder).
std::string effective_subdir(const ExportTask& task);

// Creates the missing subfolders of the resolved paths, each below its output
// folder and never through a link, and removes the staged files that a killed
// export left in every destination folder. Failures are reported on the error
// stream and the exports bound there fail later.
void create_output_folders(const std::vector<ExportTask>& tasks,
                           const std::vector<std::optional<std::filesystem::path>>& paths, std::ostream& err);

}  // namespace tarn2::exporting
