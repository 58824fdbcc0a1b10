// What each dialog command asks of the shell and how it answers: filters, titles,
// presets, cancelling, failing shells, and the Documents folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/file_dialogs.h"
#include "intake/intake_support.h"
#include "platform/file_dialog.h"
#include "platform/user_dirs.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using platform::DialogKind;
using testing::TempDir;

// A context wired to a shell that records each dialog request and plays back prepared answers. The
// context holds a plain pointer to the shell, and the shell member is destroyed before ctx, so the
// destructor detaches it first.
struct DialogContext {
  commands::AppContext ctx{2, 2};
  testing::RecordingShell shell;
  DialogContext() { ctx.set_shell(&shell); }
  ~DialogContext() { ctx.set_shell(nullptr); }
  testing::Answer call(const std::string& name, const std::string& args = "{}") {
    return testing::invoke(ctx, name, args);
  }
};

// Quotes a path as JSON, so that it can be pasted into an argument text.
std::string jq(const std::string& s) { return support::json_string(s); }

TEST(DialogCommands, AskForTheirFixedDialogs) {
  DialogContext d;
  int parent_marker = 0;
  // Only the address matters: the test checks that this handle reaches each dialog as its parent.
  // It is never read through.
  d.shell.main_handle = &parent_marker;
  struct Case {
    std::string command;
    DialogKind kind;
    std::string title;
    std::string first_filter;
  };
  // One row per command with its fixed dialog. An empty first filter means the dialog has none, as
  // for picking a folder.
  const Case cases[] = {
      {"open_audio_files_dialog", DialogKind::OpenFiles, "オーディオファイルを追加", "オーディオファイル"},
      {"open_audio_file_dialog", DialogKind::OpenFile, "リファレンスファイルを選択", "オーディオファイル"},
      {"open_trn2_save_dialog", DialogKind::SaveFile, "リストを保存", "Tarn 2 リスト"},
      {"open_trn2_load_dialog", DialogKind::OpenFile, "リストを読み込み", "Tarn 2 リスト"},
      {"pick_external_editor", DialogKind::OpenFile, "外部エディタを選択", "アプリケーション"},
      {"open_export_folder_dialog", DialogKind::PickFolder, "エクスポート先フォルダを選択", ""},
  };
  for (const auto& c : cases) {
    // No answer is prepared, so the dialog counts as cancelled.
    const auto cancelled = d.call(c.command);
    ASSERT_TRUE(cancelled.ok) << c.command << cancelled.text;
    // Cancelling is a success with nothing chosen: an empty list where several files can be
    // picked, null elsewhere.
    EXPECT_EQ(cancelled.text, c.command == "open_audio_files_dialog" ? "[]" : "null") << c.command;
    // A reference into the recorded list, so it must not be used after another dialog call, which
    // may move the entries.
    const auto& request = d.shell.dialogs.back();
    EXPECT_EQ(request.kind, c.kind) << c.command;
    EXPECT_EQ(request.title, c.title) << c.command;
    EXPECT_EQ(request.parent, &parent_marker) << c.command;
    // Called without arguments, a dialog gets no suggested name and no starting folder.
    EXPECT_FALSE(request.file_name) << c.command;
    EXPECT_FALSE(request.folder) << c.command;
    if (c.first_filter.empty()) {
      EXPECT_TRUE(request.filters.empty());
    } else {
      ASSERT_FALSE(request.filters.empty());
      EXPECT_EQ(request.filters.front().name, c.first_filter) << c.command;
      // The filter for all files comes last, after the specific ones.
      EXPECT_EQ(request.filters.back().name, "すべてのファイル") << c.command;
      EXPECT_EQ(request.filters.back().extensions, std::vector<std::string>{"*"});
    }
  }
}

