// List documents from outside: which paths count, the queue of 32, and what a
// later launch does to the windows.
#include <gtest/gtest.h>

#include "commands/file_association.h"
#include "fake_shell.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using commands::PendingOpenFilesState;

// Builds absolute document paths numbered from 0: a count of 2 with prefix "d" gives /d0.trn2 and
// /d1.trn2.
std::vector<std::string> numbered(int count, const std::string& prefix) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("/" + prefix + std::to_string(i) + ".trn2");
  return out;
}

// The extension counts in any case and a trailing slash is ignored, but there must be a name
// before the dot, and nothing may follow the extension, not even a space.
TEST(DocumentTest, NamesThatCount) {
  const struct {
    const char* path;
    bool document;
  } cases[] = {
      {"/a/list.trn2", true}, {"A.TRN2", true},      {"x..trn2", true},       {"/a/b.Trn2/", true}, {".trn2", false},
      {"/a/.trn2", false},    {"a.trn2.bak", false}, {"a.trn", false},        {"noext", false},     {"/", false},
      {"/a/..", false},       {"", false},           {"/dir.trn2/..", false}, {"a.trn2 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::is_document_path(c.path), c.document) << c.path;
}

TEST(DocumentTest, BatchTakesTheFirst32DocumentsOnly) {
  auto paths = numbered(40, "d");
  // The song stands in front to show that other files are filtered out before counting: it uses up
  // none of the 32 places.
  paths.insert(paths.begin(), "/song.wav");
  const auto batch = commands::document_batch(paths);
  ASSERT_EQ(batch.size(), 32u);
  EXPECT_EQ(batch.front(), "/d0.trn2");
  EXPECT_EQ(batch.back(), "/d31.trn2");
}

TEST(DocumentTest, FileAddressesBecomeLocalPaths) {
  // Percent escapes are decoded. An empty host or "localhost" means this machine; another host,
  // another scheme or another file type drops the entry.
  const auto batch = commands::opened_document_paths({"file:///home/u/My%20List.trn2", "file:///home/u/a.wav",
                                                      "file://server/share/b.trn2", "file://localhost/c.trn2",
                                                      "https://example.com/d.trn2"});
  EXPECT_EQ(batch, (std::vector<std::string>{"/home/u/My List.trn2", "/c.trn2"}));
}

TEST(PendingQueue, KeepsTheOldestAndRefusesBeyond32) {
  PendingOpenFilesState state;
  state.push({});
  state.push(numbered(30, "old"));
  // 30 places are taken, so just the first two of these five fit and the rest are dropped. Nothing
  // older is pushed out.
  state.push(numbered(5, "new"));
  auto taken = state.take();
  ASSERT_EQ(taken.size(), 32u);
  EXPECT_EQ(taken[30], "/new0.trn2");
  EXPECT_EQ(taken[31], "/new1.trn2");
  EXPECT_TRUE(state.take().empty());

  // Taking emptied the queue, so all 32 places are free again; the one after them is refused.
  state.push(numbered(32, "full"));
  state.push({"/late.trn2"});
  taken = state.take();
  EXPECT_EQ(taken.size(), 32u);
  EXPECT_EQ(taken.back(), "/full31.trn2");
}

TEST(PendingQueue, PathsThatAreNotUtf8AreTakenAsTextWithReplacements) {
  PendingOpenFilesState state;
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, whose bytes are EF BF BD, and the
  // path stays in the queue.
  state.push({std::string("/bad\xFF/x.trn2")});
  EXPECT_EQ(state.take(), (std::vector<std::string>{"/bad\xEF\xBF\xBD/x.trn2"}));
}

// Drives the launch handling against a recording shell. The queue is shared with the context, so a
// test can empty it directly or through the command.
class SecondLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.manage(state_);
    ctx_.set_shell(&shell_);
    // Indexing the map is enough to create the window, hidden by default.
    shell_.windows["main"];
  }
  // The shell is destroyed before the context, being declared later, so the pointer is cleared
  // first.
  void TearDown() override { ctx_.set_shell(nullptr); }
  commands::AppContext ctx_{1, 1};
  std::shared_ptr<PendingOpenFilesState> state_ = std::make_shared<PendingOpenFilesState>();
  testing::FakeShell shell_;
};

TEST_F(SecondLaunch, RelativeDocumentsAreResolvedAgainstTheLaunchDirectoryQueuedAndAnnounced) {
  // The first argument is the program itself and is skipped.
  commands::on_second_instance(ctx_, {"/usr/bin/tarn2", "x.trn2", "notes.txt", "/abs/y.TRN2"}, "/home/u/work");
  EXPECT_EQ(shell_.entries(),
            (std::vector<std::string>{"show main", "unminimize main", "focus main",
                                      R"(emit main open-files ["/home/u/work/x.trn2","/abs/y.TRN2"])"}));
  // Announcing the documents does not remove them: they stay queued until the command takes them,
  // and a second take finds nothing.
  auto answer = testing::invoke(ctx_, "take_pending_open_files", "{}");
  EXPECT_EQ(answer.text, R"(["/home/u/work/x.trn2","/abs/y.TRN2"])");
  EXPECT_EQ(testing::invoke(ctx_, "take_pending_open_files", "{}").text, "[]");
}

TEST_F(SecondLaunch, WhileTheSplashIsUpOnlyTheSplashIsFocused) {
  shell_.windows["splashscreen"].visible = true;
  commands::on_second_instance(ctx_, {"tarn2", "b.TRN2", "notes.txt"}, "/w");
  EXPECT_EQ(shell_.entries(), (std::vector<std::string>{"focus splashscreen"}));
  // The documents are queued but not announced while the splash is visible.
  EXPECT_EQ(state_->take(), (std::vector<std::string>{"/w/b.TRN2"}));
}

TEST_F(SecondLaunch, WithoutDocumentsTheMainWindowComesForwardAndNothingIsSent) {
  // The splash window exists but is hidden, so it does not hold main back.
  shell_.windows["splashscreen"].visible = false;
  commands::on_second_instance(ctx_, {"tarn2"}, "/w");
  EXPECT_EQ(shell_.entries(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

TEST_F(SecondLaunch, FirstLaunchDocumentsWaitInTheQueueWithoutWindowWork) {
  // Startup arguments may be file addresses or relative paths; both end up as absolute local
  // paths.
  commands::queue_startup_documents(ctx_, {"tarn2", "file:///tmp/a%20b.trn2", "c.trn2"}, "/start");
  EXPECT_TRUE(shell_.entries().empty());
  EXPECT_EQ(state_->take(), (std::vector<std::string>{"/tmp/a b.trn2", "/start/c.trn2"}));
}

}  // namespace
}  // namespace tarn2
