// The command surface: the 81 names and how each runs, argument refusals in
// reading order, and the texts for unknown names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "commands/dispatcher.h"
#include "support/json_write.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using commands::Exec;
using testing::invoke;

// Checks the command table and sends calls through testing::invoke, comparing the replies as exact
// text. A call goes through three stages: its name is looked up, its arguments are read, and the
// command runs either inside the dispatcher's call or as a task. The tests take these stages in
// turn and end with the text of errors from blocking work. Several of them share one context in
// which they register no state, while the test of error forms makes its own.
commands::AppContext& context() {
  // A local static is built on first use and kept until the process ends, so the tests share its
  // worker threads and whatever an earlier call left in it.
  static commands::AppContext ctx(2, 2);
  return ctx;
}

// Adding or removing a command, or moving it between the two ways of running, means changing this
// map and the counts as well. The map is written out by hand so that the table is compared with an
// independent list.
TEST(Dispatcher, KnowsExactlyTheCommandSurface) {
  // name → runs in the dispatcher's call (true) or as a task (false)
  const std::map<std::string, bool> expected = {
      {"close_splashscreen", false},
      {"copy_files_to_clipboard", true},
      {"get_file_metadata", true},
      {"get_license_text", true},
      {"get_log_dir", true},
      {"get_os_locale", true},
      {"get_os_theme", true},
      {"is_ctrl_pressed", true},
      {"is_directory", true},
      {"open_help_window", false},
      {"set_titlebar_color", false},
      {"show_splashscreen", false},
      {"take_pending_open_files", true},
      {"analyze_audio_cached", false},
      {"analyze_audio_file", false},
      {"analyze_audio_loudness", false},
      {"check_cache_batch", false},
      {"clear_db_cache", false},
      {"extract_waveform", false},
      {"get_cache_ids_batch", false},
      {"get_db_schema_version", true},
      {"get_db_stats", true},
      {"get_detection_config_hash", true},
      {"parse_audio_header", false},
      {"verify_and_fetch_batch", false},
      {"cancel_validation_task", true},
      {"check_directory_exists", true},
      {"classify_paths", false},
      {"decode_audio_range", false},
      {"get_document_dir", true},
      {"list_audio_files", false},
      {"list_audio_files_batch", false},
      {"load_trn2_file", false},
      {"load_view_style_file", false},
      {"open_audio_file_dialog", false},
      {"open_audio_files_dialog", false},
      {"open_folder", false},
      {"open_in_external_editor", false},
      {"open_trn2_load_dialog", false},
      {"open_trn2_save_dialog", false},
      {"pick_external_editor", false},
      {"read_file", false},
      {"read_file_range", false},
      {"save_trn2_file", false},
      {"save_view_style_file", false},
      {"show_file_properties", false},
      {"show_in_file_manager", false},
      {"validate_audio_file", false},
      {"validate_audio_files_streaming", false},
      {"get_config", true},
      {"get_config_section", true},
      {"get_debug_config", true},
      {"is_fresh_install", true},
      {"reset_config", true},
      {"set_config", true},
      {"set_config_section", true},
      {"audio_dispose", true},
      {"audio_get_debug_logs", true},
      {"audio_get_state", true},
      {"audio_load", true},
      {"audio_pause", true},
      {"audio_play", true},
      {"audio_resume", true},
      {"audio_seek", true},
      {"audio_set_gain", true},
      {"audio_set_loop", true},
      {"audio_set_playback_speed", true},
      {"audio_set_skip_silence_enabled", true},
      {"audio_set_skip_silence_settings", true},
      {"audio_set_volume", true},
      {"audio_stop", true},
      {"list_audio_devices", true},
      {"set_audio_device", true},
      {"evaluate_filter", true},
      {"evaluate_filter_batch", true},
      {"filter_file_list", true},
      {"filter_matches_search", true},
      {"cancel_export", false},
      {"open_export_folder_dialog", false},
      {"start_export", false},
      {"verify_export", false},
  };
  // A map keeps one entry per key, so a size of 81 shows that no name in the list above was
  // written twice.
  ASSERT_EQ(expected.size(), 81u);
  ASSERT_EQ(commands::command_table().size(), 81u);
  // The loop goes from the table to the list, so a failure prints the name of the command that is
  // unexpected or runs in the wrong way.
  for (const auto& spec : commands::command_table()) {
    auto it = expected.find(std::string(spec.name));
    // This has to be an assertion, because the iterator is dereferenced on the next line.
    ASSERT_NE(it, expected.end()) << spec.name;
    EXPECT_EQ(spec.exec == Exec::InCall, it->second) << spec.name;
  }
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  // Names must match exactly: a capital letter, a trailing space, an empty name and an extra
  // letter all miss. The handled flag separates an unknown name from a known command that refuses
  // its arguments, which is handled but not ok.
  for (const char* name : {"Get_os_locale", "get_os_locale ", "", "get_os_locales"}) {
    EXPECT_FALSE(invoke(context(), name, "{}").handled) << name;
  }
  // The text for an unknown name is built apart from the lookup and repeats the name as it was
  // given, capital included.
  EXPECT_EQ(commands::command_not_found("Get_os_locale"), "Command Get_os_locale not found");
}

