// The geometry file: written whole and private, read back, and a damaged file
// only costs the saved places.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/window_geometry.h"

namespace tarn2 {
namespace {

namespace fs = std::filesystem;

TEST(WindowGeometry, RoundTripThroughAPrivateFile) {
  char pattern[] = "/tmp/tarn2-geometry-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path file = dir / platform::kWindowStateFile;
  platform::WindowGeometryMap windows;
  // A negative position is valid and must survive the round trip; a window may start left of the
  // screen's origin.
  windows["main"] = {-20, 40, 1300, 900, true, false, true};
  windows["help"] = {5, 6, 900, 700, false, false, true};
  ASSERT_TRUE(platform::write_window_geometry(file, windows));
  EXPECT_EQ(platform::read_window_geometry(file), windows);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left

  // Each kind of damage gives an empty map rather than an error, and an incomplete entry is not
  // kept in part.
  const struct {
    const char* what;
    const char* text;
  } damaged[] = {
      {"not JSON", "{"},
      {"wrong shape", R"({"main": [1, 2]})"},
      {"missing field", R"({"main": {"x": 1, "y": 2, "width": 3}})"},
      {"negative size", R"({"main": {"x": 1, "y": 2, "width": -3, "height": 4}})"},
  };
  for (const auto& c : damaged) {
    // Opening the stream empties the file first, and it is closed again before the read.
    std::ofstream(file) << c.text;
    EXPECT_TRUE(platform::read_window_geometry(file).empty()) << c.what;
  }
  // A file that does not exist, as at a first start, is treated like a damaged one.
  EXPECT_TRUE(platform::read_window_geometry(dir / "missing.json").empty());
  fs::remove_all(dir);
}

TEST(WindowGeometry, RestoredSizeKeepsTheMinimum) {
  const platform::Size2 fallback{1200, 800};
  const platform::Size2 minimum{600, 400};
  // Each side is raised to the minimum by itself, so 300 x 700 becomes 600 x 700. A zero side
  // makes the whole size unusable and gives the fallback, not 600 x 700. Without a minimum, 100 x
  // 100 stays.
  EXPECT_EQ(platform::restored_size({0, 0, 1000, 700}, fallback, minimum), (platform::Size2{1000, 700}));
  EXPECT_EQ(platform::restored_size({0, 0, 300, 700}, fallback, minimum), (platform::Size2{600, 700}));
  EXPECT_EQ(platform::restored_size({0, 0, 0, 700}, fallback, minimum), fallback);
  EXPECT_EQ(platform::restored_size({0, 0, 100, 100}, fallback, std::nullopt), (platform::Size2{100, 100}));
}

}  // namespace
}  // namespace tarn2
