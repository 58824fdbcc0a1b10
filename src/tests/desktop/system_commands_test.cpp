// The small commands answered inside the dispatcher's call: directories, file
// metadata, the log directory, the notices text, the language and the clipboard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/system.h"
#include "fake_shell.h"
#include "manifest/identity.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

namespace fs = std::filesystem;

// Runs the small system commands by name through testing::invoke and compares the reply text,
// using real files where a path matters. TempDir makes a directory for one test and removes it
// with its contents at the end of the scope. The notices tests read the text itself: its layout,
// its counts and its equality with a file from the build. Where a desktop is needed, a fake shell
// is attached to the context and detached before it is destroyed.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tarn2-system-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Access and modification time get the same value. With the no-follow flag, a link would be dated
// itself and not its target.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Gives the path as a complete JSON string with its quotes, so it can be joined into an argument
// object even when it holds a NUL byte.
std::string quoted(const std::string& path) { return support::json_string(path); }

TEST(IsDirectory, FollowsLinksAndAnswersFalseForEverythingElse) {
  TempDir dir;
  std::ofstream(dir.path() / "file.wav") << "x";
  fs::create_directory(dir.path() / "sub");
  fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link");
  // Nothing is created under the target name, so following this link finds no file.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  commands::AppContext ctx(1, 1);
  const struct {
    const char* what;
    std::string path;
    const char* answer;
  } cases[] = {
      {"directory", (dir.path() / "sub").string(), "true"},
      {"link to a directory", (dir.path() / "link").string(), "true"},
      {"regular file", (dir.path() / "file.wav").string(), "false"},
      {"missing", (dir.path() / "missing").string(), "false"},
      {"dangling link", (dir.path() / "dangling").string(), "false"},
      {"NUL byte", (dir.path() / "sub").string() + std::string(1, '\0'), "false"},
  };
  // The NUL case must not be cut at its zero byte: a plain C string call would see the existing
  // sub directory and answer true.
  for (const auto& c : cases) {
    auto answer = testing::invoke(ctx, "is_directory", "{\"path\":" + quoted(c.path) + "}");
    // A missing path is an answer and not an error, so ok stays true in all the cases.
    EXPECT_TRUE(answer.ok) << c.what;
    EXPECT_EQ(answer.text, c.answer) << c.what;
  }
}