// Holds one call and the complete text of its refusal. The whole text is compared, so the
// argument's name, the command's name, the quoting and the reason are all fixed.
struct RefusalCase {
  const char* command;
  const char* args;
  const char* reply;
};

// The first argument that cannot be read decides the reply. For set_config_section with section 1
// and no value, the refusal is about section; with section ui, reading gets past it and reports
// the missing value. Changing the order in which a command reads its arguments therefore changes
// these texts.
TEST(Dispatcher, RefusesArgumentsInReadingOrder) {
  // Integers are checked against the width of their parameter: 4294967296 is one above the largest
  // u32, and 65536 is one above the largest u16. The wording depends on the fault: a whole number
  // out of range is an invalid value, while a fraction, a string, a boolean or null in its place
  // is an invalid type.
  const RefusalCase cases[] = {
      {"is_directory", "{}",
       "invalid args `path` for command `is_directory`: command is_directory missing required key path"},
      {"is_directory", "[\"/tmp\"]",
       "invalid args `path` for command `is_directory`: command is_directory missing required key path"},
      {"is_directory", R"({"path":null})",
       "invalid args `path` for command `is_directory`: invalid type: null, expected a string"},
      {"audio_seek", R"({"fileFrame":-1})",
       "invalid args `fileFrame` for command `audio_seek`: invalid value: integer `-1`, expected u64"},
      {"audio_seek", R"({"fileFrame":1.5})",
       "invalid args `fileFrame` for command `audio_seek`: invalid type: floating point `1.5`, expected u64"},
      {"extract_waveform", R"({"path":"a","channels":4294967296,"targetWidth":1})",
       "invalid args `channels` for command `extract_waveform`: invalid value: integer `4294967296`, expected u32"},
      {"decode_audio_range", R"({"path":"a","offset":0,"length":1,"bitDepth":65536})",
       "invalid args `bitDepth` for command `decode_audio_range`: invalid value: integer `65536`, expected u16"},
      {"audio_set_gain", R"({"gainDb":"3"})",
       "invalid args `gainDb` for command `audio_set_gain`: invalid type: string \"3\", expected f32"},
      {"audio_set_loop", R"({"start":5,"enabled":"yes"})",
       "invalid args `enabled` for command `audio_set_loop`: invalid type: string \"yes\", expected a boolean"},
      {"set_config_section", R"({"section":1})",
       "invalid args `section` for command `set_config_section`: invalid type: integer `1`, expected a string"},
      {"set_config_section", R"({"section":"ui"})",
       "invalid args `value` for command `set_config_section`: command set_config_section missing required key value"},
      {"validate_audio_files_streaming", R"({"paths":[],"batchSize":null})",
       "invalid args `batchSize` for command `validate_audio_files_streaming`: invalid type: null, expected usize"},
      {"validate_audio_files_streaming", R"({"paths":[],"batchSize":-2})",
       "invalid args `batchSize` for command `validate_audio_files_streaming`: invalid value: integer `-2`, expected "
       "usize"},
      {"copy_files_to_clipboard", R"({"paths":"a"})",
       "invalid args `paths` for command `copy_files_to_clipboard`: invalid type: string \"a\", expected a sequence"},
      {"start_export", R"({"request":true})",
       "invalid args `request` for command `start_export`: invalid type: boolean `true`, expected struct "
       "ExportStartRequest"},
      {"clear_db_cache", R"({"olderThanDays":-1})",
       "invalid args `olderThanDays` for command `clear_db_cache`: invalid value: integer `-1`, expected u32"},
      // A key given twice is refused, at the top and inside records alike; a value
      // tree would have kept one of the two without a word.
      {"is_directory", R"({"path":"/","path":"/tmp"})",
       "invalid args `path` for command `is_directory`: duplicate field `path`"},
      {"verify_export", R"({"entries":[{"fileId":"a","fileId":"b","sourcePath":"/s","outputPath":"/o","gainDb":0}]})",
       "invalid args `entries` for command `verify_export`: duplicate field `fileId`"},
      {"evaluate_filter",
       R"({"data":{"name":"a","size":1,"lastModified":0,"hasLoop":false,"hasClip":false,)"
       R"("hasDistortion":false,"hasNonZeroCross":false,"hasSilence":false,"hasChannelMismatch":false,)"
       R"("name":"b"},"preset":{}})",
       "invalid args `data` for command `evaluate_filter`: duplicate field `name`"},
      {"evaluate_filter",
       R"({"data":{"name":"a","size":1,"lastModified":0,"hasLoop":false,"hasClip":false,)"
       R"("hasDistortion":false,"hasNonZeroCross":false,"hasSilence":false,"hasChannelMismatch":false},)"
       R"("preset":{"id":"p","name":"P","conditions":[{"id":"c","field":"lufs","operator":"equal",)"
       R"("value":{"value":1,"type":"number","value":2}}]}})",
       "invalid args `preset` for command `evaluate_filter`: duplicate field `value`"},
      {"evaluate_filter",
       R"({"data":{"name":"a","size":1,"lastModified":0,"hasLoop":false,"hasClip":false,)"
       R"("hasDistortion":false,"hasNonZeroCross":false,"hasSilence":false,"hasChannelMismatch":false},)"
       R"("preset":{"id":"p","name":"P","conditions":[{"id":"c","field":"lufs","operator":"equal",)"
       R"("value":{"type":"number","value":1,"type":"string"}}]}})",
       "invalid args `preset` for command `evaluate_filter`: duplicate field `type`"},
      // Members are read in the order the page wrote them, not in key order.
      {"start_export", R"({"request":{"tasks":7,"conflictPolicy":"skip","maxConcurrent":-1}})",
       "invalid args `request` for command `start_export`: invalid type: integer `7`, expected a sequence"},
      // An array longer than its record: the reason a value tree's reader gives.
      {"check_cache_batch", R"({"files":[["/a",1,2,3]]})",
       "invalid args `files` for command `check_cache_batch`: invalid length 4, expected fewer elements in array"},
  };
  // Arguments given as an array get the same refusal as an empty object, since neither has the
  // key. In nested cases the text names the argument first and the inner fault after it: a
  // repeated fileId is reported under entries. In the start_export case tasks is written first, so
  // its 7 is reported and the -1 for maxConcurrent is not.
  for (const auto& c : cases) {
    auto answer = invoke(context(), c.command, c.args);
    // A refusal is still an answer from a known command, so the call counts as handled.
    ASSERT_TRUE(answer.handled) << c.command;
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, c.reply) << c.command << " " << c.args;
    // The call must be settled exactly once. The table mixes commands that run in the call with
    // commands that run as tasks, so both ways are covered.
    EXPECT_EQ(answer.replies, 1) << c.command;
  }
}