TEST(DialogCommands, BothAudioDialogsOfferTheSameEightFilters) {
  const auto filters = commands::audio_filters();
  ASSERT_EQ(filters.size(), 8u);
  EXPECT_EQ(filters[0].extensions,
            (std::vector<std::string>{"wav", "aiff", "aif", "flac", "mp3", "m4a", "aac", "ogg"}));
  // These two extensions must not be offered by any of the filters, not just the first.
  for (const auto& f : filters) {
    for (const auto& e : f.extensions) EXPECT_TRUE(e != "aifc" && e != "opus") << f.name;
  }
  // Each letter becomes a set of both cases while digits stay as they are, so "m4a" also finds
  // M4A. A bracket is wrapped in a set of its own to be taken literally. The lone star stays a
  // star without "*." in front, so that names without a dot are shown as well.
  const std::pair<const char*, const char*> patterns[] = {{"wav", "*.[wW][aA][vV]"},
                                                          {"m4a", "*.[mM]4[aA]"},
                                                          {"trn2", "*.[tT][rR][nN]2"},
                                                          {"*", "*"},
                                                          {"a[b", "*.[aA][[][bB]"}};
  for (const auto& [ext, pattern] : patterns) EXPECT_EQ(platform::case_folded_pattern(ext), pattern);
}

TEST(DialogCommands, PresetsFollowTheirArguments) {
  TempDir dir;
  std::filesystem::create_directories(dir / "apps");
  DialogContext d;
  // The extension is added without looking at the name, so "a.trn2" gets a second one and an empty
  // name becomes ".trn2". Null and an absent argument both mean no suggestion.
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {R"({"defaultName":"Take list"})", "Take list.trn2"},
      {R"({"defaultName":""})", ".trn2"},
      {R"({"defaultName":"a.trn2"})", "a.trn2.trn2"},
      {R"({"defaultName":null})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& [args, expected] : names) {
    ASSERT_TRUE(d.call("open_trn2_save_dialog", args).ok);
    EXPECT_EQ(d.shell.dialogs.back().file_name, expected) << args;
  }
  // A value of the wrong type is refused, not treated as absent.
  EXPECT_FALSE(d.call("open_trn2_save_dialog", R"({"defaultName":5})").ok);

  // The dialog opens in the folder that holds the given editor. Only that folder has to exist:
  // editor.desktop is never created here. A missing folder, the root and a bare name all give no
  // starting folder, and the dialog still opens.
  const std::pair<std::string, std::optional<std::string>> editors[] = {
      {dir / "apps/editor.desktop", dir / "apps"},
      {dir / "gone/editor", std::nullopt},
      {"/", std::nullopt},
      {"editor", std::nullopt},
  };
  for (const auto& [path, expected] : editors) {
    ASSERT_TRUE(d.call("pick_external_editor", R"({"defaultPath":)" + jq(path) + "}").ok);
    EXPECT_EQ(d.shell.dialogs.back().folder, expected) << path;
  }
  // For the export folder the path itself is the starting folder, not its parent, and it must
  // exist.
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {dir / "apps", dir / "apps"}, {dir / "none", std::nullopt}, {"", std::nullopt}}) {
    ASSERT_TRUE(d.call("open_export_folder_dialog", R"({"defaultPath":)" + jq(path) + "}").ok);
    EXPECT_EQ(d.shell.dialogs.back().folder, expected) << path;
  }
}