TEST(FileMetadata, MillisecondsAreTruncatedAndDirectoriesAnswerToo) {
  TempDir dir;
  const fs::path file = dir.path() / "a.wav";
  std::ofstream(file) << "12345";
  // The time lies 999.6 ms past the second. 1700000000 s gives 1700000000000 ms and 999600000 ns
  // adds 999, where rounding would give 1000 and move on to the next second.
  set_mtime(file, 1'700'000'000, 999'600'000);
  commands::AppContext ctx(1, 1);
  auto answer = testing::invoke(ctx, "get_file_metadata", "{\"path\":" + quoted(file.string()) + "}");
  EXPECT_EQ(answer.text, R"({"size":5,"last_modified":1700000000999})");
  set_mtime(dir.path(), 86'400, 0);
  auto directory = testing::invoke(ctx, "get_file_metadata", "{\"path\":" + quoted(dir.path().string()) + "}");
  EXPECT_TRUE(directory.ok);
  // A directory's size depends on the file system, so the match covers the end of the reply: 86400
  // s is 86400000 ms.
  EXPECT_NE(directory.text.find("\"last_modified\":86400000}"), std::string::npos) << directory.text;
}

TEST(FileMetadata, FailuresCarryTheirKeys) {
  TempDir dir;
  const fs::path old_file = dir.path() / "old.wav";
  std::ofstream(old_file) << "x";
  // -1 s and 500000000 ns is half a second before 1970. The file can be examined, but its time
  // cannot be converted, and that has its own key.
  set_mtime(old_file, -1, 500'000'000);
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  commands::AppContext ctx(1, 1);
  EXPECT_EQ(testing::invoke(ctx, "get_file_metadata", "{\"path\":" + quoted(old_file.string()) + "}").text,
            R"({"code":"rustError.file.timeConvert","detail":"second time provided was later than self"})");
  // Metadata is read through the link, so a dangling one fails with the system's text for a
  // missing file.
  EXPECT_EQ(
      testing::invoke(ctx, "get_file_metadata", "{\"path\":" + quoted((dir.path() / "dangling").string()) + "}").text,
      R"x({"code":"rustError.file.metadata","detail":"No such file or directory (os error 2)"})x");
  // The nanosecond part must stay below 1000000000. The function is called directly because a real
  // file's timestamp would not carry such a value.
  EXPECT_EQ(commands::modified_millis(5, 1'000'000'000).error(),
            R"({"code":"rustError.file.modifiedTime","detail":"invalid timestamp"})");
}

TEST(LogDir, IsTheDataDirectorysLogsFolder) {
  commands::AppContext ctx(1, 1);
  const char* old_home = std::getenv("HOME");
  // The values are copied into strings, since a pointer from getenv may no longer be valid once
  // setenv has changed the variable.
  const std::string saved = old_home == nullptr ? "" : old_home;
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved_xdg = old_xdg == nullptr ? "" : old_xdg;
  ::setenv("XDG_DATA_HOME", "/data/share", 1);
  // XDG_DATA_HOME names the base directory itself, so the application's folder follows it
  // directly, without .local/share.
  EXPECT_EQ(testing::invoke(ctx, "get_log_dir", "{}").text, R"("/data/share/com.queldar.tarn2/logs")");
  // Without either variable the user database gives the home directory.
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "", 1);
  // An empty HOME counts like a missing one. The home directory depends on the account running the
  // test, so the match covers just the part below it.
  auto fallback = testing::invoke(ctx, "get_log_dir", "{}");
  EXPECT_TRUE(fallback.ok);
  EXPECT_NE(fallback.text.find("/.local/share/com.queldar.tarn2/logs\""), std::string::npos) << fallback.text;
  if (old_home != nullptr) ::setenv("HOME", saved.c_str(), 1);
  if (old_xdg != nullptr) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

TEST(Notices, TheSameCompiledTextOnEveryCall) {
  commands::AppContext ctx(1, 1);
  auto first = testing::invoke(ctx, "get_license_text", "{}");
  auto second = testing::invoke(ctx, "get_license_text", "{}");
  EXPECT_EQ(first.text, second.text);
  // The reply is a JSON string, so the raw text has to be quoted before the two can be compared.
  EXPECT_EQ(first.text, support::json_string(commands::license_text()));
}

// The layout a reader of the notices finds: a banner, the sentence and the date, one
// banner per kind of component with its groups by licence, then every licence's text.
TEST(Notices, ListEachComponentUnderItsLicenceAndCarryEveryLicenceText) {
  const std::string text(commands::license_text());
  const std::string rule(70, '=');
  const std::string dash(70, '-');
  // The comparison stops at the label, which leaves the date after it free to change from build to
  // build.
  EXPECT_EQ(text.rfind(rule + "\nTHIRD-PARTY SOFTWARE LICENSES\n" + rule +
                           "\n\nTarn 2 uses the following open source software.\nGenerated: ",
                       0),
            0u);
  // Each title is searched together with the rules around it, so the same words elsewhere in the
  // text do not count as a section.
  const auto backend = text.find(rule + "\nBACKEND LIBRARIES\n" + rule + "\n");
  const auto page = text.find(rule + "\nFRONTEND PACKAGES\n" + rule + "\n");
  const auto licences = text.find(rule + "\nLICENSE TEXTS\n" + rule + "\n");
  ASSERT_NE(backend, std::string::npos);
  // The scan below takes everything in front of the licence texts as the component lists, which
  // relies on this order.
  ASSERT_LT(backend, page);
  ASSERT_LT(page, licences);
  // Every group heading names a licence whose text follows under its own title, and
  // counts the entries listed under it.
  std::istringstream lines(text.substr(0, licences));
  std::string line;
  std::string licence;
  // -1 means that no group is open yet, so the first heading has nothing to close.
  int expected = -1;
  int listed = 0;
  std::vector<std::string> used;
  const auto close_group = [&] {
    if (expected >= 0) {
      EXPECT_EQ(listed, expected) << licence;
    }
  };
  while (std::getline(lines, line)) {
    if (line.rfind("--- ", 0) == 0) {
      // A heading ends the group before it. The last group has no heading after it and is closed
      // behind the loop.
      close_group();
      ASSERT_EQ(line.substr(line.size() - 4), " ---") << line;
      // The last opening bracket is used, so a licence name may contain brackets of its own. In
      // "--- MIT (3) ---" open is 7, the name is the three characters from position 4, and stoi
      // starts at position 9, reads 3 and stops at the closing bracket.
      const auto open = line.rfind(" (");
      licence = line.substr(4, open - 4);
      expected = std::stoi(line.substr(open + 2));
      listed = 0;
      used.push_back(licence);
      // The search begins at the licence section, so the heading in the list cannot satisfy it.
      EXPECT_NE(text.find("\n" + dash + "\n" + licence + "\n" + dash + "\n\n", licences), std::string::npos) << licence;
    } else if (line.rfind("  ", 0) == 0 && line.rfind("    ", 0) != 0) {
      // An indent of two spaces but not four marks a component. Deeper lines are details of it,
      // are not counted, and must begin with http.
      ++listed;
    } else if (line.rfind("    ", 0) == 0) {
      EXPECT_EQ(line.rfind("    http", 0), 0u) << line;
    }
  }
  close_group();
  for (const char* expected_licence : {"MIT", "LGPL-2.1-or-later"})
    EXPECT_NE(std::find(used.begin(), used.end(), expected_licence), used.end());
  // The libraries the build links, with the page's bundled widgets.
  for (const char* name :
       {"\n  libFLAC ", "\n  FFmpeg ", "\n  LAME ", "\n  SQLite ", "\n  @simonwep/pickr ", "\n  air-datepicker "}) {
    // The newline and indent in each name tie the match to the start of a component line.
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(text.find("(version not recorded)"), std::string::npos);
}

TEST(Notices, CompiledByteForByteFromItsFile) {
  // The variable leads to the build directory. Run without it, the test is skipped and does not
  // fail.
  const char* build = std::getenv("TARN2_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "TARN2_BUILD_DIR is set by CTest";
  std::ifstream in(std::filesystem::path(build) / "src" / "notices.txt", std::ios::binary);
  ASSERT_TRUE(in);
  // The extra brackets around the first iterator keep this line from being read as a function
  // declaration.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without a lower bound on the size, two empty texts would pass as equal.
  EXPECT_GT(file.size(), 1000u);
  EXPECT_EQ(commands::license_text(), file);
}

TEST(Clipboard, EmptyListLeavesTheClipboardAndFailuresCarryTheKey) {
  commands::AppContext ctx(1, 1);
  // Fails each copy and counts the calls, so the test can tell an empty list that was not passed
  // on from a list that was refused.
  struct Refusing : testing::FakeShell {
    int calls = 0;
    shell::Status copy_files_to_clipboard(const std::vector<std::string>&) override {
      ++calls;
      return tl::unexpected(std::string("owner lost"));
    }
  } shell;
  ctx.set_shell(&shell);
  EXPECT_EQ(testing::invoke(ctx, "copy_files_to_clipboard", R"({"paths":[]})").text, "null");
  EXPECT_EQ(shell.calls, 0);
  EXPECT_EQ(testing::invoke(ctx, "copy_files_to_clipboard", R"({"paths":["/x.wav"]})").text,
            R"({"code":"rustError.clipboard.write","detail":"owner lost"})");
  ctx.set_shell(nullptr);
}

TEST(ControlKey, AnswersWhatTheShellReports) {
  commands::AppContext ctx(1, 1);
  struct Held : testing::FakeShell {
    bool control_key_held() override { return true; }
  } shell;
  // No shell is attached yet; the command then answers false and does not fail.
  EXPECT_EQ(testing::invoke(ctx, "is_ctrl_pressed", "{}").text, "false");
  ctx.set_shell(&shell);
  EXPECT_EQ(testing::invoke(ctx, "is_ctrl_pressed", "{}").text, "true");
  ctx.set_shell(nullptr);
}

}  // namespace
}  // namespace tarn2
