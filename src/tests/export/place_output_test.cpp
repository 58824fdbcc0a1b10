// Putting a finished file in place: staged privately inside the held folder,
// never over a file that is there under the keep-existing mode, subfolders
// never entered through a link, stale staged files swept, nothing left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "export/place_output.h"
#include "export_fixtures.h"
#include "support/temporary_files.h"

namespace tarn2::exporting {
namespace {

using export_test::TempDir;
namespace fs = std::filesystem;

// A missing file reads as empty text, so comparing with non-empty text also proves the file is
// there.
std::string contents(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stages a file and fills it completely. take_fd hands the descriptor to the caller, who closes it
// here, so the text is written before place is called. The checks are EXPECT because ASSERT cannot
// be used in a function that returns a value.
StagedFile staged_with(const DestinationFolder& folder, const std::string& text) {
  auto staged = folder.stage();
  EXPECT_TRUE(staged);
  const int fd = staged->take_fd();
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  return std::move(*staged);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The directory gives its entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PlaceOutput, StagesInsideTheFolderAndNeverReplacesWhenAskedNotTo) {
  TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  std::ofstream(out / "a.wav") << "old";
  auto folder = DestinationFolder::open(dir.path(), "out", DestinationFolder::Create::No);
  ASSERT_TRUE(folder);
  {
    auto staged = staged_with(*folder, "new");
    struct stat st {};
    // Looked up by name relative to the held descriptor, which shows the staged file lies directly
    // in the destination folder.
    ASSERT_EQ(::fstatat(folder->fd(), staged.name().c_str(), &st, 0), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // private while partial
    // A name already in use is a normal outcome here, not an error, and the staged file survives
    // it: the same one is placed as b.wav next. This lets a caller try one name after another
    // without writing the data again.
    auto kept = staged.place("a.wav", PlaceMode::KeepExisting);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, Placed::TargetExists);
    EXPECT_EQ(contents(out / "a.wav"), "old");
    auto placed = staged.place("b.wav", PlaceMode::KeepExisting);
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, Placed::Done);
    EXPECT_EQ(contents(out / "b.wav"), "new");
    ASSERT_EQ(::stat((out / "b.wav").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // then what a new file of the user gets (umask 077 aside)
  }
  {
    // Replace takes over a name already in use, the same a.wav that was kept above.
    auto staged = staged_with(*folder, "newer");
    ASSERT_TRUE(staged.place("a.wav", PlaceMode::Replace));
    EXPECT_EQ(contents(out / "a.wav"), "newer");
  }
  { auto dropped = staged_with(*folder, "dropped"); }  // never placed: removed
  // The staged objects are gone by now, each at the end of its block, so any leftover staging name
  // would show up here.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST(PlaceOutput, SubfoldersAreCreatedBelowTheRootAndNeverEnteredThroughALink) {
  TempDir dir;
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "link");
  // Missing creates every absent level, both a and b. With No, as below, an absent folder is a
  // failure.
  EXPECT_TRUE(DestinationFolder::open(dir / "root", "a/b", DestinationFolder::Create::Missing));
  EXPECT_TRUE(fs::is_directory(dir / "root" / "a" / "b"));
  EXPECT_FALSE(DestinationFolder::open(dir / "root", "x", DestinationFolder::Create::No));
  // The link is refused both as the last component and on the way to a deeper one. The sibling
  // staying empty shows that nothing was created through it before the refusal.
  EXPECT_FALSE(DestinationFolder::open(dir / "root", "link", DestinationFolder::Create::Missing));
  EXPECT_FALSE(DestinationFolder::open(dir / "root", "link/new", DestinationFolder::Create::Missing));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(PlaceOutput, StaleStagedFilesAreSweptAndEverythingElseStays) {
  TempDir dir;
  // Makes a file and then sets both its times far in the past. The order matters, as writing would
  // set the modification time to now.
  const auto old = [&](const std::string& name) {
    std::ofstream(dir / name) << "x";
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  const std::string abandoned = support::temporary_name(kStagedOwner);
  const std::string fresh = support::temporary_name(kStagedOwner);
  const std::string link = support::temporary_name(kStagedOwner);
  old(abandoned);                                 // ours, abandoned: removed
  old(abandoned + ".keep");                       // another name
  old(".export.abc123");                          // the user's
  old(".tarn2-export-0123456789ab.part");         // not of our one form
  old(support::temporary_name("take.wav"));       // a save's, not an export's
  std::ofstream(dir / fresh) << "being written";  // fresh: kept
  fs::create_symlink(dir / "x", dir / link);      // a link: kept
  // An empty subfolder means the root itself.
  auto folder = DestinationFolder::open(dir.path(), "", DestinationFolder::Create::No);
  ASSERT_TRUE(folder);
  // Taken before the sweep, so the expectation is the same listing minus one name.
  const std::vector<std::string> before = names_in(dir.path());
  folder->remove_stale_staged_files();
  std::vector<std::string> expected = before;
  std::erase(expected, abandoned);
  EXPECT_EQ(names_in(dir.path()), expected);
  // Seven entries were made and one is removed. The count would be lower if two of the generated
  // names had collided, which would make the comparison above prove less than it seems.
  EXPECT_EQ(expected.size(), 6u);
}

}  // namespace
}  // namespace tarn2::exporting
