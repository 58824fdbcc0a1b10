// List documents and view-style files on disk: whole writes that never leave a
// half-written document, permissions kept, links written through, reads capped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "commands/file_documents.h"
#include "intake/intake_support.h"
#include "support/json_reader.h"
#include "support/json_write.h"
#include "support/temporary_files.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using testing::TempDir;

// Hands out one AppContext, built on first use, for the tests that need no file dialog; those that
// do make a DialogContext, so queued answers and recorded requests stay within one test. Saving is
// reached either through the commands, with JSON in and out, or through commands::write_document,
// whose optional callback lets a test fail or kill a save under way. Results are then read back
// from disk, and folder entries are counted or named to reveal leftover temporaries.
commands::AppContext& context() {
  static commands::AppContext ctx(2, 2);
  return ctx;
}

std::string jq(const std::string& s) { return support::json_string(s); }

// Follows links and keeps the permission bits together with the set-id and sticky bits. It answers
// 0 when stat fails, so a missing file cannot pass for one with mode 0640.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Hidden names count too, since directory_iterator skips only "." and "..". A leftover temporary
// that starts with a dot is therefore seen.
size_t entries_in(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().empty() ? 0 : 1;
  return n;
}

TEST(ListDocuments, SaveAndLoadRoundTripTheText) {
  TempDir dir;
  const std::string path = dir / "Take list.trn2";
  // Quotes, a newline, markup and Japanese text must all come back byte for byte; the document is
  // stored as text and not rewritten.
  const std::string content =
      R"({"version":2,"files":[{"filePath":"/m/\"q\"\n<img src=x onerror=alert(1)>.wav"}],"名前":"日本語"})";
  auto saved = testing::invoke(context(), "save_trn2_file",
                               R"({"path":)" + jq(path) + R"(,"content":)" + jq(content) + "}");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");
  EXPECT_EQ(testing::read_bytes(path), content);
  auto loaded = testing::invoke(context(), "load_trn2_file", R"({"path":)" + jq(path) + "}");
  ASSERT_TRUE(loaded.ok) << loaded.text;
  // The reply is a JSON string holding the document, so parsing it once gives back the text, not
  // an object.
  EXPECT_EQ(*support::parse_json_text(loaded.text), content);
  // Saving again replaces the whole content, however much shorter.
  ASSERT_TRUE(testing::invoke(context(), "save_trn2_file", R"({"path":)" + jq(path) + R"(,"content":"{}"})").ok);
  EXPECT_EQ(testing::read_bytes(path), "{}");
  EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left behind";
}

// Ties a context to its own recording shell, so that dialogs are answered from the queue a test
// fills.
struct DialogContext {
  commands::AppContext ctx{2, 2};
  testing::RecordingShell shell;
  DialogContext() { ctx.set_shell(&shell); }
  // Runs before the members are destroyed. shell goes first because it was declared last, and
  // without this reset ctx would be left with a pointer to a dead shell.
  ~DialogContext() { ctx.set_shell(nullptr); }
};

