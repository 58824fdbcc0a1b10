// Classification and listing over real trees: links, a loop, a pipe, hidden files
// and hostile names, compared with what find(1) lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "commands/file_intake.h"
#include "intake/intake_support.h"
#include "support/json_reader.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using commands::collect_audio_files;
using commands::has_audio_extension;
using testing::TempDir;

// Hands out one AppContext, built on the first call and kept until the process ends, so the
// command tests here share it and stay apart only through their own temporary folders. The listing
// tests call collect_audio_files directly and compare sets of paths with what find prints for the
// same Tree. The command tests send JSON through testing::invoke and compare the reply, mostly as
// exact text.
commands::AppContext& context() {
  static commands::AppContext ctx(2, 2);
  return ctx;
}

std::string jq(const std::string& s) { return support::json_string(s); }

// The rows pin three rules: the text after the last dot decides, its case does not matter, and
// something must stand before that dot. So "..wav" passes because a dot precedes the last one,
// while ".wav" has nothing in front. A path ending in "/" has no file name left and fails even for
// "dir.wav/".
TEST(AudioExtension, FollowsTheFileNameRules) {
  const std::pair<const char*, bool> cases[] = {
      {"Take 1.WAV", true}, {"a.b.Flac", true},      {"dir/x.aiff", true}, {"._x.wav", true}, {"..wav", true},
      {"x.OGG", true},      {".wav", false},         {"noext", false},     {"file.", false},  {"x.aifc", false},
      {"x.opus", false},    {"dir.wav/", false},     {"dir/..", false},    {"/", false},      {"x.wav.txt", false},
      {"x.\xff", false},    {"x.W\xC3\x80V", false},  // an extension that only looks close
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(has_audio_extension(path), expected) << path;
}

// A tree with everything a user's folders can hold.
struct Tree {
  // Must stay declared before root: members are initialised in this order, and root is built from
  // dir.
  TempDir dir;
  std::string root = dir / "music";

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions return from the function,
  // which a constructor does not allow.
  Tree() {
    const std::string r = root;
    std::filesystem::create_directories(r + "/A/deep/er");
    std::filesystem::create_directories(r + "/with space");
    std::filesystem::create_directories(r + "/folder.wav");
    std::filesystem::create_directories(r + "/locked");
    // The folders above must exist first, since write_bytes creates none and reports no failure.
    // Of these 15 files 12 count as audio; e.txt, .wav and x.aifc do not.
    for (const std::string name :
         {"b.wav", "C.WAV", "d.Flac", "e.txt", "._hidden.wav", ".wav", "x.aifc", "q'\"uote.mp3", "new\nline.ogg",
          "bad\xff\xfe.m4a", "A/a1.wav", "A/deep/a2.aif", "A/deep/er/a3.AAC", "with space/s p.aiff", "locked/l.wav"}) {
      testing::write_bytes(r + "/" + name, "x");
    }
    // A relative target is resolved from the link's own folder, so this points at b.wav in the
    // tree wherever the temporary folder lies.
    EXPECT_EQ(::symlink("b.wav", (r + "/link.wav").c_str()), 0);
    EXPECT_EQ(::symlink("missing.wav", (r + "/dangling.wav").c_str()), 0);
    // A link to itself: following it fails with an error instead of reaching a file.
    EXPECT_EQ(::symlink("loop.wav", (r + "/loop.wav").c_str()), 0);
    EXPECT_EQ(::symlink("..", (r + "/A/up").c_str()), 0);  // a folder loop through a link
    // Carries an audio name but is no regular file, so the extension alone must not get it listed.
    EXPECT_EQ(::mkfifo((r + "/pipe.wav").c_str(), 0600), 0);
  }

  // What find lists: regular files with an audio extension, links not followed.
  std::set<std::string> find_listing(const std::string& extra) const {
    // The pattern "*?.wav" wants at least one character before the dot, which leaves out ".wav"
    // but takes "._hidden.wav". The extra text goes in unquoted so that it can hold options. The
    // names end in NUL because one of them contains a newline.
    const std::string out = testing::run_output(
        "find " + testing::shell_quote(root) + " " + extra +
        " -type f \\( -iname '*?.wav' -o -iname '*?.aif' -o -iname '*?.aiff' -o -iname '*?.flac' -o -iname '*?.mp3'"
        " -o -iname '*?.m4a' -o -iname '*?.aac' -o -iname '*?.ogg' \\) -print0");
    std::set<std::string> paths;
    size_t start = 0;
    // find ends each path with NUL, so nothing is left over after the loop. For "a\0b\0" the NUL
    // at 1 yields "a" and moves start to 2, and the NUL at 3 yields "b".
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != '\0') continue;
      paths.insert(out.substr(start, i - start));
      start = i + 1;
    }
    return paths;
  }
};

