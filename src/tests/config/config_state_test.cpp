// "config.json" and the settings state: finding, loading, migrating and saving
// the file, the fresh-install flag, and what survives failed or interrupted saves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "config/leftover_temporaries.h"
#include "config/settings_json.h"
#include "config_test_support.h"
#include "paths.h"
#include "support/temporary_files.h"

namespace {

using namespace tarn2::config;
using namespace tarn2::config::testing;

// A failed open is recorded with ADD_FAILURE, because a fatal ASSERT cannot stand in a function
// that returns a value. The caller then gets nullptr, so a test must check the pointer before
// using it.
std::shared_ptr<ConfigState> open_state(const ScratchDir& dir) {
  auto state = ConfigState::open_in(dir.path());
  if (!state) ADD_FAILURE() << state.error();
  return state ? *state : nullptr;
}

// A stored tree of the given version with a few values the migration touches.
std::string stored_tree(uint32_t version) {
  // The version is set on an otherwise current tree, so what makes the file old is its number plus
  // the old names put in here and below.
  AppConfig c = AppConfig::defaults();
  c.schema_version = version;
  c.analysis.thresholds.non_zero_cross_target = "both";
  // The list holds the old column name twice and once as the start of a longer name. This lets the
  // migration test see that each exact match is renamed, that duplicates are kept, and that
  // "col-abrupt-end-x" is left alone.
  c.ui.column_order = {"col-name", "col-abrupt-end", "col-silence", "col-abrupt-end", "col-abrupt-end-x"};
  c.general.theme = "dark";
  // The replacement below cuts 20 characters, the exact length of the member it searches for. It
  // hits the detection flag, since the threshold keys run on past "nonZeroCross" and the highlight
  // entry of that name holds an object instead of true. If the default flag became false, find
  // would return npos and replace would throw.
  std::string text = write_app_config_pretty(c);
  // An older file may still carry old key names and keys this build does not know.
  text.replace(text.find("\"nonZeroCross\": true"), 20, "\"abruptEnd\": false");
  // Position 1 is just behind the opening brace, so the foreign key becomes the first member and
  // its trailing comma joins it to "schemaVersion".
  text.insert(1, "\n  \"legacyKey\": [1, 2],");
  return text;
}

// The default tree as a file, without its "ui" section.
std::string without_ui() {
  // Going through the value form lets one section be erased by key, which keeps the remaining text
  // valid JSON.
  support::Json value = write_app_config_to_value(AppConfig::defaults());
  value.erase("ui");
  return support::to_pretty(value);
}

// Pretty text ends on its closing brace without a newline, so N newlines mean N + 1 lines.
// StartUpErrors needs that number because a missing root member is reported at the closing brace,
// which is column 1 of the last line.
size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

TEST(ConfigState, MissingFileStartsFromDefaultsWithoutWriting) {
  ScratchDir dir;
  auto state = open_state(dir);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->fresh_install());
  EXPECT_EQ(state->get().value(), AppConfig::defaults());
  // Opening must leave the folder empty: the defaults live in memory until the first save.
  EXPECT_TRUE(entries(dir.path()).empty());

  AppConfig changed = state->get().value();
  changed.general.locale = "ja";
  ASSERT_TRUE(state->save(changed));
  EXPECT_EQ(read_file(dir.config()), write_app_config_pretty(changed));
  // A newly created settings file is readable and writable by its owner alone.
  EXPECT_EQ(file_mode(dir.config()), 0600u);
  EXPECT_EQ(state->get().value(), changed);
  EXPECT_TRUE(state->fresh_install());  // decided once, at start
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});

  auto reopened = open_state(dir);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->fresh_install());
  EXPECT_EQ(reopened->get().value(), changed);
}

TEST(ConfigState, CurrentFileIsTakenAsItStands) {
  ScratchDir dir;
  // Sections may be arrays whose elements fill the fields in order, and a short array leaves later
  // fields at their defaults. With version 4 nothing is migrated, so "col-abrupt-end" stays,
  // although the same name in a version 3 file would be renamed.
  const std::string text = R"j({"schemaVersion": 4, "analysis": {"items": [true, false, true],
      "detection": [true, true, true, true, true], "thresholds": [2, -0.2, 3, -40, "start", -60, 50, 99.9, 10]},
      "playback": [true, false, 0.5, "PulseAudio:sink"], "ui": [true, [], ["col-abrupt-end"], {}, {}, 250],
      "anomalyHighlight": [true, [[true, "a"], [true, "b"], [true, "c"], [true, "d"], [true, "e"], [true, "f"]]],
      "somethingNewer": {"kept": false}})j";
  write_file(dir.config(), text);
  auto state = open_state(dir);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->fresh_install());
  const AppConfig c = state->get().value();
  EXPECT_EQ(c.analysis.thresholds.non_zero_cross_target, "start");
  EXPECT_EQ(c.ui.column_order, std::vector<std::string>{"col-abrupt-end"});
  EXPECT_EQ(c.playback.device_id, "PulseAudio:sink");
  // "gainMode" and "exportSettings" are absent from the text, so both sections come from the
  // defaults.
  EXPECT_EQ(c.gain_mode, GainModeConfig{});
  EXPECT_EQ(c.export_settings, ExportSettingsConfig::defaults());
  EXPECT_EQ(read_file(dir.config()), text);  // not rewritten
}

