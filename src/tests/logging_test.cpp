/*
 * Checks logging from its pure helpers up to a process that dies of an uncaught exception. The
 * name, filter, layout and colour tests call functions directly, while the rotation tests fill a
 * temporary directory, pin modification times and compare the names left behind. The
 * installed-output tests start logging on a temporary directory with a temporary file as the
 * console, emit events and read both outputs back. Installed logging is shared by the whole
 * process, so a test that installs it here calls reset_logging_for_tests before it closes the
 * console stream it handed over.
 */
#include "logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "logging/line_format.h"
#include "logging/log_files.h"
#include "logging/target_filter.h"

namespace tarn2::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2026-03-09 14:25:01.007 UTC, with nanoseconds that must be cut off, not rounded.
const sys_time<nanoseconds> kMarch9 = sys_days{year{2026} / March / 9} + 14h + 25min + 1s + 7ms + 999999ns;
// The name kMarch9 must rotate to: the 999999 ns after the 7th millisecond vanish, where rounding
// would give _008.
constexpr std::string_view kMarch9Name = "2026-03-09_142501_007.log";

// Owns a fresh directory for one test and deletes it with all its contents at the end of the
// scope, also when an assertion returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // that ends with them.
    std::string pattern = (fs::temp_directory_path() / "tarn2-logging-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The temporary stream closes at the end of the statement, so the bytes are on file before a
// following set_mtime; a later flush would stamp the file with the present time again.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the whole stream from its start, whatever was read before. Reading stops at the end, so
// later writes are appended and a test can call this more than once.
std::string read_stream(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  return text;
}

// Rotation takes its names from modification times, so tests pin them here. A failed assertion
// leaves only this helper; the calling test goes on.
void set_mtime(const fs::path& path, sys_time<nanoseconds> time) {
  const auto since_epoch = time.time_since_epoch();
  // Flooring keeps the remainder between 0 and 999999999 ns even before 1970, as utimensat
  // requires; for kMarch9 the remainder is 7999999.
  const auto whole = floor<seconds>(since_epoch);
  // The first entry is the access time and the second the modification time.
  const timespec times[2] = {{whole.count(), (since_epoch - whole).count()},
                             {whole.count(), (since_epoch - whole).count()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Directory iteration has no fixed order; the set makes the comparison independent of it.
// Subdirectories are listed by name but not entered.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // A variable that was absent is removed again rather than left set to an empty text, since the
  // two can mean different things to its readers.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// ---- names ----

TEST(LogNames, CurrentAndRotatedNamesAreDisjoint) {
  struct Case {
    std::string_view name;
    bool current;
    bool rotated;
  };
  // A name is current when it is current.log or begins with current_ and ends in .log; other .log
  // names count as rotated, and names without that ending are neither. Case matters, so
  // Current.log is a rotated name.
  const Case cases[] = {
      {"current.log", true, false},
      {"current_3.log", true, false},
      {"current_.log", true, false},  // nothing needed between the parts
      {"current_3.txt", false, false},
      {"current.log.bak", false, false},
      {"2026-03-09_142501_007.log", false, true},
      {"notes.log", false, true},
      {"current-2.log", false, true},
      {"Current.log", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_current_log_name(c.name), c.current) << c.name;
    EXPECT_EQ(is_rotated_log_name(c.name), c.rotated) << c.name;
  }
}

TEST(LogNames, RotatedNameTruncatesToMillisecondsInUtc) {
  // The last case would roll over into 2027 if the fraction were rounded up.
  const std::pair<sys_time<nanoseconds>, std::string_view> cases[] = {
      {kMarch9, kMarch9Name},
      {sys_time<nanoseconds>{}, "1970-01-01_000000_000.log"},
      {sys_days{year{2026} / December / 31} + 23h + 59min + 59s + 999999999ns, "2026-12-31_235959_999.log"},
  };
  for (const auto& [time, name] : cases) {
    EXPECT_EQ(rotated_log_name(time_point_cast<system_clock::duration>(time)), name);
  }
}

TEST(LogNames, RandomUuidIsVersion4InLowerCaseHex) {
  const std::string a = random_uuid_hex();
  // 12 + 1 + 3 + 1 + 15 gives 32 digits without hyphens: the 13th is the version, and the 17th
  // holds the variant bits, which leave only 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << a;
  EXPECT_NE(a, random_uuid_hex());
}

// ---- rotation and retention ----

class LogDirTest : public ::testing::Test {
 protected:
  // Rotation and pruning report trouble to this stream, so an empty text afterwards means that
  // nothing went wrong. The file disappears when TearDown closes it.
  void SetUp() override { diagnostics_ = std::tmpfile(); }
  void TearDown() override { std::fclose(diagnostics_); }
  std::string diagnostics() { return read_stream(diagnostics_); }

  TempDir dir_;
  std::FILE* diagnostics_ = nullptr;
};

// Stands in for the random source, so that the name used after a collision is known beforehand.
const UuidSource kFixedUuid = [] { return std::string("0123456789abcdef0123456789abcdef"); };

TEST_F(LogDirTest, CurrentLogMovesToItsModificationTime) {
  write_file(dir_.path() / "current.log", "old run\n");
  // The time is set after the write, because writing stamps the file with the present.
  set_mtime(dir_.path() / "current.log", kMarch9);

  rotate_current_logs(dir_.path(), kFixedUuid, diagnostics_);

  // Comparing the full set also proves that current.log itself is gone.
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{std::string(kMarch9Name)});
  EXPECT_EQ(read_file(dir_.path() / kMarch9Name), "old run\n");
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(LogDirTest, TakenNameGetsUuidBeforeExtension) {
  // A plain rename would silently replace this file, so rotation has to notice the taken name and
  // choose another; both texts must survive.
  write_file(dir_.path() / kMarch9Name, "earlier\n");
  write_file(dir_.path() / "current.log", "old run\n");
  set_mtime(dir_.path() / "current.log", kMarch9);

  rotate_current_logs(dir_.path(), kFixedUuid, diagnostics_);

  const std::string uuid_name = "2026-03-09_142501_007_0123456789abcdef0123456789abcdef.log";
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{std::string(kMarch9Name), uuid_name}));
  EXPECT_EQ(read_file(dir_.path() / kMarch9Name), "earlier\n");
  EXPECT_EQ(read_file(dir_.path() / uuid_name), "old run\n");
}

TEST_F(LogDirTest, FailedRenameTruncatesTheCurrentLogAndGoesOn) {
  // Both names taken, the second by a directory a file cannot be renamed onto.
  const std::string uuid_name = "2026-03-09_142501_007_0123456789abcdef0123456789abcdef.log";
  write_file(dir_.path() / kMarch9Name, "earlier\n");
  fs::create_directory(dir_.path() / uuid_name);
  const fs::path current = dir_.path() / "current.log";
  write_file(current, "old run\n");
  set_mtime(current, kMarch9);

  rotate_current_logs(dir_.path(), kFixedUuid, diagnostics_);

  // The log that could not be moved is emptied in place, so the next run does not append to old
  // lines.
  EXPECT_EQ(read_file(current), "");
  // Error 21 is EISDIR on Linux, which rename returns for a file moved onto a directory. The first
  // line gives both full paths, the second only the file name.
  EXPECT_EQ(diagnostics(), "[logging] リネーム失敗（" + current.string() + "→" + (dir_.path() / uuid_name).string() +
                               "）: Is a directory (os error 21)\n"
                               "[logging] current.log を truncate して続行\n");
}

TEST_F(LogDirTest, PruningKeepsTheTenGreatestNames) {
  // Eleven time-stamped logs and one whose name begins with a letter: the letter name
  // sorts after every time stamp and stays whatever its age.
  std::set<std::string> expected;
  // Days 10 to 20 give eleven names and notes.log makes twelve, so keeping ten drops exactly days
  // 10 and 11.
  for (int day = 10; day <= 20; ++day) {
    const std::string name = "2026-03-" + std::to_string(day) + "_120000_000.log";
    write_file(dir_.path() / name, "x");
    if (day >= 12) expected.insert(name);
  }
  write_file(dir_.path() / "notes.log", "x");
  // With the oldest possible looking time, notes.log would be the first to go if pruning went by
  // age instead of by name.
  set_mtime(dir_.path() / "notes.log", sys_time<nanoseconds>{});
  // Current logs and files without the .log ending neither count towards the ten nor get deleted.
  for (const char* other : {"current.log", "current_2.log", "readme.txt"}) {
    write_file(dir_.path() / other, "x");
    expected.insert(other);
  }
  expected.insert("notes.log");

  prune_old_logs(dir_.path(), diagnostics_);

  EXPECT_EQ(names_in(dir_.path()), expected);
  EXPECT_EQ(diagnostics(), "");
}

// ---- filters and line layout ----

TEST(LogFilter, DirectivesDecideByLongestTargetOnPathBoundaries) {
  struct Case {
    std::string_view directives;
    Level level;
    std::string_view target;
    bool enabled;
  };
  // The longest matching target decides, even when it is stricter: tarn2::db=off beats tarn2=debug
  // for tarn2::db::schema. A target matches itself and what follows it after "::", so
  // tarn2::logging_extra falls back to the default warn and its info event is dropped. Spaces and
  // letter case in the directives do not matter.
  const Case cases[] = {
      {"info", Level::Info, "tarn2::commands::playback", true},
      {"info", Level::Debug, "tarn2::logging", false},
      {"warn,tarn2::logging=info", Level::Info, "tarn2::commands::playback", false},
      {"warn,tarn2::logging=info", Level::Warn, "tarn2::commands::playback", true},
      {"warn,tarn2::logging=info", Level::Info, "tarn2::logging", true},
      {"warn,tarn2::logging=info", Level::Info, "tarn2::logging::banner", true},
      {"warn,tarn2::logging=info", Level::Info, "tarn2::logging_extra", false},
      {"warn,tarn2::logging=info", Level::Debug, "tarn2::logging", false},
      {"error,tarn2=debug,tarn2::db=off", Level::Debug, "tarn2::audio", true},
      {"error,tarn2=debug,tarn2::db=off", Level::Error, "tarn2::db::schema", false},
      {"error,tarn2=debug,tarn2::db=off", Level::Warn, "other", false},
      {"tarn2=info", Level::Error, "other", false},  // no default level: nothing else passes
      {" WARN , tarn2=TRACE ", Level::Trace, "tarn2", true},
  };
  for (const Case& c : cases) {
    const auto filter = TargetFilter::parse(c.directives);
    // Stops the test before the empty result of a failed parse is dereferenced.
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " / " << c.target;
  }
  // The loosest level among all directives, here info over warn; when every directive is off there
  // is none, since no event can pass.
  EXPECT_EQ(TargetFilter::parse("warn,tarn2::logging=info")->most_verbose(), Level::Info);
  EXPECT_EQ(TargetFilter::parse("off")->most_verbose(), std::nullopt);
  // One malformed part rejects the whole text: an unknown level, a missing level or a missing
  // target.
  for (std::string_view bad : {"loud", "tarn2=", "=info", "tarn2::logging=verbose"}) {
    EXPECT_FALSE(TargetFilter::parse(bad)) << bad;
  }
}

TEST(LogLineLayout, UtcTimeLevelTargetMessageAndFields) {
  const auto time = time_point_cast<system_clock::duration>(kMarch9);
  const LineStyle file{.with_target = true, .colour = false};
  const LineStyle console{.with_target = false, .colour = false};
  const LineStyle coloured{.with_target = false, .colour = true};
  struct Case {
    Level level;
    LineStyle style;
    std::string_view line;
  };
  // The level is right-aligned to five columns, so INFO and WARN get a second space before them.
  // With colour, the padding lies inside the escape sequences, and only the level is coloured.
  const Case cases[] = {
      {Level::Info, file, "2026-03-09T14:25:01.007Z  INFO tarn2::logging: message key=value\n"},
      {Level::Info, console, "2026-03-09T14:25:01.007Z  INFO message key=value\n"},
      {Level::Warn, file, "2026-03-09T14:25:01.007Z  WARN tarn2::logging: message key=value\n"},
      {Level::Error, file, "2026-03-09T14:25:01.007Z ERROR tarn2::logging: message key=value\n"},
      {Level::Debug, console, "2026-03-09T14:25:01.007Z DEBUG message key=value\n"},
      {Level::Trace, console, "2026-03-09T14:25:01.007Z TRACE message key=value\n"},
      {Level::Warn, coloured, "2026-03-09T14:25:01.007Z \x1b[33m WARN\x1b[0m message key=value\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_line(time, c.level, "tarn2::logging", "message key=value", c.style), c.line);
  }
}

TEST(LogLineLayout, FieldsFollowTheMessageAsNameValuePairs) {
  // Named objects keep the text and the path alive for as long as the fields are used.
  const std::string owned = "owned text";
  const fs::path path("/music/a b.flac");
  // One field for each kind of value. The size is the largest 64-bit unsigned number, which would
  // print as -1 if it passed through a signed type.
  const Field fields[] = {{"code", "rustError.panic"},
                          {"count", 42},
                          {"delta", -3},
                          {"size", std::uint64_t{18446744073709551615u}},
                          {"ratio", 0.25},
                          {"ok", true},
                          {"text", owned},
                          {"path", path}};
  fmt::memory_buffer out;
  append_payload(out, "メッセージ", fields);
  EXPECT_EQ(fmt::to_string(out),
            "メッセージ code=rustError.panic count=42 delta=-3 size=18446744073709551615 ratio=0.25 ok=true "
            "text=owned text path=/music/a b.flac");

  // An empty message leaves no space in front of the first field.
  fmt::memory_buffer bare;
  append_payload(bare, "", std::span<const Field>(fields, 2));
  EXPECT_EQ(fmt::to_string(bare), "code=rustError.panic count=42");
}

TEST(LogConsoleColour, NoColorTurnsColourOffOnlyWhenNonEmptyText) {
  // A null pointer stands for an unset variable. Only whether the text is valid and non-empty
  // counts, not what it says, so "ja" turns colour off just as "1" does.
  EXPECT_TRUE(console_colour_enabled(nullptr));
  EXPECT_TRUE(console_colour_enabled(""));
  EXPECT_TRUE(console_colour_enabled("\xff\xfe"));  // not valid text
  EXPECT_FALSE(console_colour_enabled("1"));
  EXPECT_FALSE(console_colour_enabled("ja"));
}

// ---- installed outputs ----

class InstalledLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::tmpfile();
    // Neither data nor logs exists yet, so installing has to create both levels.
    ASSERT_TRUE(init_logging_with_console(log_dir(), console_));
  }
  void TearDown() override {
    // Logging must let go of the console before the stream is closed, or a late event would write
    // to a closed FILE.
    reset_logging_for_tests();
    std::fclose(console_);
  }
  fs::path log_dir() const { return dir_.path() / "data" / "logs"; }
  std::string console() { return read_stream(console_); }
  std::string file() { return read_file(log_dir() / "current.log"); }

  // Members are built before SetUp runs, so the variable is in place when logging is installed and
  // the console text can be compared without escape sequences.
  ScopedEnv no_color_{"NO_COLOR", "1"};
  TempDir dir_;
  std::FILE* console_ = nullptr;
};

TEST_F(InstalledLogTest, FiltersRouteEventsToTheirOutputs) {
  struct Case {
    Level level;
    std::string_view target;
    std::string_view message;
    bool console;
    bool file;
  };
  // The console takes info and above from each target tried here; the file takes warn and above,
  // but info already from tarn2::logging. Debug reaches neither.
  const Case cases[] = {
      {Level::Info, "tarn2::commands::playback", "playback info", true, false},
      {Level::Warn, "tarn2::commands::playback", "playback warn", true, true},
      {Level::Error, "tarn2::database", "database error", true, true},
      {Level::Info, "tarn2::logging", "banner info", true, true},
      {Level::Debug, "tarn2::logging", "banner debug", false, false},
  };
  // The messages all differ, so the outputs can be read once after the last event and searched for
  // each text.
  for (const Case& c : cases) log(c.level, c.target, c.message);
  const std::string console_text = console();
  const std::string file_text = file();
  for (const Case& c : cases) {
    EXPECT_EQ(console_text.find(c.message) != std::string::npos, c.console) << c.message;
    EXPECT_EQ(file_text.find(c.message) != std::string::npos, c.file) << c.message;
  }
  EXPECT_FALSE(may_log(Level::Debug));
}

TEST_F(InstalledLogTest, LinesCarryTheCurrentUtcTime) {
  // The stamp is cut to milliseconds, so the lower bound must be too: an event at 7.5 ms is
  // written as .007 and would otherwise seem to precede a start at 7.2 ms.
  const auto before = floor<milliseconds>(system_clock::now());
  info(kLoggingTarget, "セッション開始", {{"session_id", "abc"}});
  const auto after = system_clock::now();

  const std::regex file_line(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z  INFO tarn2::logging: )"
                             "セッション開始 session_id=abc\n");
  std::smatch m;
  // The match results point into this string, so it must stay alive while the groups are read.
  const std::string text = file();
  ASSERT_TRUE(std::regex_match(text, m, file_line)) << text;
  const auto stamped = sys_days{year{std::stoi(m[1])} / std::stoi(m[2]) / std::stoi(m[3])} + hours{std::stoi(m[4])} +
                       minutes{std::stoi(m[5])} + seconds{std::stoi(m[6])} + milliseconds{std::stoi(m[7])};
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
  // The first 25 characters are the 24 of the time stamp and one space. Both outputs must carry
  // the same stamp, so the time is taken once per event.
  EXPECT_EQ(console(), text.substr(0, 25) + " INFO セッション開始 session_id=abc\n");
}

