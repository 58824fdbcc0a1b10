// The seven settings commands through the dispatcher, on a settings state in a
// scratch data directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "config/settings_json.h"
#include "config_test_support.h"
#include "support/temporary_files.h"
#include "test_dispatch.h"

namespace {

using namespace tarn2::config;
using namespace tarn2::config::testing;
using tarn2::testing::invoke;

// Runs settings commands by name with JSON text and compares the whole answer, or in the
// size-limit test its leading part, with the expected text. Each test starts from a settings state
// opened in its own scratch directory. The same settings can be seen in three ways: through the
// commands, through the state object and in the stored file. Tests write through one of them and
// check the others, so an answer, the tree in memory and the bytes on disk must agree. Refusals
// are checked the same way, by showing that file and tree stay as they were.
const std::string kPoisoned =
    R"({"code":"rustError.config.lock","detail":"poisoned lock: another task failed inside"})";

// The test keeps its own pointer to the state it hands to the context, so a tree saved directly
// through state_ is the one the commands then work on.
class ConfigCommands : public ::testing::Test {
 protected:
  ConfigCommands() : ctx_(1, 1) {}

  // A failed open ends the setup before the result is dereferenced, and the test framework then
  // skips the test body.
  void SetUp() override {
    auto state = ConfigState::open_in(dir_.path());
    ASSERT_TRUE(state) << state.error();
    state_ = *state;
    ctx_.manage(state_);
  }

  // The answer text, prefixed "ok: " or "err: ".
  std::string call(const std::string& name, const std::string& args = "{}") {
    // Exactly one reply is required, so a handler that answers twice or not at all fails here even
    // when the text is right. EXPECT is used because the fatal ASSERT forms cannot stand in a
    // function that returns a value.
    auto answer = invoke(ctx_, name, args);
    EXPECT_TRUE(answer.handled) << name;
    EXPECT_EQ(answer.replies, 1) << name;
    return (answer.ok ? "ok: " : "err: ") + answer.text;
  }

  static std::string ok(const std::string& text) { return "ok: " + text; }
  // Last written long ago, as a forgotten file would be.
  void age(const std::string& name) const {
    // Both the access and the modification time become one billion seconds after the epoch,
    // decades in the past.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir_.path() / name).c_str(), times, 0);
  }
  static std::string err(const std::string& text) { return "err: " + text; }