TEST(Dispatcher, ErrorsReachThePageInTheirOwnForm) {
  // A keyed error is the compact JSON payload (with or without its detail); a
  // state that start-up never registered is a plain sentence, unescaped.
  commands::AppContext bare(1, 1);
  // The process id makes it very unlikely that the path exists. The quotes and the space in the
  // file name need json_string to escape them, or the arguments would not be valid JSON.
  const std::string missing = "/nonexistent-" + std::to_string(::getpid()) + "/a \"b\".wav";
  auto code_only = invoke(bare, "open_folder", R"({"path":)" + support::json_string(missing) + "}");
  // This key comes without a detail member, while the read failure below adds the system's text
  // and its error number 2.
  EXPECT_EQ(code_only.text, R"({"code":"rustError.file.dirNotFound"})");
  auto detailed = invoke(bare, "read_file", R"({"path":)" + support::json_string(missing) + "}");
  // The expected text contains a closing bracket followed by a quote, which would end a plain raw
  // string early, hence the j delimiter.
  EXPECT_EQ(detailed.text, R"j({"code":"rustError.file.read","detail":"No such file or directory (os error 2)"})j");
  auto plain = invoke(bare, "get_config", "{}");
  // The match is on the start of the sentence; the type name that follows is left open.
  EXPECT_EQ(plain.text.rfind("state not registered for key `state` on command `get_config`: no state of type ", 0), 0u)
      << plain.text;
  // The three forms differ in text but not in how they arrive: each is a failure and each is sent
  // once.
  for (const auto* answer : {&code_only, &detailed, &plain}) {
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->replies, 1);
  }
}

