// Where exported files go: names, subfolders, renaming, and the requests that
// must never write outside the chosen folder or over their own source.
#include <gtest/gtest.h>

#include <sstream>

#include "export/output_paths.h"
#include "export_fixtures.h"

namespace tarn2::exporting {
namespace {

using export_test::TempDir;
namespace fs = std::filesystem;

// Builds a WAV export request. The default source does not exist, so a task is compared with its
// own source only where a test passes a real one.
ExportTask task(const std::string& id, const fs::path& dir, const std::string& name, const std::string& subdir = "",
                const std::string& source = "/nonexistent/source.wav") {
  ExportTask t;
  t.file_id = id;
  t.source_path = source;
  t.output_dir = dir.string();
  t.output_filename = name;
  t.output_subdir = subdir;
  t.format.format = "wav";
  return t;
}

// The pure name checks, with no disk involved: what counts as a file name, which subfolders pass,
// and where the rename number goes.
TEST(OutputPaths, NamesAndSubfolders) {
  for (const char* bad : {"", ".", "..", "a/b", "/etc/passwd", "../x.wav"})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  // The length is given because a plain literal would end at the NUL and test the harmless name
  // "a" instead.
  EXPECT_FALSE(is_plain_file_name(std::string("a\0b", 3)));
  // Only the exact names "." and ".." are special; a name that merely starts with dots is an
  // ordinary one, and so is markup without a slash.
  for (const char* good : {"a.wav", ".wav", "..wav", "<img src=x onerror=alert(1)>.wav"})
    EXPECT_TRUE(is_plain_file_name(good)) << good;

  // An empty subfolder is a valid answer meaning the chosen folder itself, distinct from a
  // refusal, which holds no value.
  EXPECT_EQ(checked_subdir(""), "");
  EXPECT_EQ(checked_subdir("a/b"), "a/b");
  for (const char* bad : {"/a", "a/", "a//b", "a/./b", "../a", "a/.."}) EXPECT_FALSE(checked_subdir(bad)) << bad;

  // The number goes before the last dot, so a.b.c becomes a.b_12.c. A leading dot starts the name
  // rather than an extension, hence .wav_1.
  EXPECT_EQ(rename_candidate("/o/take.wav", 1), fs::path("/o/take_1.wav"));
  EXPECT_EQ(rename_candidate("/o/take.", 1), fs::path("/o/take_1."));
  EXPECT_EQ(rename_candidate("/o/.wav", 1), fs::path("/o/.wav_1"));
  EXPECT_EQ(rename_candidate("/o/a.b.c", 12), fs::path("/o/a.b_12.c"));
}

TEST(OutputPaths, RenameAvoidsFilesOnDiskAndEarlierTasks) {
  TempDir dir;
  std::ofstream(dir / "b.wav") << "x";
  std::ofstream(dir / "b_1.wav") << "x";
  std::ostringstream err;
  const std::vector<ExportTask> tasks = {task("1", dir.path(), "a.wav"), task("2", dir.path(), "a.wav"),
                                         task("3", dir.path(), "b.wav"), task("4", dir.path(), "a_1.wav"),
                                         task("5", dir.path(), "c.wav", "x/y")};
  // Tasks are settled in order, each against the disk and the names given before it. Task 2 finds
  // a.wav taken by task 1 and gets a_1.wav. Task 3 finds b.wav and b_1.wav on disk and gets
  // b_2.wav. Task 4 asks for a_1.wav, now taken by task 2, and gets a_1_1.wav.
  const auto paths = resolve_output_paths(tasks, ConflictPolicy::Rename, err);
  EXPECT_EQ(paths[0], dir / "a.wav");
  EXPECT_EQ(paths[1], dir / "a_1.wav");
  EXPECT_EQ(paths[2], dir / "b_2.wav");
  EXPECT_EQ(paths[3], dir / "a_1_1.wav");
  EXPECT_EQ(paths[4], dir / "x/y/c.wav");
  // Renaming is not reported as a problem.
  EXPECT_EQ(err.str(), "");

  // Resolving works on a subfolder that does not exist yet; this later step creates it.
  create_output_folders(tasks, paths, ChosenFolders(tasks), err);
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
}

TEST(OutputPaths, HostileRequestsAreRefusedOrKeptInside) {
  TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_directories(dir / "elsewhere");
  // The link sits inside the chosen folder but leads to a sibling of it.
  fs::create_directory_symlink(dir / "elsewhere", out / "link");
  const fs::path source = out / "source.wav";
  std::ofstream(source) << "x";

  std::ostringstream err;
  // Under Overwrite an existing file is no obstacle, so the refusals below come from the requests
  // themselves. The result keeps one slot per task in input order, empty for a refused one.
  const auto paths = resolve_output_paths(
      {
          task("slash", out, "../escape.wav"),
          task("abs", out, "/tmp/abs.wav"),
          task("nul", out, std::string("a\0.wav", 6)),
          task("subdir-up", out, "flat.wav", "../.."),
          task("linked", out, "x.wav", "link"),
          task("own-source", out, "source.wav", "", source.string()),
          task("first", out, "same.wav"),
          task("duplicate", out, "same.wav"),
          task("relative-dir", "relative/dir", "r.wav"),
      },
      ConflictPolicy::Overwrite, err);
  EXPECT_FALSE(paths[0]);
  EXPECT_FALSE(paths[1]);
  EXPECT_FALSE(paths[2]);
  EXPECT_EQ(paths[3], out / "flat.wav");  // a refused subfolder means flat output
  EXPECT_FALSE(paths[4]);                 // the link leads out of the folder
  EXPECT_FALSE(paths[5]);                 // would overwrite its own source
  EXPECT_EQ(paths[6], out / "same.wav");
  EXPECT_FALSE(paths[7]);  // a second task for the same file
  // A destination folder must be an absolute path.
  EXPECT_FALSE(paths[8]);
  // A refusal is reported with the task's id and the rejected text, so the line can be traced to
  // its request.
  const std::string text = err.str();
  EXPECT_NE(text.find("[Export] 不正な output_filename をスキップ: file_id=slash, filename=../escape.wav\n"),
            std::string::npos);
  EXPECT_NE(text.find("[Export] 不正な output_subdir を無視してフラット出力: file_id=subdir-up, subdir=../..\n"),
            std::string::npos);

  // "rename" gives the source's own name and a duplicate a fresh name instead.
  const auto renamed = resolve_output_paths(
      {task("own", out, "source.wav", "", source.string()), task("a", out, "same.wav"), task("b", out, "same.wav")},
      ConflictPolicy::Rename, err);
  // The source is on disk, so its name counts as taken and the export lands beside it.
  EXPECT_EQ(renamed[0], out / "source_1.wav");
  EXPECT_EQ(renamed[2], out / "same_1.wav");
}

}  // namespace
}  // namespace tarn2::exporting
