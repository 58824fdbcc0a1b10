// Start-up steps that touch the disk: carrying the older data directory over and
// clearing old export scratch folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "setup.h"

namespace tarn2 {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn2-migration-XXXXXX";
    base_ = ::mkdtemp(pattern);
    old_ = base_ / "tarn2";
    new_ = base_ / "com.queldar.tarn2";
  }
  void TearDown() override { fs::remove_all(base_); }
  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string migrate() {
    std::ostringstream err;
    migrate_old_data_dir(old_, new_, err);
    return err.str();
  }
  fs::path base_, old_, new_;
};

TEST_F(Migration, NothingHappensWithoutAnOldDirectoryOrWithNewSettings) {
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(fs::exists(new_));
  put(old_ / "config.json", "old");
  put(new_ / "config.json", "new");
  put(old_ / "cache.db", "db");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read(new_ / "config.json"), "new");
  EXPECT_FALSE(fs::exists(new_ / "cache.db"));
}

TEST_F(Migration, CopiesWhatExistsIncludingTheGeometryFileAndNeverOverwrites) {
  put(old_ / "cache.db", "db");
  put(old_ / ".window-state.json", "{}");
  put(new_ / ".window-state.json", "mine");
  const std::string err = migrate();
  EXPECT_EQ(err, "[migration] 旧データディレクトリを検出: " + old_.string() +
                     "\n[migration] コピー完了: cache.db\n[migration] データ移行完了\n");
  EXPECT_EQ(read(new_ / "cache.db"), "db");
  EXPECT_EQ(read(new_ / ".window-state.json"), "mine");
  EXPECT_FALSE(fs::exists(new_ / "config.json"));
}

TEST_F(Migration, CreatesAPrivateDirectoryAndCarriesBothGeometryNames) {
  put(old_ / "config.json", "{}");
  put(old_ / ".window-state", "a");
  put(old_ / ".window-state.json", "b");
  const std::string err = migrate();
  EXPECT_NE(err.find("コピー完了: config.json\n[migration] コピー完了: .window-state\n[migration] コピー完了: "
                     ".window-state.json\n[migration] データ移行完了\n"),
            std::string::npos)
      << err;
  struct stat st {};
  ASSERT_EQ(::stat(new_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((new_ / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Migration, AFileThatCannotBeCopiedIsReportedAndTheRestGoesOn) {
  put(old_ / "cache.db", "db");
  fs::create_directories(old_ / "config.json");  // a directory cannot be copied as a file
  const std::string err = migrate();
  EXPECT_NE(err.find("[migration] コピー失敗: config.json: "), std::string::npos) << err;
  EXPECT_NE(err.find("[migration] コピー完了: cache.db"), std::string::npos) << err;
}

// A killed run leaves its jobs' scratch folders: the next start clears them all.
TEST(ExportScratch, EveryFolderAndLinkGoesAtStart) {
  char pattern[] = "/tmp/tarn2-scratch-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  fs::create_directories(dir / "old" / "inner");
  std::ofstream(dir / "old" / "inner" / "x.wav") << "x";
  fs::create_directories(dir / "fresh");
  std::ofstream(dir / "plain-file") << "x";
  char outside_pattern[] = "/tmp/tarn2-outside-XXXXXX";
  const fs::path outside = ::mkdtemp(outside_pattern);
  std::ofstream(outside / "keep.wav") << "x";
  fs::create_directory_symlink(outside, dir / "link");
  clean_export_scratch(dir);
  EXPECT_FALSE(fs::exists(dir / "old"));
  EXPECT_FALSE(fs::exists(dir / "fresh"));
  EXPECT_TRUE(fs::exists(dir / "plain-file"));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(outside / "keep.wav"));  // the link went, not what it pointed to
  clean_export_scratch(dir / "missing");
  fs::remove_all(dir);
  fs::remove_all(outside);
}

TEST(StartupTheme, ExactSettingWinsElseTheDesktopDecides) {
  config::AppConfig settings;
  settings.general.theme = "light";
  EXPECT_EQ(decide_startup_theme(settings), commands::StartupTheme::Light);
  settings.general.theme = "dark";
  EXPECT_EQ(decide_startup_theme(settings), commands::StartupTheme::Dark);
  const auto desktop = decide_startup_theme(tl::unexpected(commands::AppError::text("unreadable")));
  for (const char* other : {"auto", "Dark", "LIGHT", ""}) {
    settings.general.theme = other;
    EXPECT_EQ(decide_startup_theme(settings), desktop) << other;
  }
}

TEST(SessionBanner, LinesAndIdentifierForm) {
  const std::string id = new_session_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_NE(id, new_session_id());
  const auto lines = session_banner("0.7.1", id);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "=== セッション開始 ===");
  EXPECT_EQ(lines[1], "アプリバージョン: 0.7.1");
  EXPECT_EQ(lines[2].rfind("OS: linux ", 0), 0u);
  EXPECT_EQ(lines[3], "セッションID: " + id);
}

}  // namespace
}  // namespace tarn2