TEST(AudioFileListing, RecursiveWalkListsWhatFindListsAndNeverFollowsLinks) {
  Tree tree;
  auto listed = collect_audio_files(tree.root, true);
  ASSERT_TRUE(listed) << listed.error();
  // A set drops repeats and order, so the size check below is what would reveal a path listed
  // twice.
  const std::set<std::string> ours(listed->begin(), listed->end());
  EXPECT_EQ(ours.size(), listed->size()) << "no path twice";
  // Following A/up would add paths such as A/up/b.wav, which find does not print, so the sets
  // would differ.
  EXPECT_EQ(ours, tree.find_listing(""));
  EXPECT_EQ(ours.count(tree.root + "/link.wav"), 0u);
  EXPECT_EQ(ours.count(tree.root + "/._hidden.wav"), 1u);
  EXPECT_EQ(ours.count(tree.root + "/new\nline.ogg"), 1u);
}

// The flat listing treats links differently from the recursive walk: link.wav is expected here and
// was absent there. The dangling link, the self-link and the pipe stay out in both.
TEST(AudioFileListing, FlatListingFollowsLinksToFilesOnly) {
  Tree tree;
  auto listed = collect_audio_files(tree.root, false);
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::string> ours(listed->begin(), listed->end());
  // Depth 1 covers the entries directly in root, 7 audio files in this tree. The followed link
  // makes 8.
  std::set<std::string> expected = tree.find_listing("-maxdepth 1");
  expected.insert(tree.root + "/link.wav");  // the link to an audio file, followed
  EXPECT_EQ(ours, expected);
}

TEST(AudioFileListing, SubfolderFilesComeWhereTheSubfolderWasMet) {
  TempDir dir;
  std::filesystem::create_directories(dir / "A");
  testing::write_bytes(dir / "A/a1.wav", "x");
  testing::write_bytes(dir / "b.wav", "x");
  auto listed = collect_audio_files(dir.path() + "/", true);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // No doubled separator after a folder given with a trailing "/".
  const std::set<std::string> expected = {dir.path() + "/A/a1.wav", dir.path() + "/b.wav"};
  EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()), expected);
  // The walk meets entries in the system's order; a1 follows A wherever A came.
  const std::string raw = testing::run_output("ls -f " + testing::shell_quote(dir.path()));
  // Both names are present, so neither search comes back empty. For ".\n..\nb.wav\nA\n" b.wav sits
  // at 5 and "A\n" at 11, so a_first is false and b.wav must be listed first.
  const bool a_first = raw.find("A\n") < raw.find("b.wav");
  EXPECT_EQ((*listed)[0], a_first ? dir.path() + "/A/a1.wav" : dir.path() + "/b.wav");
}

// Each of the 40 nested levels holds two files beside its subfolder, so a walk that did not resume
// a folder after descending could fall short of 80.
TEST(AudioFileListing, DeepTreesKeepFewFoldersOpen) {
  TempDir dir;
  std::string path = dir.path();
  for (int level = 0; level < 40; ++level) {
    path += "/d" + std::to_string(level);
    std::filesystem::create_directories(path);
    testing::write_bytes(path + "/f.wav", "x");
    testing::write_bytes(path + "/g.wav", "x");
  }
  auto listed = collect_audio_files(dir.path(), true);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 80u);
}

