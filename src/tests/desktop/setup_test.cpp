// Start-up steps that touch the disk: carrying the older data directory over and
// clearing old export scratch folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "setup.h"

namespace tarn2 {
namespace {

namespace fs = std::filesystem;

// Covers the start-up work against real files under /tmp: data migration, scratch folder cleaning,
// the theme decision and the session banner. The Migration fixture forms an old and a new path
// under one temporary base, lets each test place files there and captures the progress text that
// the migration writes. The scratch test sets modification times itself and passes in a fixed
// current time, so the age limit can be checked to the nanosecond.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// SetUp forms the old and new paths without creating either directory. Each test decides which
// side exists by putting files there.
class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn2-migration-XXXXXX";
    // mkdtemp writes the final name into the buffer, so the pattern has to be a writable array.
    base_ = ::mkdtemp(pattern);
    old_ = base_ / "tarn2";
    new_ = base_ / "com.queldar.tarn2";
  }
  void TearDown() override { fs::remove_all(base_); }
  // Creates missing parents first, so putting one file also brings its data directory into being.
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
  // With neither directory present, the call is silent and must not create the new one.
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(fs::exists(new_));
  put(old_ / "config.json", "old");
  // A config.json in the new directory stops the whole migration, which is why cache.db stays
  // behind although the new side has none.
  put(new_ / "config.json", "new");
  put(old_ / "cache.db", "db");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read(new_ / "config.json"), "new");
  EXPECT_FALSE(fs::exists(new_ / "cache.db"));
}

TEST_F(Migration, CopiesWhatExistsIncludingTheGeometryFileAndNeverOverwrites) {
  put(old_ / "cache.db", "db");
  put(old_ / ".window-state.json", "{}");
  // The new directory exists but has no config.json, so the migration runs. The geometry file
  // already there keeps its content and gets no line in the log.
  put(new_ / ".window-state.json", "mine");
  const std::string err = migrate();
  // Comparing the whole text also shows that config.json, absent from the old directory, is passed
  // over without a message.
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
  // The order of the lines is part of the expectation: config.json, then .window-state, then
  // .window-state.json.
  EXPECT_NE(err.find("コピー完了: config.json\n[migration] コピー完了: .window-state\n[migration] コピー完了: "
                     ".window-state.json\n[migration] データ移行完了\n"),
            std::string::npos)
      << err;
  struct stat st {};
  ASSERT_EQ(::stat(new_.c_str(), &st), 0);
  // The mask leaves the permission bits: 0700 lets just the owner into the directory, and 0600
  // below lets just the owner read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((new_ / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Migration, AFileThatCannotBeCopiedIsReportedAndTheRestGoesOn) {
  put(old_ / "cache.db", "db");
  fs::create_directories(old_ / "config.json");  // a directory cannot be copied as a file
  const std::string err = migrate();
  // The match ends before the reason for the failure, whose wording is left open.
  EXPECT_NE(err.find("[migration] コピー失敗: config.json: "), std::string::npos) << err;
  EXPECT_NE(err.find("[migration] コピー完了: cache.db"), std::string::npos) << err;
}

