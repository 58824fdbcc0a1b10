#pragma once
// Where each file of an export goes, decided before any file is touched: the
// output name and subfolder are checked, the path is joined, kept inside the
// chosen output folder, and the conflict policy is applied. Refusals are
// reported on the error stream and leave the task without a path.
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_request.h"
#include "export/place_output.h"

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

// The chosen output folders of one job, each opened once when the job starts,
// before any path is decided. Every file's folder is then found below the held
// descriptor, so that a chosen folder swapped for a link later on cannot send
// a single file elsewhere.
class ChosenFolders {
 public:
  explicit ChosenFolders(const std::vector<ExportTask>& tasks);
  // The held folder of a task's output_dir, or why it could not be opened.
  const HeldFolder& of(const std::string& output_dir) const;

 private:
  std::map<std::string, HeldFolder> folders_;
};

// Creates the missing subfolders of the resolved paths, each below its held
// output folder and never through a link, and removes the staged files that a
// killed export left in every destination folder. Failures are reported on the
// error stream and the exports bound there fail later.
void create_output_folders(const std::vector<ExportTask>& tasks,
                           const std::vector<std::optional<std::filesystem::path>>& paths,
                           const ChosenFolders& chosen, std::ostream& err);

}  // namespace tarn2::exporting