TEST(ConfigState, OlderFileIsMigratedAndWrittenBack) {
  // One migration covers each version below 4, including 0, and ends in the same tree. A folder
  // per round keeps the rewritten file of one version from being read by the next.
  for (const uint32_t version : {0u, 2u, 3u}) {
    ScratchDir dir;
    write_file(dir.config(), stored_tree(version));
    auto state = open_state(dir);
    ASSERT_TRUE(state) << version;
    const AppConfig c = state->get().value();
    EXPECT_EQ(c.schema_version, 4u);
    EXPECT_EQ(c.analysis.thresholds.non_zero_cross_target, "end");
    EXPECT_EQ(c.ui.column_order, (std::vector<std::string>{"col-name", "col-non-zero-cross", "col-silence",
                                                           "col-non-zero-cross", "col-abrupt-end-x"}));
    EXPECT_FALSE(c.analysis.detection.non_zero_cross);  // read under its old name
    EXPECT_EQ(c.general.theme, "dark");
    const std::string written = read_file(dir.config());
    // The rewritten file must be exactly what the writer makes of the tree in memory, so the next
    // start reads version 4 and finds nothing to migrate.
    EXPECT_EQ(written, write_app_config_pretty(c));
    EXPECT_EQ(written.find("legacyKey"), std::string::npos);
    EXPECT_EQ(written.find("abruptEnd"), std::string::npos);
  }
}

TEST(ConfigState, StoredDefaultsAreNotMigratedAgain) {
  // A fresh install saves the defaults with the user's own choice in them; the
  // next start must not take that file for an old one and overwrite the choice.
  ScratchDir dir;
  {
    // The inner block ends the first state before the folder is opened again, so the second state
    // can learn the choice from the file alone.
    auto state = open_state(dir);
    AppConfig c = state->get().value();
    c.analysis.thresholds.non_zero_cross_target = "start";
    ASSERT_TRUE(state->save(c));
  }
  auto reopened = open_state(dir);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get().value().analysis.thresholds.non_zero_cross_target, "start");
  EXPECT_EQ(reopened->get().value().schema_version, 4u);
}

