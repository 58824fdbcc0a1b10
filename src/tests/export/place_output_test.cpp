// Putting a finished file in place: from another file system too, never over a
// file that is there under the keep-existing mode, and nothing left behind.
#include <gtest/gtest.h>

#include "export/place_output.h"
#include "export_fixtures.h"

namespace tarn2::exporting {
namespace {

using export_test::TempDir;
namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlaceOutput, StagesBesideTheTargetAndNeverReplacesWhenAskedNotTo) {
  TempDir dir;
  // /dev/shm is usually another file system: staging copies there instead of moving.
  const fs::path shm = fs::exists("/dev/shm") ? fs::path("/dev/shm") : dir.path();
  for (const fs::path& origin : {dir.path(), shm}) {
    SCOPED_TRACE(origin);
    const fs::path finished = origin / ("tarn2-place-test-" + std::to_string(::getpid()));
    std::ofstream(finished) << "new";
    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::ofstream(out / "a.wav") << "old";
    {
      auto staged = StagedFile::stage(finished, out);
      ASSERT_TRUE(staged);
      auto kept = staged->place(out / "a.wav", PlaceMode::KeepExisting);
      ASSERT_TRUE(kept);
      EXPECT_EQ(*kept, Placed::TargetExists);
      EXPECT_EQ(contents(out / "a.wav"), "old");
      auto placed = staged->place(out / "b.wav", PlaceMode::KeepExisting);
      ASSERT_TRUE(placed);
      EXPECT_EQ(*placed, Placed::Done);
      EXPECT_EQ(contents(out / "b.wav"), "new");
    }
    std::ofstream(finished) << "newer";
    {
      auto staged = StagedFile::stage(finished, out);
      ASSERT_TRUE(staged);
      ASSERT_TRUE(staged->place(out / "a.wav", PlaceMode::Replace));
      EXPECT_EQ(contents(out / "a.wav"), "newer");
    }
    {
      // A staged file that is never placed is removed.
      std::ofstream(finished) << "dropped";
      auto staged = StagedFile::stage(finished, out);
      ASSERT_TRUE(staged);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "b.wav"}));
    std::error_code ignored;
    fs::remove(finished, ignored);
    fs::remove_all(out, ignored);
  }
}

}  // namespace
}  // namespace tarn2::exporting
