/*
 * Turns the tasks of a job into output paths, one slot per task, so that an index means the same
 * task throughout. The job opens its ChosenFolders first; resolve_output_paths then walks the
 * tasks in order, remembering each path it gives away, and create_output_folders prepares the
 * folders of the granted paths. Path text serves for naming and comparing, while folders are
 * reached through the held descriptors. Both routes take the subfolder from checked_subdir and
 * have to agree on it.
 */
#include "export/output_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "support/io_error.h"

namespace tarn2::exporting {

namespace fs = std::filesystem;

namespace {

// A link whose target is missing counts as absent, and so does a path that stat cannot reach.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Compares device and inode, so another spelling, a symbolic link or a hard link to one file all
// match. If either path cannot be examined the answer is false.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The path with every existing part's links resolved, to compare places on disk.
fs::path settled(const fs::path& path) {
  std::error_code ec;
  auto p = fs::weakly_canonical(path, ec);
  // When the links cannot be resolved, the path is tidied by its text alone.
  return ec ? path.lexically_normal() : p;
}

// Works component by component, so /data/out2/a.wav is not inside /data/out, although the text
// begins the same way. The folder is not inside itself: a component must be left over once its own
// are used up.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = settled(path);
  const fs::path f = settled(folder);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end();
}

// System calls take C strings and would stop at the NUL, acting on a shorter path than the one
// that was checked.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The subfolder and name must be checked beforehand, because appending an absolute path with /=
// discards what came before it.
fs::path join(const std::string& dir, const std::string& subdir, const std::string& name) {
  fs::path p(dir);
  if (!subdir.empty()) p /= subdir;
  p /= name;
  return p;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !has_nul(name);
}

std::optional<std::string> checked_subdir(std::string_view subdir) {
  if (subdir.empty()) return std::string();
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t slash = subdir.find('/', start);
    // "a/b" gives "a" and then "b". For "a/" the second search starts at the very end of the text
    // and gives an empty piece, which is refused.
    const std::string_view piece = subdir.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!is_plain_file_name(piece)) return std::nullopt;
    if (!out.empty()) out += '/';
    out += piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

fs::path rename_candidate(const fs::path& path, uint32_t n) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  std::string candidate;
  // A name whose last dot is its first character has no extension to keep. Otherwise the last dot
  // decides: "a.tar.gz" with n = 2 becomes "a.tar_2.gz".
  if (dot == std::string::npos || dot == 0) {
    candidate = name + "_" + std::to_string(n);
  } else {
    candidate = name.substr(0, dot) + "_" + std::to_string(n) + "." + name.substr(dot + 1);
  }
  return path.parent_path() / candidate;
}