TEST_F(InstalledLogTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread fills its lines with a letter of its own, so a piece of another thread's line
      // shows up as a foreign letter.
      const std::string filler(300, static_cast<char>('a' + t));
      for (int i = 0; i < kEvents; ++i) warn("tarn2::test", filler, {{"thread", t}, {"i", i}});
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The back-reference demands 299 more copies of the first letter, 300 in all, so a line mixed
  // from two threads cannot match.
  const std::regex line(R"(\S+Z  WARN tarn2::test: ([a-d])\1{299} thread=\d i=\d+)");
  std::istringstream text(file());
  int count = 0;
  for (std::string l; std::getline(text, l); ++count) ASSERT_TRUE(std::regex_match(l, line)) << l;
  // 4 threads with 200 events each must leave 800 lines: none lost, none split.
  EXPECT_EQ(count, kThreads * kEvents);
}

TEST_F(InstalledLogTest, LogFileAndDirectoryAreOwnerOnly) {
  struct stat st {};
  // The mask 0777 removes the file type bits, leaving the permissions to compare.
  ASSERT_EQ(::stat((log_dir() / "current.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstalledLogTest, SecondInitInstallsNothingAndResetSilencesEvents) {
  // A second installation that rotated again would rename the live log, and one that added outputs
  // would write each event twice.
  EXPECT_FALSE(init_logging_with_console(log_dir(), console_));
  warn("tarn2::test", "once");
  // The live log stays where it is and each event is written once.
  EXPECT_EQ(names_in(log_dir()), std::set<std::string>{"current.log"});
  const std::string text = file();
  EXPECT_NE(text.find("once"), std::string::npos);
  // The first and the last occurrence coincide only when there is exactly one.
  EXPECT_EQ(text.find("once"), text.rfind("once"));

  // TearDown resets once more after this, so a reset with nothing installed must be harmless.
  reset_logging_for_tests();
  EXPECT_FALSE(may_log(Level::Error));
  error("tarn2::test", "after reset");
  EXPECT_EQ(console().find("after reset"), std::string::npos);
}

TEST_F(InstalledLogTest, SpdlogDefaultLoggerReachesTheOutputs) {
  // An event sent through spdlog itself gets the target tarn2 and passes the same filters, here as
  // a warning that the file accepts.
  spdlog::warn("from a library {}", 7);
  EXPECT_NE(file().find(" WARN tarn2: from a library 7\n"), std::string::npos) << file();
}

TEST_F(InstalledLogTest, PanicWithoutTextPayloadIsLoggedAsUnknown) {
  // An int carries no text, so the fixed unknown message is used; an empty location is likewise
  // written as unknown.
  report_panic(panic_message(std::make_exception_ptr(42)), "");
  EXPECT_NE(file().find(" ERROR tarn2::logging: PANIC: 不明なpanic error_code=rustError.panic location=不明\n"),
            std::string::npos)
      << file();
  report_panic("boom", "src/audio_engine/engine.cpp:10:5");
  EXPECT_NE(console().find("ERROR PANIC: boom error_code=rustError.panic location=src/audio_engine/engine.cpp:10:5\n"),
            std::string::npos)
      << console();
}

// ---- start-up paths ----

TEST(LogInit, FallbackLogOfAnEarlierRunIsRotatedAtNextStart) {
  TempDir dir;
  // A numbered current log counts as current, so the next start moves it by its modification time
  // just like current.log.
  write_file(dir.path() / "current_3.log", "fallback run\n");
  set_mtime(dir.path() / "current_3.log", kMarch9);
  std::FILE* console = std::tmpfile();

  EXPECT_TRUE(init_logging_with_console(dir.path(), console));
  reset_logging_for_tests();
  std::fclose(console);

  // Installing also opens a new current.log beside the rotated file.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{std::string(kMarch9Name), "current.log"}));
  EXPECT_EQ(read_file(dir.path() / kMarch9Name), "fallback run\n");
}

TEST(LogInit, UncreatableDirectoryLeavesLoggingOff) {
  TempDir dir;
  // A regular file in the place of a parent directory makes creating the log directory fail,
  // whatever the user's rights.
  write_file(dir.path() / "data", "a file where the data directory should be");
  EXPECT_FALSE(init_logging(dir.path() / "data" / "logs"));
  EXPECT_FALSE(may_log(Level::Error));
}

TEST(LogInit, NoColorEmptyKeepsColourAndOneTurnsItOff) {
  for (const auto& [value, coloured] : {std::pair{"", true}, std::pair{"1", false}}) {
    // Created anew in each round, so the earlier value is back before the next one is set.
    ScopedEnv env("NO_COLOR", value);
    TempDir dir;
    std::FILE* console = std::tmpfile();
    ASSERT_TRUE(init_logging_with_console(dir.path(), console));
    info("tarn2::test", "hello");
    reset_logging_for_tests();
    const std::string text = read_stream(console);
    std::fclose(console);
    EXPECT_NE(text.find("hello"), std::string::npos);
    EXPECT_EQ(text.find("\x1b[") != std::string::npos, coloured) << "NO_COLOR=" << value;
  }
}

TEST(LogPanicMessage, TextOfTheCaughtException) {
  // Exceptions give their what() text; thrown strings and character pointers are taken as they
  // are. Other types and a null pointer yield the unknown message.
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(panic_message(std::make_exception_ptr("borrowed")), "borrowed");
  EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "不明なpanic");
  EXPECT_EQ(panic_message(nullptr), "不明なpanic");
}

TEST(LogPanicHookDeathTest, UncaughtExceptionInAThreadIsLoggedBeforeTheDefaultHandler) {
  TempDir dir;
  // The statement runs in a child process, so its environment and installed logging do not touch
  // this one. The pattern also fixes the order: the logged line comes before the runtime's own
  // terminate message.
  EXPECT_DEATH(
      {
        ::setenv("NO_COLOR", "1", 1);
        init_logging(dir.path());
        std::thread([] { throw std::runtime_error("boom in worker"); }).join();
      },
      "ERROR PANIC: boom in worker error_code=rustError.panic location=不明.*terminate called after throwing");
  // The child ends by abort, which runs no destructors, so its directory and log are still there
  // for the parent to read.
  EXPECT_NE(read_file(dir.path() / "current.log")
                .find(" ERROR tarn2::logging: PANIC: boom in worker error_code=rustError.panic location=不明\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn2::logging