// Sorted because the system lists entries in no fixed order; the caller sorts its expected names
// the same way before comparing.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A killed save leaves its temporary behind: the next save of that document
// removes those once they are a minute old. Files of the user's beside it that
// merely look like temporaries stay, however old, through either kind of save.
TEST(DocumentFiles, ASaveSweepsOnlyOurOwnOldTemporaries) {
  DialogContext d;
  const struct {
    const char* command;
    const char* target;
  } saves[] = {{"save_trn2_file", "mix.trn2"}, {"save_view_style_file", "view-styles.json"}};
  // Each round gets a fresh folder, so the files of one save cannot hide what the other one
  // removes.
  for (const auto& save : saves) {
    TempDir dir;
    const std::string target = save.target;
    // Writes the file, then for an old one sets both access and modification time to 1000000000
    // seconds after the epoch, in 2001 and so far past the one-minute limit. Otherwise the time
    // stays that of the write.
    const auto make = [&](const std::string& name, bool old) {
      testing::write_bytes(dir / name, "the user's");
      if (!old) return;
      const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    };
    // Near misses: four share the leading dot and the document's name, and one of those goes as
    // far as the temporary's marker but ends in ".bak". A sweep that matched only the beginning
    // would delete them.
    std::vector<std::string> stay = {"." + target + ".backup", "." + target + ".Notes1", "." + target + ".abc123",
                                     "." + target + ".tarn2-tmp-0123456789ab.part.bak", target + ".orig"};
    for (const auto& name : stay) make(name, true);
    const std::string killed_save = support::temporary_name(target);
    make(killed_save, true);  // ours, abandoned: removed
    // Same document and same naming as killed_save, so age is the only thing that tells the two
    // apart. The test relies on temporary_name giving a new name on each call.
    stay.push_back(support::temporary_name(target));
    make(stay.back(), false);  // ours, but another save may still be writing it
    stay.push_back(support::temporary_name("other.trn2"));
    make(stay.back(), true);  // another document's: its own save sweeps it

    const std::string path = dir / target;
    testing::Answer saved;
    if (std::string(save.command) == "save_trn2_file") {
      saved = testing::invoke(d.ctx, save.command, R"({"path":)" + jq(path) + R"(,"content":"{}"})");
    } else {
      // The view-style command takes no path. It asks through a dialog, so the answer has to be
      // queued before the call.
      d.shell.answers.push_back(std::vector<std::string>{path});
      saved = testing::invoke(d.ctx, save.command, R"({"content":"{}"})");
    }
    ASSERT_TRUE(saved.ok) << save.command << ": " << saved.text;
    // Added only now because the document does not exist until the save has made it.
    stay.push_back(target);
    std::sort(stay.begin(), stay.end());
    // An exact match of 8 names: the five near misses, the two temporaries that stay and the
    // document. It also shows that the save left no temporary of its own.
    EXPECT_EQ(names_in(dir.path()), stay) << save.command;
    EXPECT_EQ(testing::read_bytes(path), "{}");
  }
}