std::vector<std::optional<fs::path>> resolve_output_paths(const std::vector<ExportTask>& tasks, ConflictPolicy policy,
                                                          std::ostream& err) {
  std::vector<std::optional<fs::path>> resolved(tasks.size());
  std::set<std::string> taken;  // settled forms of the paths given so far
  // No output has been written at this stage, so a path promised to an earlier task may not show
  // on disk and has to be looked up in taken as well.
  auto is_taken = [&](const fs::path& p) { return exists_following_links(p) || taken.count(settled(p).string()) > 0; };

  for (size_t i = 0; i < tasks.size(); ++i) {
    const ExportTask& task = tasks[i];
    if (!is_plain_file_name(task.output_filename)) {
      err << "[Export] 不正な output_filename をスキップ: file_id=" << task.file_id
          << ", filename=" << task.output_filename << "\n";
      continue;
    }
    // A relative folder would land wherever the process happens to run.
    if (task.output_dir.empty() || has_nul(task.output_dir) || !fs::path(task.output_dir).is_absolute()) {
      err << "[Export] 不正な output_dir をスキップ: file_id=" << task.file_id << ", dir=" << task.output_dir << "\n";
      continue;
    }
    auto subdir = checked_subdir(task.output_subdir);
    if (!subdir) {
      err << "[Export] 不正な output_subdir を無視してフラット出力: file_id=" << task.file_id
          << ", subdir=" << task.output_subdir << "\n";
      subdir = std::string();
    }
    fs::path path = join(task.output_dir, *subdir, task.output_filename);
    // A linked subfolder must not carry the output out of the chosen folder.
    if (!lies_inside(path, task.output_dir)) {
      err << "[Export] 出力フォルダの外への出力をスキップ: file_id=" << task.file_id << ", path=" << path.string()
          << "\n";
      continue;
    }
    if (is_taken(path)) {
      if (policy == ConflictPolicy::Rename) {
        fs::path candidate;
        // With take.wav on disk and two tasks asking for it, the first gets take_1.wav; the second
        // finds that in taken and gets take_2.wav.
        for (uint32_t n = 1;; ++n) {
          candidate = rename_candidate(path, n);
          if (!is_taken(candidate)) break;
          if (n == UINT32_MAX) break;
        }
        path = candidate;
      } else if (same_file(path, task.source_path)) {
        // Writing over the source would destroy it before it was read.
        err << "[Export] 出力先がソースと同じためスキップ: file_id=" << task.file_id << ", path=" << path.string()
            << "\n";
        continue;
      } else if (taken.count(settled(path).string()) > 0) {
        // Without renaming, the first task to claim a path keeps it. A path that is merely on disk
        // is still granted here, and the policy is applied when the file is run.
        err << "[Export] 出力先が重複するためスキップ: file_id=" << task.file_id << ", path=" << path.string() << "\n";
        continue;
      }
    }
    // Stored in settled form so that a later path reaching the same place through a link compares
    // equal. This has to come before path is moved from.
    taken.insert(settled(path).string());
    resolved[i] = std::move(path);
  }
  return resolved;
}

// Repeats the flat fallback of resolve_output_paths, so that the folder opened for a file is the
// one its path names.
std::string effective_subdir(const ExportTask& task) { return checked_subdir(task.output_subdir).value_or(""); }

ChosenFolders::ChosenFolders(const std::vector<ExportTask>& tasks) {
  for (const auto& task : tasks) {
    // Only folders that a path may be resolved in: the others are refused before.
    if (task.output_dir.empty() || has_nul(task.output_dir) || !fs::path(task.output_dir).is_absolute()) continue;
    // Tested before emplace, whose arguments would open the folder again for every task that
    // shares it. A failed opening is stored too, and of() hands its error to each of those tasks.
    if (!folders_.contains(task.output_dir))
      folders_.emplace(task.output_dir, DestinationFolder::open_chosen(task.output_dir));
  }
}

const HeldFolder& ChosenFolders::of(const std::string& output_dir) const {
  // Static, so that the returned reference stays valid after the call.
  static const HeldFolder kNotChosen = tl::unexpected(support::IoError::from_errno(ENOENT));
  auto it = folders_.find(output_dir);
  return it == folders_.end() ? kNotChosen : it->second;
}

void create_output_folders(const std::vector<ExportTask>& tasks, const std::vector<std::optional<fs::path>>& paths,
                           const ChosenFolders& chosen, std::ostream& err) {
  // A set, so that many files bound for one folder cause a single creation and a single sweep.
  std::set<std::pair<std::string, std::string>> folders;
  for (size_t i = 0; i < tasks.size() && i < paths.size(); ++i) {
    if (paths[i]) folders.emplace(tasks[i].output_dir, effective_subdir(tasks[i]));
  }
  for (const auto& [root, subdir] : folders) {
    // Only the pieces of subdir can be created here; the chosen folder itself must have opened
    // already.
    auto folder = find_below(chosen.of(root), subdir, DestinationFolder::Create::Missing);
    if (!folder) {
      err << "[Export] サブディレクトリの作成に失敗: " << (fs::path(root) / subdir).string() << " - "
          << folder.error().to_string() << "\n";
      continue;
    }
    // The job calls this before its workers start, so none of its own files is staged yet.
    folder->remove_stale_staged_files();
  }
}

}  // namespace tarn2::exporting