TEST(ConfigState, StartUpErrors) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // The codes keep two stages apart: fileRead for bytes that are not UTF-8, fileParse for text
  // that does not form a tree. Columns count from 1 to the last character read: in
  // {"schemaVersion": 5} the closing brace is character 20, and in the fractional case 4.0 ends at
  // column 21.
  const Case cases[] = {
      {"empty file", "",
       R"j({"code":"rustError.config.fileParse","detail":"EOF while parsing a value at line 1 column 0"})j"},
      {"newer version, tree incomplete", R"j({"schemaVersion": 5})j",
       R"j({"code":"rustError.config.fileParse","detail":"missing field `analysis` at line 1 column 20"})j"},
      {"not UTF-8", "{\"schemaVersion\": 4, \"x\": \"\xff\"}",
       R"j({"code":"rustError.config.fileRead","detail":"stream did not contain valid UTF-8"})j"},
      {"analysis without items", "{\"schemaVersion\": 4,\n \"analysis\": {}}",
       R"j({"code":"rustError.config.fileParse","detail":"missing field `items` at line 2 column 15"})j"},
      {"no ui", without_ui(),
       R"j({"code":"rustError.config.fileParse","detail":"missing field `ui` at line )j" +
           std::to_string(line_count(without_ui())) + R"j( column 1"})j"},
      {"negative version", R"j({"schemaVersion": -1})j",
       R"j({"code":"rustError.config.fileParse","detail":"invalid value: integer `-1`, expected u32 at line 1 column 20"})j"},
      {"fractional version", R"j({"schemaVersion": 4.0})j",
       R"j({"code":"rustError.config.fileParse","detail":"invalid type: floating point `4.0`, expected u32 at line 1 column 21"})j"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir.config(), c.content);
    auto state = ConfigState::open_in(dir.path());
    ASSERT_FALSE(state) << c.name;
    EXPECT_EQ(state.error(), c.error) << c.name;
    // A refused file must stay byte for byte as it was, so that the user can still repair it.
    EXPECT_EQ(read_file(dir.config()), c.content) << c.name;
  }
  // The version is checked only once the whole tree has been read.
  ScratchDir dir;
  // This tree is complete, so reading succeeds and the version check answers with its own plain
  // message. The short version 5 text in the table fails earlier, on its missing "analysis".
  AppConfig newer;
  newer.schema_version = 5;
  write_file(dir.config(), write_app_config_pretty(newer));
  EXPECT_EQ(ConfigState::open_in(dir.path()).error(), "未知のスキーマバージョン: 5（現在のバージョン: 4）");
  // A folder, a FIFO or a kernel file where the file should be is refused at once,
  // instead of holding the start for ever.
  ScratchDir other;
  std::filesystem::create_directory(other.config());
  EXPECT_EQ(ConfigState::open_in(other.path()).error(),
            R"j({"code":"rustError.config.fileRead","detail":"not a regular file"})j");
  ScratchDir fifo;
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and here
  // none does, so without the refusal this test would hang.
  ASSERT_EQ(::mkfifo(fifo.config().c_str(), 0600), 0);
  EXPECT_EQ(ConfigState::open_in(fifo.path()).error(),
            R"j({"code":"rustError.config.fileRead","detail":"not a regular file"})j");
  ScratchDir kernel;
  // Files under /proc present themselves as regular files of size zero, so the file type seen
  // through the link would not be enough to refuse this one.
  std::filesystem::create_symlink("/proc/self/status", kernel.config());
  EXPECT_EQ(ConfigState::open_in(kernel.path()).error(),
            R"j({"code":"rustError.config.fileRead","detail":"not a regular file"})j");
}

TEST(ConfigState, MigrationThatCannotBeWrittenStopsTheStart) {
  ScratchDir dir;
  const std::string old_text = stored_tree(2);
  write_file(dir.config(), old_text);
  // The result is declared outside the block so that it outlives the size limit. It starts as an
  // error and is replaced by the assignment inside.
  ConfigResult<std::shared_ptr<ConfigState>> state = tl::unexpected(tarn2::commands::AppError::text(""));
  {
    // The migrated tree is longer than 1024 bytes, so its write fails with EFBIG, error 27 on
    // Linux. The block lifts the limit again before the checks run.
    FileSizeLimit full_disk(1024);
    state = ConfigState::open_in(dir.path());
  }
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), R"j({"code":"rustError.config.fileWrite","detail":"File too large (os error 27)"})j");
  // The old text survives a failed rewrite, so the migration can be tried again at a later start.
  EXPECT_EQ(read_file(dir.config()), old_text);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigState, FailedSaveChangesNeitherFileNorMemory) {
  ScratchDir dir;
  auto state = open_state(dir);
  AppConfig first = AppConfig::defaults();
  first.general.theme = "light";
  ASSERT_TRUE(state->save(first));
  const std::string first_text = read_file(dir.config());

  AppConfig second = first;
  second.general.theme = "dark";
  {
    FileSizeLimit full_disk(1024);
    auto saved = state->save(second);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), R"j({"code":"rustError.config.fileWrite","detail":"File too large (os error 27)"})j");
  }
  // Memory takes the new tree only after the file was written; the other order would leave "dark"
  // in memory and "light" on disk.
  EXPECT_EQ(state->get().value(), first);
  EXPECT_EQ(read_file(dir.config()), first_text);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});  // no half-written leftovers

  // The folder itself gone: the same error code with the system's reason.
  ScratchDir gone;
  auto orphan = open_state(gone);
  // The state was opened while the folder existed, so the failure comes from the save and not from
  // the start.
  std::filesystem::remove_all(gone.path());
  auto saved = orphan->save(second);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            R"j({"code":"rustError.config.fileWrite","detail":"No such file or directory (os error 2)"})j");
  EXPECT_EQ(orphan->get().value(), AppConfig::defaults());
}