  // Declared first, so it is constructed before the context and the state and destroyed after
  // them.
  ScratchDir dir_;
  tarn2::commands::AppContext ctx_;
  std::shared_ptr<ConfigState> state_;
};

TEST_F(ConfigCommands, FreshStartAnswersTheDefaults) {
  EXPECT_EQ(call("get_config"), ok(write_app_config_compact(AppConfig::defaults())));
  EXPECT_EQ(call("is_fresh_install"), ok("true"));
  EXPECT_EQ(call("get_debug_config"), ok("null"));
  // Opening the state and reading from it create no file; the defaults exist only in memory until
  // something is saved.
  EXPECT_FALSE(std::filesystem::exists(dir_.config()));
}

TEST_F(ConfigCommands, SetConfigStoresTheWholeTree) {
  AppConfig changed = AppConfig::defaults();
  changed.general.theme = "dark";
  changed.playback.device_id = "PulseAudio:sink";
  changed.shortcuts.custom_bindings["play"] = {{"Space", false, true, false}};
  support::Json arg = write_app_config_to_value(changed);
  arg["playback"]["playbackSpeed"] = 1.5;  // the page's own member: not stored
  const std::string args = R"({"config":)" + support::to_compact(arg) + "}";

  EXPECT_EQ(call("set_config", args), ok("null"));
  EXPECT_EQ(call("get_config"), ok(write_app_config_compact(changed)));
  // The file holds the indented form while get_config answers the compact one. Both are compared
  // with the tree that lacks playbackSpeed, which proves that the extra member was dropped.
  EXPECT_EQ(read_file(dir_.config()), write_app_config_pretty(changed));
  // The file exists by now, so this answer does not simply follow from whether a settings file is
  // there.
  EXPECT_EQ(call("is_fresh_install"), ok("true"));  // still the first run
}

TEST_F(ConfigCommands, SetConfigRefusesWithoutStoring) {
  support::Json tree = write_app_config_to_value(AppConfig::defaults());
  tree.erase("ui");
  EXPECT_EQ(call("set_config", R"({"config":)" + support::to_compact(tree) + "}"),
            err("invalid args `config` for command `set_config`: missing field `ui`"));
  // A missing argument and an explicit null are told apart: the first is reported as a missing
  // key, the second as a value of the wrong type.
  EXPECT_EQ(call("set_config", "{}"),
            err("invalid args `config` for command `set_config`: command set_config missing required key config"));
  EXPECT_EQ(call("set_config", R"({"config":null})"),
            err("invalid args `config` for command `set_config`: invalid type: null, expected struct AppConfig"));

  // A layout newer than this build would stop the next start: refused now.
  tree = write_app_config_to_value(AppConfig::defaults());
  // The tree is well formed, so it gets through argument reading and is refused by the version
  // check. That is why the answer lacks the "invalid args" prefix of the cases above.
  tree["schemaVersion"] = 5;
  EXPECT_EQ(call("set_config", R"({"config":)" + support::to_compact(tree) + "}"),
            err("未知のスキーマバージョン: 5（現在のバージョン: 4）"));
  EXPECT_FALSE(std::filesystem::exists(dir_.config()));
  EXPECT_EQ(call("get_config"), ok(write_app_config_compact(AppConfig::defaults())));
}

// The page writes members in its own order; when two are wrong, the one named is
// the first in key order, at whatever level each one stands.
TEST_F(ConfigCommands, SetConfigNamesTheFirstFaultInKeyOrder) {
  using Ordered = nlohmann::ordered_json;
  // Each case spoils two members and names the fault that must win. In the first, general and
  // analysis are both 1, and analysis is reported because it sorts before general. In the third,
  // anomalyHighlight.enabled wins over general.theme by the order of their sections.
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(Ordered&);
    const char* fault;
  } cases[] = {
      {"two sections", [](Ordered& t) { t["general"] = 1, t["analysis"] = 1; },
       "invalid type: integer `1`, expected struct AnalysisConfig"},
      {"two fields of one section", [](Ordered& t) { t["playback"]["loop"] = "x", t["playback"]["autoPlay"] = 7; },
       "invalid type: integer `7`, expected a boolean"},
      {"fields of two sections", [](Ordered& t) { t["general"]["theme"] = 5, t["anomalyHighlight"]["enabled"] = "x"; },
       R"(invalid type: string "x", expected a boolean)"},
      {"two map members",
       [](Ordered& t) {
         // Starting from an empty object puts zoom before play in the text, since this JSON type
         // keeps insertion order. The string given for play must still be the fault reported, not
         // the number given for zoom.
         t["shortcuts"]["customBindings"] = Ordered::object();
         t["shortcuts"]["customBindings"]["zoom"] = 1;
         t["shortcuts"]["customBindings"]["play"] = "x";
       },
       R"(invalid type: string "x", expected a sequence)"},
  };
  for (const auto& c : cases) {
    // Every case begins with a fresh default tree, so damage from one case cannot decide the next.
    Ordered tree = Ordered::parse(write_app_config_compact(AppConfig::defaults()));
    c.spoil(tree);
    EXPECT_EQ(call("set_config", R"({"config":)" + tree.dump() + "}"),
              err(std::string("invalid args `config` for command `set_config`: ") + c.fault))
        << c.what;
  }
  // A section given twice is refused as such, though a value tree would keep the last.
  std::string twice = write_app_config_compact(AppConfig::defaults());
  // The insertion goes just before the closing brace, giving a text that ends in ,"analysis":1}.
  // The value 1 is also of the wrong type, yet the duplicate is what gets reported.
  twice.insert(twice.size() - 1, R"(,"analysis":1)");
  EXPECT_EQ(call("set_config", R"({"config":)" + twice + "}"),
            err("invalid args `config` for command `set_config`: duplicate field `analysis`"));
  // Covers all the refusals above at once: a single stored tree would have left a file.
  EXPECT_FALSE(std::filesystem::exists(dir_.config()));
}