TEST(ListCommands, ErrorsAndBatchesAsThePageSeesThem) {
  Tree tree;
  // Lies beside root, not inside it, so the listings of root further down are not changed.
  testing::write_bytes(tree.dir / "plain.wav", "x");
  auto& ctx = context();
  auto not_dir = testing::invoke(ctx, "list_audio_files",
                                 R"({"path":)" + jq(tree.dir / "plain.wav") + R"(,"recursive":false})");
  EXPECT_FALSE(not_dir.ok);
  EXPECT_EQ(not_dir.text, R"({"code":"rustError.file.notDirectory"})");
  // A folder that does not exist gets the same code as a path that is a file.
  auto missing = testing::invoke(ctx, "list_audio_files", R"({"path":"/no/such/dir","recursive":true})");
  EXPECT_EQ(missing.text, R"({"code":"rustError.file.notDirectory"})");

  const std::string a = tree.root + "/A";
  // A folder that cannot be listed is passed over without an entry in rejected, and the others
  // still answer. Naming A twice lists its file twice: the batch does not merge repeats.
  auto batch = testing::invoke(
      ctx, "list_audio_files_batch",
      R"({"directories":[)" + jq("/no/such") + "," + jq(a) + "," + jq(a) + R"(],"recursive":false})");
  ASSERT_TRUE(batch.ok) << batch.text;
  EXPECT_EQ(batch.text, R"({"files":[)" + jq(a + "/a1.wav") + "," + jq(a + "/a1.wav") + R"(],"rejected":[]})");

  // The batch the page lists from never hands out a path it could not open again:
  // a name that is not UTF-8, or one below a folder whose name is not, is rejected
  // with its reason instead.
  std::filesystem::create_directories(tree.root + "/odd\xe9/in");
  testing::write_bytes(tree.root + "/odd\xe9/in/fine.wav", "x");
  auto rejecting = testing::invoke(ctx, "list_audio_files_batch",
                                   R"({"directories":[)" + jq(tree.root) + R"(],"recursive":true})");
  ASSERT_TRUE(rejecting.ok) << rejecting.text;
  const auto reply = support::parse_json_text(rejecting.text);
  ASSERT_TRUE(reply) << rejecting.text;
  std::set<std::string> rejected;
  // A rejected file is reported by its last name only, not by its whole path.
  for (const auto& detail : (*reply)["rejected"]) {
    EXPECT_EQ(detail["kind"], "cannotRead");
    EXPECT_EQ(detail["code"], "name is not valid UTF-8");
    rejected.insert(detail["name"].get<std::string>());
  }
  // Each bad byte turns into its own U+FFFD, so \xff\xfe gives two. The name fine.wav is valid in
  // itself and is rejected only for the folder above it.
  EXPECT_EQ(rejected, (std::set<std::string>{"bad\xEF\xBF\xBD\xEF\xBF\xBD.m4a", "fine.wav"}));
  for (const auto& file : (*reply)["files"]) {
    const std::string path = file.get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(path)) << path;  // every listed path opens as given
  }
  // find now sees 13 files, the tree's 12 and fine.wav. Two are rejected, which leaves 11.
  EXPECT_EQ((*reply)["files"].size(), tree.find_listing("").size() - 2);

  // A name that is not UTF-8 comes back with U+FFFD in place of its bytes.
  auto flat = testing::invoke(ctx, "list_audio_files", R"({"path":)" + jq(tree.root) + R"(,"recursive":false})");
  ASSERT_TRUE(flat.ok) << flat.text;
  EXPECT_NE(flat.text.find("bad\xEF\xBF\xBD\xEF\xBF\xBD.m4a"), std::string::npos);
  // The reply is compared as raw JSON, so the quote and the newline appear in their escaped forms.
  EXPECT_NE(flat.text.find(R"(q'\"uote.mp3)"), std::string::npos);
  EXPECT_NE(flat.text.find(R"(new\nline.ogg)"), std::string::npos);

  // The recursive argument is left out. Only the failure is checked, not its wording.
  auto missing_arg = testing::invoke(ctx, "list_audio_files_batch", R"({"directories":[]})");
  EXPECT_FALSE(missing_arg.ok);
}

// The type is settled before the extension, so folder.wav lands among the directories. Links are
// followed, which puts link.wav among the audio files.
TEST(ClassifyPaths, SortsPathsAndDropsWhatCannotBeInspected) {
  Tree tree;
  const std::string r = tree.root;
  // Of these 11 paths 7 come back. The dangling link, the pipe, the self-link and /no/such vanish
  // without an error.
  const std::vector<std::string> input = {r + "/b.wav",    r + "/e.txt",      r + "/A",        r + "/dangling.wav",
                                          r + "/pipe.wav", r + "/folder.wav", r + "/link.wav", r + "/loop.wav",
                                          "/no/such",      r + "/b.wav",      r + "/x.aifc"};
  std::string args = R"({"paths":[)";
  for (size_t i = 0; i < input.size(); ++i) args.append(i ? "," : "").append(jq(input[i]));
  auto answer = testing::invoke(context(), "classify_paths", args + "]}");
  ASSERT_TRUE(answer.ok) << answer.text;
  // Comparing the whole text also fixes the order: each group keeps the input order, and b.wav,
  // given twice, is answered twice.
  EXPECT_EQ(answer.text, R"({"directories":[)" + jq(r + "/A") + "," + jq(r + "/folder.wav") + R"(],"audioFiles":[)" +
                             jq(r + "/b.wav") + "," + jq(r + "/link.wav") + "," + jq(r + "/b.wav") +
                             R"(],"otherFiles":[)" + jq(r + "/e.txt") + "," + jq(r + "/x.aifc") + "]}");
  // All three keys are present even when there is nothing to sort.
  auto empty = testing::invoke(context(), "classify_paths", R"({"paths":[]})");
  EXPECT_EQ(empty.text, R"({"directories":[],"audioFiles":[],"otherFiles":[]})");
}

// A regular file and a missing path both answer false, not an error. The reply is a bare JSON true
// or false.
TEST(CheckDirectoryExists, FollowsLinksAndNeverFails) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  testing::write_bytes(dir / "file", "x");
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {dir / "link", "true"}, {dir / "real", "true"}, {dir / "file", "false"}, {dir / "none", "false"}}) {
    auto answer = testing::invoke(context(), "check_directory_exists", R"({"path":)" + jq(path) + "}");
    EXPECT_EQ(answer.text, expected) << path;
  }
}

}  // namespace
}  // namespace tarn2