TEST(ListDocuments, AFailureHalfWayKeepsTheOldDocument) {
  TempDir dir;
  const std::string path = dir / "list.trn2";
  testing::write_bytes(path, "old content");
  // The callback runs during the save, and the error it returns makes the whole save fail. The new
  // text is long and of one letter, so any part of it in the old document would stand out.
  auto failed = commands::write_document(path, std::string(100000, 'n'), [] {
    return commands::WriteStatus(tl::unexpected(support::IoError::other("power cut")));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::read_bytes(path), "old content");
  // A save that fails in the ordinary way also removes its temporary file.
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A process killed in the middle of saving leaves the old document readable.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child kills itself inside the callback, and SIGKILL allows no cleanup. If the callback
  // never ran, the child would leave through _exit with 0, which also skips the exit handlers and
  // gtest state copied from the parent.
  if (child == 0) {
    (void)commands::write_document(path, std::string(100000, 'k'), [] {
      ::kill(::getpid(), SIGKILL);
      // Not reached after the kill, but it gives the lambda the status type it must return.
      return commands::WriteStatus{};
    });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit fails here, so passing proves that the save was cut off inside the callback.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Entries are not counted this time: a killed save may leave its temporary for a later save to
  // sweep.
  EXPECT_EQ(testing::read_bytes(path), "old content");
  auto reread = testing::invoke(context(), "load_trn2_file", R"({"path":)" + jq(path) + "}");
  EXPECT_EQ(reread.text, R"("old content")");

  // A document that cannot be written at all reports the system's reason.
  auto refused = testing::invoke(context(), "save_trn2_file",
                                 R"({"path":)" + jq(dir / "no/such/dir/x.trn2") + R"(,"content":"x"})");
  // The x in the raw string's delimiter is needed because the text itself contains a parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(refused.text, R"x({"code":"rustError.file.write","detail":"No such file or directory (os error 2)"})x");
}

TEST(ListDocuments, AnExistingFileKeepsItsModeAndANewOneFollowsTheMask) {
  TempDir dir;
  const std::string existing = dir / "shared.trn2";
  testing::write_bytes(existing, "x");
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  // The old mode has to survive the save, whatever the process mask would give a new file.
  ASSERT_TRUE(commands::write_document(existing, "y"));
  EXPECT_EQ(mode_of(existing), 0640u);

  // The mask belongs to the whole process, so it is put back before the assertion that could leave
  // the test early. A new file's 0666 under mask 027 becomes 0640.
  const mode_t old_mask = ::umask(027);
  auto made = commands::write_document(dir / "new.trn2", "z");
  ::umask(old_mask);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(dir / "new.trn2"), 0640u);
}

TEST(ListDocuments, ALinkIsWrittenThroughToItsDocument) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  testing::write_bytes(dir / "real/list.trn2", "old");
  ASSERT_EQ(::symlink("real/list.trn2", (dir / "link.trn2").c_str()), 0);
  // Replacing the link itself would leave real/list.trn2 with "old" and turn link.trn2 into a
  // regular file. The checks below cover both.
  ASSERT_TRUE(commands::write_document(dir / "link.trn2", "new"));
  EXPECT_EQ(testing::read_bytes(dir / "real/list.trn2"), "new");
  struct stat st {};
  // lstat looks at the link; stat would follow it and report the document.
  ASSERT_EQ(::lstat((dir / "link.trn2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(ListDocuments, ReadsRefuseWhatIsNotAWholeUtf8File) {
  TempDir dir;
  testing::write_bytes(dir / "latin1.trn2", "caf\xe9");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the load
  // must refuse it by its type.
  ASSERT_EQ(::mkfifo((dir / "pipe.trn2").c_str(), 0600), 0);
  testing::write_bytes(dir / "big.trn2", "");
  // Extends the empty file to one byte over 64 MiB without writing any data. The file is created
  // first because truncate does not do so.
  ASSERT_EQ(::truncate((dir / "big.trn2").c_str(), (64ll << 20) + 1), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir / "latin1.trn2", R"({"code":"rustError.file.read","detail":"stream did not contain valid UTF-8"})"},
      {dir / "pipe.trn2", R"({"code":"rustError.file.read","detail":"not a regular file"})"},
      {dir / "big.trn2", R"({"code":"rustError.file.readTooLarge"})"},
      {dir / "none.trn2", R"x({"code":"rustError.file.read","detail":"No such file or directory (os error 2)"})x"},
  };
  for (const auto& [path, expected] : cases) {
    auto loaded = testing::invoke(context(), "load_trn2_file", R"({"path":)" + jq(path) + "}");
    EXPECT_FALSE(loaded.ok) << path;
    EXPECT_EQ(loaded.text, expected) << path;
  }
  testing::write_bytes(dir / "empty.trn2", "");
  // An empty file is a valid document and loads as an empty JSON string, not as an error.
  EXPECT_EQ(testing::invoke(context(), "load_trn2_file", R"({"path":)" + jq(dir / "empty.trn2") + "}").text, R"("")");
}

TEST(ViewStyleFiles, SaveAndLoadThroughTheirDialogs) {
  TempDir dir;
  DialogContext d;
  const std::string file = dir / "styles.json";
  // Longer than the new content, so a save that overwrote without shortening would leave a visible
  // tail.
  testing::write_bytes(file, "an older and much longer export that must vanish entirely");
  d.shell.answers.push_back(std::vector<std::string>{file});
  auto saved = testing::invoke(d.ctx, "save_view_style_file", R"({"content":"{\"version\":1,\"presets\":[]}"})");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "true");
  EXPECT_EQ(testing::read_bytes(file), R"({"version":1,"presets":[]})");
  ASSERT_EQ(d.shell.dialogs.size(), 1u);
  EXPECT_EQ(d.shell.dialogs[0].kind, platform::DialogKind::SaveFile);
  EXPECT_EQ(d.shell.dialogs[0].title, "表示スタイルをエクスポート");
  EXPECT_EQ(d.shell.dialogs[0].file_name, std::optional<std::string>("view-styles.json"));
  ASSERT_EQ(d.shell.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(d.shell.dialogs[0].filters[0].name, "JSON");

  d.shell.answers.push_back(std::vector<std::string>{file});
  auto loaded = testing::invoke(d.ctx, "load_view_style_file", "{}");
  // Escaped because the file's text is handed over as a JSON string, as with list documents.
  EXPECT_EQ(loaded.text, R"("{\"version\":1,\"presets\":[]}")");
  // The shell keeps every request, so index 1 is the second dialog of this test.
  EXPECT_EQ(d.shell.dialogs[1].kind, platform::DialogKind::OpenFile);
  EXPECT_EQ(d.shell.dialogs[1].title, "表示スタイルをインポート");
  EXPECT_FALSE(d.shell.dialogs[1].file_name);

  // Cancelled dialogs: false and null, and nothing written.
  EXPECT_EQ(testing::invoke(d.ctx, "save_view_style_file", R"({"content":"x"})").text, "false");
  // Both queued answers are used up by now, and the shell then returns an empty DialogAnswer,
  // which the commands take as a cancel.
  EXPECT_EQ(testing::invoke(d.ctx, "load_view_style_file", "{}").text, "null");
  EXPECT_EQ(testing::read_bytes(file), R"({"version":1,"presets":[]})");

  // The shell records the request and then fails with "no display". The reply must carry that
  // reason beside its code.
  d.shell.dialogs_fail = true;
  auto failed = testing::invoke(d.ctx, "load_view_style_file", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text.find(R"("code":"rustError.dialog.thread")"), std::string::npos) << failed.text;
  EXPECT_NE(failed.text.find("no display"), std::string::npos) << failed.text;
}

// A file holding a style over the condition limit is refused whole, with a
// sentence that names the style; one at the limit loads as it is.
TEST(ViewStyleFiles, AStyleOverTheConditionLimitIsRefusedOnImport) {
  TempDir dir;
  DialogContext d;
  // Builds a file with one style and n conditions, with a comma before each condition but the
  // first.
  auto file_of = [](size_t n) {
    std::string text = R"({"version":1,"presets":[{"id":"p","name":"Huge <i>","conditions":[)";
    for (size_t i = 0; i < n; ++i)
      text += std::string(i ? "," : "") + R"({"id":"c","field":"name","operator":"contains","value":{"type":"string","value":"x"}})";
    return text + "]}]}";
  };
  const std::string at_limit = dir / "fine.json", over = dir / "huge.json";
  testing::write_bytes(at_limit, file_of(256));
  testing::write_bytes(over, file_of(30000));

  d.shell.answers.push_back(std::vector<std::string>{at_limit});
  auto loaded = testing::invoke(d.ctx, "load_view_style_file", "{}");
  ASSERT_TRUE(loaded.ok) << loaded.text.substr(0, 200);
  // At exactly 256 conditions the text comes back unchanged, so the check on import does not
  // rewrite the file.
  EXPECT_EQ(loaded.text, support::json_string(file_of(256)));

  d.shell.answers.push_back(std::vector<std::string>{over});
  auto refused = testing::invoke(d.ctx, "load_view_style_file", "{}");
  EXPECT_FALSE(refused.ok);
  // This refusal is a plain sentence, not a JSON code, and it shows the style's name as stored,
  // markup characters included.
  EXPECT_EQ(refused.text, "The view style \"Huge <i>\" holds 30000 conditions; a view style may hold at most 256.");
}

}  // namespace
}  // namespace tarn2