// Beside the settings may lie files of the user's named like a temporary of an
// editor or a backup; a save removes only a temporary of ours a killed save left.
TEST_F(ConfigCommands, SavingRemovesOnlyOurOwnAbandonedTemporaries) {
  std::vector<std::string> stay = {".config.json.backup", ".config.json.Notes1", ".config.json.abc123",
                                   ".config.json.bak", "config.json.abc123"};
  // The name comes from the program's own generator, so the test follows that naming scheme
  // without spelling it out.
  const std::string abandoned = support::temporary_name(kConfigFileName);
  for (const auto& name : stay) write_file(dir_.path() / name, "the user's");
  write_file(dir_.path() / abandoned, "{\"half\":");
  // The user's files are made just as old as the abandoned one, so age alone cannot be what spares
  // them; their names must be.
  for (const auto& name : stay) age(name);
  age(abandoned);
  EXPECT_EQ(call("set_config", R"({"config":)" + write_app_config_compact(AppConfig::defaults()) + "}"), ok("null"));
  // The save itself adds the settings file to the directory. The list is then sorted because the
  // comparison goes element by element.
  stay.push_back(kConfigFileName);
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(entries(dir_.path()), stay);
}

TEST_F(ConfigCommands, OversizedSettingsAreRefusedWithoutStoring) {
  // The dark theme makes the stored tree differ from the defaults, so a fall back to defaults
  // would be noticed as well as a partial write.
  AppConfig stored = AppConfig::defaults();
  stored.general.theme = "dark";
  EXPECT_EQ(call("set_config", R"({"config":)" + write_app_config_compact(stored) + "}"), ok("null"));
  const std::string before = read_file(dir_.config());
  AppConfig huge = AppConfig::defaults();
  // Two MiB in one string is 2097152 bytes, twice the limit of 1048576 before the rest of the tree
  // is counted.
  huge.playback.device_id = std::string(2 * 1024 * 1024, 'x');
  const std::string args = R"({"config":)" + write_app_config_compact(huge) + "}";
  const std::string refused = call("set_config", args);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // stops before the byte count, which depends on the rest of the tree.
  EXPECT_EQ(refused.rfind(R"(err: {"code":"rustError.config.serialize","detail":"the settings come to )", 0), 0u)
      << refused;
  EXPECT_NE(refused.find("more than the limit of 1048576 bytes"), std::string::npos);

  // The same oversized value sent as a single section must meet the limit too, since the whole
  // tree is what gets written.
  support::Json playback = write_app_config_to_value(huge)["playback"];
  const std::string section = call("set_config_section",
                                   R"({"section":"playback","value":)" + support::to_compact(playback) + "}");
  // Only the first 200 characters are printed on failure, in case the answer carries the huge
  // value.
  EXPECT_EQ(section.rfind(R"(err: {"code":"rustError.config.serialize")", 0), 0u) << section.substr(0, 200);
  EXPECT_EQ(read_file(dir_.config()), before);
  EXPECT_EQ(call("get_config"), ok(write_app_config_compact(stored)));
}

TEST_F(ConfigCommands, GetConfigSectionAnswersOneSortedMember) {
  // The version counts as a section although its value is a bare number and not an object.
  EXPECT_EQ(call("get_config_section", R"({"section":"schemaVersion"})"), ok("4"));
  EXPECT_EQ(call("get_config_section", R"({"section":"general"})"),
            ok(R"({"externalEditorPath":"","locale":"en","openSessionMode":"newTab","shownPopups":[],)"
               R"("textSize":100,"theme":"auto","validateBeforeAdd":true,"warnOnUnsavedClose":true})"));
  EXPECT_EQ(call("get_config_section", R"({"section":"database"})"), ok(R"({"retentionDays":180})"));
  // Names must match exactly: the underscore spelling used by the C++ member, a capital letter and
  // a trailing space all find nothing. The refusal repeats the name as it was given.
  for (const char* name : {"anomaly_highlight", "General", "", "ui "}) {
    EXPECT_EQ(call("get_config_section", R"({"section":)" + support::json_string(name) + "}"),
              err(R"({"code":"rustError.config.sectionNotFound","detail":)" + support::json_string(name) + "}"))
        << name;
  }
}

TEST_F(ConfigCommands, SetConfigSectionReplacesOneWholeSection) {
  AppConfig before = AppConfig::defaults();
  before.playback.volume = 0.25;
  before.playback.continuous_play = true;
  before.general.locale = "ja";
  ASSERT_TRUE(state_->save(before));

  EXPECT_EQ(call("set_config_section", R"({"section":"playback","value":{"loop":false,"autoPlay":false,"volume":1}})"),
            ok("null"));
  // Volume 0.25 and continuous_play come from the old section and must disappear, while the locale
  // "ja" lies in another section and must survive.
  AppConfig expected = before;
  expected.playback = PlaybackConfig{};  // nothing merged: the left-out members take their absent values
  EXPECT_EQ(state_->get().value(), expected);
  EXPECT_EQ(read_file(dir_.config()), write_app_config_pretty(expected));

  // An old key name inside the new section is read like the current one.
  EXPECT_EQ(
      call("set_config_section", R"({"section":"anomalyHighlight","value":{"enabled":true,"types":{"clip":[true,"a"],)"
                                 R"("distortion":[true,"b"],"abruptEnd":[false,"c"],"silenceStart":[true,"d"],)"
                                 R"("silenceEnd":[true,"e"],"channelMismatch":[true,"f"]}}})"),
      ok("null"));
  // Each pair was given by position, enabled first and then color, and is answered as an object
  // with named members. The pair sent as abruptEnd comes back under nonZeroCross with its false
  // and "c".
  EXPECT_EQ(call("get_config_section", R"({"section":"anomalyHighlight"})"),
            ok(R"({"enabled":true,"types":{"channelMismatch":{"color":"f","enabled":true},)"
               R"("clip":{"color":"a","enabled":true},"distortion":{"color":"b","enabled":true},)"
               R"("nonZeroCross":{"color":"c","enabled":false},"silenceEnd":{"color":"e","enabled":true},)"
               R"("silenceStart":{"color":"d","enabled":true}}})"));
  EXPECT_FALSE(state_->get().value().anomaly_highlight.types.non_zero_cross.enabled);
}

TEST_F(ConfigCommands, SetConfigSectionRefusals) {
  const AppConfig before = state_->get().value();
  EXPECT_EQ(
      call("set_config_section", R"({"section":"analysis","value":null})"),
      err(R"({"code":"rustError.config.deserialize","detail":"invalid type: null, expected struct AnalysisConfig"})"));
  // Here abruptEnd and nonZeroCross both stand in detection. They name the same field, so the
  // second is a duplicate, reported under the current name. The lists given for items and
  // thresholds are not what is refused.
  EXPECT_EQ(
      call(
          "set_config_section",
          R"({"section":"analysis","value":{"items":[true,true,true],"thresholds":[2,-0.2,3,-40,"both",-60,50,99.9,10],)"
          R"("detection":{"clip":true,"distortion":true,"nonZeroCross":true,"abruptEnd":true,"silence":true,)"
          R"("channelMismatch":true}}})"),
      err(R"({"code":"rustError.config.deserialize","detail":"duplicate field `nonZeroCross`"})"));
  // A key repeated inside the value is refused before anything is read or saved.
  EXPECT_EQ(call("set_config_section", R"({"section":"playback","value":{"volume":1,"volume":0.5}})"),
            err("invalid args `value` for command `set_config_section`: duplicate field `volume`"));
  // The version check of set_config also guards this path: 5 is a valid number but above the
  // current 4. The -1 below fails earlier, as it does not fit an unsigned field.
  EXPECT_EQ(call("set_config_section", R"({"section":"schemaVersion","value":5})"),
            err("未知のスキーマバージョン: 5（現在のバージョン: 4）"));
  EXPECT_EQ(call("set_config_section", R"({"section":"schemaVersion","value":-1})"),
            err(R"({"code":"rustError.config.deserialize","detail":"invalid value: integer `-1`, expected u32"})"));
  EXPECT_FALSE(std::filesystem::exists(dir_.config()));
  EXPECT_EQ(state_->get().value(), before);

  // A name that is no section is dropped on reading; the unchanged tree is saved.
  EXPECT_EQ(call("set_config_section", R"({"section":"nope","value":{"x":1}})"), ok("null"));
  // This is the first file the test leaves behind, so a save takes place even when the section
  // name changed nothing.
  EXPECT_EQ(read_file(dir_.config()), write_app_config_pretty(before));
  EXPECT_EQ(call("get_config_section", R"({"section":"nope"})"),
            err(R"({"code":"rustError.config.sectionNotFound","detail":"nope"})"));
}

TEST_F(ConfigCommands, FailedSaveAnswersTheErrorAndKeepsTheSettings) {
  // With the directory gone, writing fails with the system's "no such file" error, which the
  // answer passes on.
  std::filesystem::remove_all(dir_.path());
  EXPECT_EQ(call("set_config_section", R"({"section":"database","value":{"retentionDays":0}})"),
            err(R"j({"code":"rustError.config.fileWrite","detail":"No such file or directory (os error 2)"})j"));
  EXPECT_EQ(call("reset_config"),
            err(R"j({"code":"rustError.config.fileWrite","detail":"No such file or directory (os error 2)"})j"));
  // The refused value was 0 and the answer is still 180, so the tree in memory does not take a
  // change whose write failed.
  EXPECT_EQ(call("get_config_section", R"({"section":"database"})"), ok(R"({"retentionDays":180})"));
}

TEST_F(ConfigCommands, ResetConfigStoresAndAnswersTheDefaults) {
  AppConfig changed = AppConfig::defaults();
  changed.ui.view_style_bar_visible = true;
  changed.recent_files.items = {{"/a.trn2", "a"}};
  ASSERT_TRUE(state_->save(changed));
  const std::string defaults = write_app_config_compact(AppConfig::defaults());
  // Unlike the set commands, which answer null, a reset answers the new tree.
  EXPECT_EQ(call("reset_config"), ok(defaults));
  EXPECT_EQ(call("get_config"), ok(defaults));
  EXPECT_EQ(read_file(dir_.config()), write_app_config_pretty(AppConfig::defaults()));
}

TEST_F(ConfigCommands, PoisonedLockIsAnsweredByEveryCommandThatTouchesTheTree) {
  // Puts the lock into the state left when a task fails while holding it; from here on, commands
  // that need the tree answer the error text defined at the top.
  ConfigStateTestAccess::poison(*state_);
  EXPECT_EQ(call("get_config"), err(kPoisoned));
  EXPECT_EQ(call("get_config_section", R"({"section":"ui"})"), err(kPoisoned));
  // The value 1 is no valid ui section, yet the lock error is answered, so the lock is tried
  // before the value is interpreted.
  EXPECT_EQ(call("set_config_section", R"({"section":"ui","value":1})"), err(kPoisoned));
  EXPECT_EQ(call("set_config", R"({"config":)" + write_app_config_compact(AppConfig::defaults()) + "}"),
            err(kPoisoned));
  EXPECT_EQ(call("reset_config"), err(kPoisoned));
  // These two answer as usual, so they do not depend on the poisoned lock.
  EXPECT_EQ(call("is_fresh_install"), ok("true"));
  EXPECT_EQ(call("get_debug_config"), ok("null"));
  EXPECT_FALSE(std::filesystem::exists(dir_.config()));
}

}  // namespace
