// The permission table of the shell's own operations, and how a refusal reads.
#include <gtest/gtest.h>

#include <set>

#include "commands/window.h"
#include "fake_shell.h"
#include "manifest/permissions.h"
#include "support/json_object_text.h"
#include "support/json_reader.h"

namespace tarn2 {
namespace {

// Exercises the permission table directly and then through dispatch_shell_operation.
// check_shell_permission decides by operation, window and whether the page is local, and gives
// either success or a refusal text. The last test sends calls to a fake shell that records the
// title and to a listener registry held in the context, so it sees both the replies and their
// effects.
TEST(Permissions, MainHoldsEveryOperationOnceAndHelpOnlySubscribes) {
  const auto table = manifest::shell_permissions();
  EXPECT_EQ(table.size(), 113u);
  std::set<std::string_view> names;
  for (const auto& entry : table) names.insert(entry.operation);
  // 113 distinct names from 113 entries prove that no operation is listed twice.
  EXPECT_EQ(names.size(), 113u);
  for (const auto& entry : table) {
    EXPECT_TRUE(manifest::check_shell_permission(entry.operation, "main", true)) << entry.operation;
    // Two booleans are compared, so help must pass for event.listen and be refused for each other
    // entry.
    EXPECT_EQ(manifest::check_shell_permission(entry.operation, "help", true).has_value(),
              entry.operation == "event.listen")
        << entry.operation;
  }
}

TEST(Permissions, RefusalsNameTheOperation) {
  const struct {
    const char* what;
    const char* operation;
    const char* window;
    bool local;
  } refused[] = {
      {"splash may use no shell operation", "event.listen", "splashscreen", true},
      {"help may not change its title", "window.set_title", "help", true},
      {"unknown windows get nothing", "window.set_title", "main2", true},
      {"remote pages get nothing", "window.set_title", "main", false},
      {"operations not in the table", "window.set_fullscreen", "main", true},
  };
  for (const auto& c : refused) {
    // One refusal text serves all five reasons. An operation missing from the table reads the same
    // as one the window may not use.
    auto r = manifest::check_shell_permission(c.operation, c.window, c.local);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), std::string("Command ") + c.operation + " not allowed by ACL") << c.what;
  }
}

TEST(Permissions, GlobPatterns) {
  EXPECT_TRUE(manifest::glob_match("main", "main"));
  EXPECT_FALSE(manifest::glob_match("main", "main2"));
  EXPECT_TRUE(manifest::glob_match("m*", "main"));
  // A star may match nothing, while the question mark below needs exactly one character.
  EXPECT_TRUE(manifest::glob_match("*", ""));
  EXPECT_TRUE(manifest::glob_match("h?lp", "help"));
  EXPECT_FALSE(manifest::glob_match("h?lp", "hlp"));
  // With the first star taking a, the second has to grow from b to b-c before the closing -x fits,
  // so a matcher that stops at the first hyphen would fail.
  EXPECT_TRUE(manifest::glob_match("*-*-x", "a-b-c-x"));
}

TEST(ShellOperations, ApplicationCommandsStayOpenWhileShellOperationsAreChecked) {
  commands::AppContext ctx(1, 1);
  // The registry has to be in the context before it can be looked up by type, as the test does
  // further down.
  ctx.manage(std::make_shared<commands::EventListeners>());
  struct Titles : testing::FakeShell {
    std::string title;
    shell::Status set_window_title(std::string_view, std::string_view t) override {
      title = std::string(t);
      return {};
    }
  } shell;
  ctx.set_shell(&shell);
  auto run = [&](const std::string& op, const std::string& window, const std::string& args) {
    std::pair<bool, std::string> out;
    commands::CommandCall call;
    call.name = op;
    call.window = window;
    // The checked text is dereferenced at once, so each args literal given to run must be a valid
    // JSON object.
    call.args = *support::JsonObjectText::check(args);
    // The callback writes into the local out, which works because these operations reply before
    // the dispatch call returns.
    call.reply = std::make_shared<commands::Reply>([&](bool ok, std::string text) { out = {ok, text}; });
    commands::dispatch_shell_operation(ctx, std::move(call), true);
    return out;
  };
  EXPECT_EQ(run("window.set_title", "splashscreen", R"({"title":"x"})"),
            (std::pair<bool, std::string>{false, "Command window.set_title not allowed by ACL"}));
  EXPECT_EQ(run("window.set_title", "main", R"({"title":"*a.trn2 - Tarn 2"})"),
            (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(shell.title, "*a.trn2 - Tarn 2");
  // The answer to event.listen is the listener's id as text. It is joined unquoted into the
  // event.unlisten arguments below.
  auto listened = run("event.listen", "help", R"({"event":"theme-changed"})");
  EXPECT_TRUE(listened.first);
  auto listeners = *ctx.state<commands::EventListeners>("listeners", "test");
  EXPECT_TRUE(listeners->has("help", "theme-changed"));
  EXPECT_FALSE(listeners->has("main", "theme-changed"));
  // The guide page holds the subscription only; ending one is the main window's alone.
  EXPECT_EQ(run("event.unlisten", "help", "{\"event\":\"theme-changed\",\"id\":" + listened.second + "}"),
            (std::pair<bool, std::string>{false, "Command event.unlisten not allowed by ACL"}));
  auto main_listen = run("event.listen", "main", R"({"event":"open-files"})");
  EXPECT_TRUE(listeners->has("main", "open-files"));
  EXPECT_TRUE(run("event.unlisten", "main", "{\"event\":\"open-files\",\"id\":" + main_listen.second + "}").first);
  EXPECT_FALSE(listeners->has("main", "open-files"));
  // Granted but not offered by the shell.
  EXPECT_EQ(run("tray.new", "main", "{}"), (std::pair<bool, std::string>{false, "Command tray.new not found"}));
  // The shell is declared after ctx and so is destroyed first; the context must let go of it
  // before that.
  ctx.set_shell(nullptr);
}

}  // namespace
}  // namespace tarn2