TEST(ConfigState, SaveInterruptedBeforeTheRenameKeepsTheOldFile) {
  ScratchDir dir;
  auto state = open_state(dir);
  ASSERT_TRUE(state->save(AppConfig::defaults()));
  const std::string old_text = read_file(dir.config());

  std::vector<std::string> seen_before_rename;
  // The hook runs once the temporary file is written and before it is renamed over config.json.
  // Its error is treated like a failed write, so its message becomes the detail of the save error.
  ConfigStateTestAccess::set_before_rename(*state, [&]() -> IoStatus {
    seen_before_rename = entries(dir.path());
    return tl::unexpected(support::IoError::other("interrupted"));
  });
  AppConfig next = AppConfig::defaults();
  next.general.text_size = 150;
  auto saved = state->save(next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), R"j({"code":"rustError.config.fileWrite","detail":"interrupted"})j");
  // The new text was complete in a file of its own while config.json was untouched.
  ASSERT_EQ(seen_before_rename.size(), 2u);
  EXPECT_EQ(read_file(dir.config()), old_text);
  EXPECT_EQ(state->get().value(), AppConfig::defaults());

  // Had the process died there, the leftover temporary file would not disturb the next start.
  write_file(dir.path() / support::temporary_name(kConfigFileName), write_app_config_pretty(next).substr(0, 100));
  // The leftover holds the first 100 characters of a tree, which is not valid JSON. Opening
  // succeeds because config.json alone is read.
  auto reopened = open_state(dir);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get().value(), AppConfig::defaults());
}

// Saves killed half-way leave their temporaries; the next start removes every
// one of ours, however new, and nothing else: the user's files that look alike
// stay, whatever their age.
TEST(ConfigState, TheStartRemovesWhatKilledSavesLeft) {
  ScratchDir dir;
  ASSERT_TRUE(open_state(dir)->save(AppConfig::defaults()));
  for (int round = 0; round < 3; ++round) {
    // A real process is killed because SIGKILL lets no destructor or cleanup run. The child must
    // not return from the test either: its copy of ScratchDir would delete the folder the parent
    // still uses, hence the _exit after the save.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto state = open_state(dir);
      ConfigStateTestAccess::set_before_rename(*state, []() -> IoStatus {
        ::kill(::getpid(), SIGKILL);
        return {};
      });
      (void)state->save(AppConfig::defaults());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that reached _exit would show a normal exit here, which would mean that the hook did
    // not run.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // Each kill left one temporary beside the settings.
  ASSERT_EQ(entries(dir.path()).size(), 1u + 3u);
  for (const auto& name : entries(dir.path())) {
    if (name == "config.json") continue;
    EXPECT_TRUE(support::is_temporary_name(name, "config.json")) << name;
  }
  // The window state file has temporaries of the same form, and the start clears those too. This
  // one is the fourth file in the count below.
  write_file(dir.path() / support::temporary_name(".window-state.json"), "{");
  // Each name misses the pattern in some way, such as a missing leading dot, an extra ending after
  // ".part", or a base file that is not one of those cleaned.
  const std::vector<std::string> others = {".config.json.backup",
                                           ".config.json.Notes1",
                                           ".config.json.abc123",
                                           ".config.json.AbC123",
                                           ".config.json.tarn2-tmp-0123456789ab.part.old",
                                           "config.json.tarn2-tmp-0123456789ab.part",
                                           ".cache.db.tarn2-tmp-0123456789ab.part",
                                           ".window-state.json.tmp",
                                           "cache.db-journal"};
  for (const auto& name : others) {
    write_file(dir.path() / name, "not a leftover of ours");
    // The times lie far in the past, so a cleanup that went by age would wrongly take these files.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir.path() / name).c_str(), times, 0);
  }
  // These names match the pattern fully, but they belong to a folder and a symbolic link, which
  // the cleanup must leave. The two calls have to give different names, or creating the link would
  // fail.
  const std::string folder = support::temporary_name(kConfigFileName);
  const std::string link = support::temporary_name(kConfigFileName);
  std::filesystem::create_directory(dir.path() / folder);
  std::filesystem::create_symlink(dir.config(), dir.path() / link);

  // Three temporaries from the killed saves and one of the window state make 4.
  EXPECT_EQ(remove_leftover_temporaries_at_start(dir.path()), 4u);
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {folder, link, "config.json"});
  // entries() returns sorted names, so the expected list has to be sorted as well.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir.path()), expected);
  EXPECT_TRUE(open_state(dir));
}