// A job that never reached its end (the process quit or was killed) leaves its
// scratch folder. A later start removes such folders once they are more than a
// day old, and touches nothing that is not a job's folder.
TEST(ExportScratch, OnlyJobFoldersLeftForMoreThanADayGo) {
  char pattern[] = "/tmp/tarn2-scratch-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  char outside_pattern[] = "/tmp/tarn2-outside-XXXXXX";
  const fs::path outside = ::mkdtemp(outside_pattern);
  // This file lies behind the link made below. It must survive the removal of that link, so the
  // cleaning may not follow it.
  std::ofstream(outside / "keep.wav") << "x";

  const timespec now{2000000000, 500};
  // Steps back from now and borrows a second when the nanoseconds turn negative. ago(86400, 1)
  // gives 1999913600 s and 499 ns without a borrow; taking 501 ns would give -1, which becomes
  // 999999999 in the second before.
  const auto ago = [&](time_t seconds, long nanoseconds) {
    timespec t{now.tv_sec - seconds, now.tv_nsec - nanoseconds};
    if (t.tv_nsec < 0) t = {t.tv_sec - 1, t.tv_nsec + 1000000000};
    return t;
  };
  const struct {
    std::string name;
    char kind;  // 'd' folder, 'l' link, 'f' plain file
    timespec modified;
    bool removed;
  } entries[] = {
      {"0b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d", 'd', ago(86400, 1), true},   // a day and a moment
      {"1b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d", 'd', ago(86400, 0), false},  // exactly a day
      {"2b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d", 'd', ago(0, 0), false},      // a job still running
      {"3b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d", 'd', ago(-3600, 0), false},  // a clock that moved back
      {"4b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d", 'd', ago(30 * 86400, 0), true},
      {"5b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d", 'l', ago(30 * 86400, 0), true},  // the link, not its target
      {"6b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d", 'f', ago(30 * 86400, 0), false},
      {"6B6C1A2E-4D5F-4A7B-8C9D-0E1F2A3B4C5D", 'd', ago(30 * 86400, 0), false},  // not a name we give
      {"notes", 'd', ago(30 * 86400, 0), false},
      {"7b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d.bak", 'd', ago(30 * 86400, 0), false},
  };
  for (const auto& e : entries) {
    const fs::path p = dir / e.name;
    if (e.kind == 'd') {
      // The nested file makes the folder non-empty, so a removal that is not recursive would fail.
      fs::create_directories(p / "inner");
      std::ofstream(p / "inner" / "x.wav") << "x";
    } else if (e.kind == 'l') {
      fs::create_directory_symlink(outside, p);
    } else {
      std::ofstream(p) << "x";
    }
    // The times are set last, because creating inner inside a folder renews that folder's
    // modification time. The no-follow flag dates the link itself and not the folder it points to.
    const timespec times[2] = {e.modified, e.modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << e.name;
  }
  clean_export_scratch(dir, now);
  // symlink_status looks at the entry itself, so a link that was left behind counts as present
  // whatever its target.
  for (const auto& e : entries) EXPECT_EQ(!fs::exists(fs::symlink_status(dir / e.name)), e.removed) << e.name;
  EXPECT_TRUE(fs::exists(outside / "keep.wav"));

  // At a real start, against the clock: a fresh job's folder stays, a forgotten one goes.
  const fs::path fresh = dir / "8b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d";
  const fs::path forgotten = dir / "9b6c1a2e-4d5f-4a7b-8c9d-0e1f2a3b4c5d";
  fs::create_directories(fresh);
  fs::create_directories(forgotten);
  // Two days is 172800 seconds, far enough past the limit of 86400 that the time between here and
  // the call cannot change the outcome.
  const struct timeval two_days_ago[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(::utimes(forgotten.c_str(), two_days_ago), 0);
  clean_export_scratch(dir);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(forgotten));
  // A missing scratch directory must be tolerated. There is no expectation here because an
  // exception would already fail the test.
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
  // The answer for unreadable settings serves as the reference, so the loop does not depend on the
  // theme of the machine that runs it.
  const auto desktop = decide_startup_theme(tl::unexpected(commands::AppError::text("unreadable")));
  // The comparison is case-sensitive: Dark and LIGHT are treated like auto, not like dark and
  // light.
  for (const char* other : {"auto", "Dark", "LIGHT", ""}) {
    settings.general.theme = other;
    EXPECT_EQ(decide_startup_theme(settings), desktop) << other;
  }
}

TEST(SessionBanner, LinesAndIdentifierForm) {
  const std::string id = new_session_id();
  // This is the lower-case form of a version 4 UUID: the third group begins with 4, and the fourth
  // with 8, 9, a or b for the variant.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_NE(id, new_session_id());
  const auto lines = session_banner("0.7.1", id);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "=== セッション開始 ===");
  EXPECT_EQ(lines[1], "アプリバージョン: 0.7.1");
  // rfind from position 0 can match just at the start, which makes this a prefix test; the rest of
  // the line is left open.
  EXPECT_EQ(lines[2].rfind("OS: linux ", 0), 0u);
  EXPECT_EQ(lines[3], "セッションID: " + id);
}

}  // namespace
}  // namespace tarn2