TEST(DialogCommands, ChosenPathsComeBackAsText) {
  DialogContext d;
  // Each queued entry answers one dialog. This name has an accented letter and quotes, which must
  // come back as UTF-8 and escaped quotes.
  d.shell.answers.push_back(std::vector<std::string>{"/m/b.wav", "/m/caf\xc3\xa9 \"1\".wav", "/m/a.wav"});
  // In the panel's order.
  EXPECT_EQ(d.call("open_audio_files_dialog").text, "[\"/m/b.wav\",\"/m/caf\xc3\xa9 \\\"1\\\".wav\",\"/m/a.wav\"]");
  // A name that is not UTF-8 would reach the page as another name: the choice is
  // refused, naming it with U+FFFD for the bytes that are not text.
  d.shell.answers.push_back(std::vector<std::string>{"/m/b.wav", "/m/caf\xe9 \"1\".wav"});
  // One bad name refuses the whole selection, although the first path is valid.
  const auto refused = d.call("open_audio_files_dialog");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.text,
      "{\"code\":\"rustError.file.open\",\"detail\":\"name is not valid UTF-8: /m/caf\xEF\xBF\xBD \\\"1\\\".wav\"}");
  // The folder dialog applies the same rule to its single path.
  d.shell.answers.push_back(std::vector<std::string>{"/x/caf\xe9"});
  EXPECT_FALSE(d.call("open_export_folder_dialog").ok);
  d.shell.answers.push_back(std::vector<std::string>{"/x/Ünïcödé folder"});
  EXPECT_EQ(d.call("open_export_folder_dialog").text, "\"/x/Ünïcödé folder\"");

  d.shell.dialogs_fail = true;
  const auto failed = d.call("open_audio_files_dialog");
  EXPECT_FALSE(failed.ok);
  // Only the start of the detail is fixed by this test; the rest may vary.
  EXPECT_NE(failed.text.find(R"({"code":"rustError.dialog.thread","detail":"task )"), std::string::npos) << failed.text;
}

TEST(DialogCommands, WithoutAShellTheDialogFailsAsAThreadError) {
  // This context is never given a shell. The command must answer with the same error code as a
  // failing shell rather than reach through a missing one.
  commands::AppContext ctx(1, 1);
  const auto failed = testing::invoke(ctx, "open_trn2_load_dialog", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text.find("rustError.dialog.thread"), std::string::npos);
}

TEST(DocumentsFolder, ComesFromTheUserDirsOrTheHomeFolder) {
  TempDir dir;
  // The environment is a map passed in through lookup, so the test does not depend on the
  // variables of the machine. The lambda holds it by reference, and later changes to env take
  // effect in the next call.
  std::map<std::string, std::string> env = {{"HOME", dir.path()}};
  auto lookup = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(platform::documents_dir(lookup), dir / "Documents");  // not created, not checked

  std::filesystem::create_directories(dir / ".config");
  // With no XDG_CONFIG_HOME set, the settings are read from .config in the home folder. The $HOME
  // in the value is replaced by the home path, and the lines for other folders are passed over.
  testing::write_bytes(dir / ".config/user-dirs.dirs",
                       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(platform::documents_dir(lookup), dir / "Dokumente");

  std::filesystem::create_directories(dir / "cfg");
  testing::write_bytes(dir / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // Once set, this folder wins over .config, whose file still exists and names Dokumente. An
  // absolute path is taken as written.
  env["XDG_CONFIG_HOME"] = dir / "cfg";
  EXPECT_EQ(platform::documents_dir(lookup), "/srv/docs");

  // The value must be in quotes and be absolute or start with $HOME, which may also stand alone.
  // Escaped quotes are unescaped. The key has to match in full, so a longer one that begins the
  // same does not count, while spaces before it are allowed.
  const std::pair<const char*, std::optional<std::string>> lines[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"", "/h/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=relative", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIRX=\"/a\"", std::nullopt},
      {"  XDG_DOCUMENTS_DIR=\"$HOME\"", "/h"},
  };
  for (const auto& [text, expected] : lines) {
    EXPECT_EQ(platform::user_dir_from_text(text, "XDG_DOCUMENTS_DIR", "/h"), expected) << text;
  }

  // An empty HOME falls back to the user database, which always knows this user.
  env = {{"HOME", ""}};
  auto from_db = platform::home_dir(lookup);
  ASSERT_TRUE(from_db);
  // The actual path depends on the account running the test, so it is only checked to be
  // non-empty.
  EXPECT_FALSE(from_db->empty());
}

}  // namespace
}  // namespace tarn2