TEST(ConfigState, SaveKeepsTheFilePermissions) {
  ScratchDir dir;
  auto state = open_state(dir);
  ASSERT_TRUE(state->save(AppConfig::defaults()));
  EXPECT_EQ(file_mode(dir.config()), 0600u);
  ::chmod(dir.config().c_str(), 0640);
  AppConfig next = AppConfig::defaults();
  next.database.retention_days = 0;
  ASSERT_TRUE(state->save(next));
  // A save replaces the file with a new one, so the mode must be carried over from the old file;
  // otherwise 0640 would fall back to 0600.
  EXPECT_EQ(file_mode(dir.config()), 0640u);
  EXPECT_EQ(read_file(dir.config()), write_app_config_pretty(next));
}

TEST(ConfigState, NewerLayoutIsRefusedOnSave) {
  ScratchDir dir;
  auto state = open_state(dir);
  AppConfig newer = AppConfig::defaults();
  newer.schema_version = 5;
  auto saved = state->save(newer);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "未知のスキーマバージョン: 5（現在のバージョン: 4）");
  // The version is checked before anything is created, so not even a temporary file appears.
  EXPECT_TRUE(entries(dir.path()).empty());
  EXPECT_EQ(state->get().value(), AppConfig::defaults());
  // Older versions are stored as given and migrated at the next start, as before.
  AppConfig older = AppConfig::defaults();
  older.schema_version = 3;
  EXPECT_TRUE(state->save(older));
}

TEST(ConfigState, PoisonedLockRefusesReadsAndSaves) {
  ScratchDir dir;
  auto state = open_state(dir);
  ConfigStateTestAccess::poison(*state);
  const std::string poisoned =
      R"j({"code":"rustError.config.lock","detail":"poisoned lock: another task failed inside"})j";
  EXPECT_EQ(state->get().error(), poisoned);
  EXPECT_EQ(state->save(AppConfig::defaults()).error(), poisoned);
  EXPECT_TRUE(entries(dir.path()).empty());   // nothing written that memory could not follow
  EXPECT_EQ(state->get().error(), poisoned);  // for good
}

TEST(ConfigState, ConcurrentSavesLeaveMemoryMatchingTheFile) {
  ScratchDir dir;
  auto state = open_state(dir);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 25; ++i) {
        AppConfig c = AppConfig::defaults();
        // The sizes are unique across threads, for example 2007 for thread 2 in round 7, so a file
        // and a memory that came from different saves cannot look equal.
        c.general.text_size = t * 1000 + i;
        EXPECT_TRUE(state->save(c));
        EXPECT_TRUE(state->get());
      }
    });
  }
  for (auto& th : threads) th.join();
  // Whichever of the 100 saves came last, its tree must be in both places. That holds only if
  // writing the file and updating memory happen as one step.
  EXPECT_EQ(read_file(dir.config()), write_app_config_pretty(state->get().value()));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigState, CreateFindsAndMakesThePrivateDataDirectory) {
  ScratchDir root;
  // Neither "xdg" nor "share" exists yet, so create() has to make the parents along with its own
  // folder.
  const auto data_home = root.path() / "xdg" / "share";
  {
    EnvOverride xdg("XDG_DATA_HOME", data_home.c_str());
    auto state = ConfigState::create();
    ASSERT_TRUE(state) << state.error();
    const auto dir = data_home / "com.queldar.tarn2";
    EXPECT_EQ((*state)->config_path(), dir / "config.json");
    EXPECT_EQ(file_mode(dir), 0700u);
    EXPECT_TRUE((*state)->fresh_install());
  }
  {
    EnvOverride xdg("XDG_DATA_HOME", nullptr);
    EnvOverride home("HOME", root.path().c_str());
    auto state = ConfigState::create();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)->config_path(), root.path() / ".local" / "share" / "com.queldar.tarn2" / "config.json");
  }
  {
    // Without HOME the account's own home directory is used (not created here).
    EnvOverride xdg("XDG_DATA_HOME", nullptr);
    EnvOverride home("HOME", nullptr);
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    // app_data_dir() is asked directly, because create() would make a folder in the real home of
    // whoever runs the tests.
    EXPECT_EQ(tarn2::app_data_dir(), std::filesystem::path(account->pw_dir) / ".local" / "share" / "com.queldar.tarn2");
  }
  {
    // A plain file where the data directory belongs.
    write_file(root.path() / "blocked", "");
    // A folder cannot be made below a plain file, so creating the data directory fails.
    EnvOverride xdg("XDG_DATA_HOME", (root.path() / "blocked").c_str());
    auto state = ConfigState::create();
    ASSERT_FALSE(state);
    // rfind with position 0 tests for a prefix; the system's own wording after it is left open.
    EXPECT_EQ(state.error().render().rfind(R"j({"code":"rustError.config.dirCreate","detail":")j", 0), 0u)
        << state.error();
  }
}

}  // namespace