// Only argument reading is under test. The commands may still fail afterwards, for instance
// because no state is registered, so ok is not checked and the reply just has to be free of the
// refusal wording.
TEST(Dispatcher, AcceptedArgumentsReachTheCommand) {
  // Each of these passes argument reading.
  const std::pair<const char*, const char*> cases[] = {
      {"audio_set_gain", R"({"gainDb":3})"},         // integers are f32
      {"audio_play", "{}"},                          // optional absent
      {"audio_play", R"({"startFileFrame":null})"},  // optional null
      {"audio_load", R"({"path":"a","fileType":"wav","sampleRate":48000,"channels":2,"bitDepth":16,)"
                     R"("encoding":"pcm","totalFileFrames":10,"dataOffset":44,"bigEndian":false})"},
      {"is_directory", R"({"path":"/","extra":[1,2]})"},  // extra keys ignored
      {"validate_audio_files_streaming", R"({"paths":["a"],"batchSize":50,"onProgress":"__CHANNEL__:7"})"},
  };
  // Null is not treated alike everywhere: it is accepted for startFileFrame here, while null for
  // batchSize is refused in the table above, where a number such as 50 passes.
  for (const auto& [name, args] : cases) {
    auto answer = invoke(context(), name, args);
    ASSERT_TRUE(answer.handled);
    EXPECT_EQ(answer.text.find("invalid args"), std::string::npos) << name << " " << args << ": " << answer.text;
  }
}

TEST(Dispatcher, ExceptionInBlockingWorkBecomesAJoinError) {
  // The pool turns an escaped exception into the join error text.
  auto result = context().runtime().run_blocking([]() -> int { throw std::runtime_error("bad \"x\""); });
  // Asserted, so that the error is not read from a result that holds a value.
  ASSERT_FALSE(result);
  // std::runtime_error carries a text, which gives the kind with a message. The int thrown further
  // down has none, and its text ends after the word panicked.
  EXPECT_EQ(result.error().kind, commands::JoinError::Kind::PanickedWithMessage);
  const auto text = result.error().to_string();
  // The task number is taken from the error itself, because earlier tests on the shared context
  // may have used up numbers. The message stands in quotes with its own quotes escaped, so bad "x"
  // gains a backslash before each of the two.
  EXPECT_EQ(text, "task " + std::to_string(result.error().task_id) + " panicked with message \"bad \\\"x\\\"\"");
  // A thrown value need not derive from std::exception. It must be caught all the same, since an
  // exception that leaves a thread's function ends the process.
  auto plain = context().runtime().run_blocking([]() -> int { throw 42; });
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().to_string(), "task " + std::to_string(plain.error().task_id) + " panicked");
}

}  // namespace
}  // namespace tarn2
