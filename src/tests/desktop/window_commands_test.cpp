// The splash-to-main hand-over, the help window and the title bar, through the
// dispatcher against a shell that records what it was asked.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/window.h"
#include "fake_shell.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using testing::FakeShell;

// Drives the window commands with FakeShell in place of the desktop. The fake's window map decides
// which windows exist and which of their operations fail, and its entries keep the requests in
// order, so whole sequences can be compared. A window going away is imitated by calling
// handle_window_destroyed directly. The start-up state in the context links the steps: it holds
// the theme the splash waits for and whether the hand-over has closed the splash.
class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Indexing the map inserts a default entry, which is enough for the window to exist.
    shell_.windows["splashscreen"];
    shell_.windows["main"];
    ctx_.set_shell(&shell_);
  }
  void TearDown() override {
    // Work still on the runtime could use the shell, so the runtime is stopped before the pointer
    // is cleared.
    ctx_.runtime().shutdown();
    ctx_.set_shell(nullptr);
  }
  testing::Answer call(const std::string& name, const std::string& args = "{}") {
    return testing::invoke(ctx_, name, args);
  }

  // Declared before shell_, so the shell is destroyed first; TearDown has detached it by then.
  commands::AppContext ctx_{2, 2};
  FakeShell shell_;
};

TEST_F(WindowCommands, LightStartEvaluatesTheFixedScriptBeforeShowingTheSplash) {
  ctx_.startup().set_theme(commands::StartupTheme::Light);
  auto answer = call("show_splashscreen");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  // The order matters: a splash shown first could be seen in its own colours before the script
  // makes it light.
  EXPECT_EQ(shell_.entries(),
            (std::vector<std::string>{"eval splashscreen document.documentElement.setAttribute('data-theme', 'light');",
                                      "show splashscreen"}));
}

TEST_F(WindowCommands, DarkStartShowsWithoutScriptAndWaitsForTheTheme) {
  // Taken before the decision is even scheduled: the call cannot answer sooner than the
  // decision, however late a busy machine runs either thread.
  const auto start = std::chrono::steady_clock::now();
  std::thread decide([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ctx_.startup().set_theme(commands::StartupTheme::Dark);
  });
  auto answer = call("show_splashscreen");
  // A std::thread that is still joinable when destroyed ends the process, so it is joined as soon
  // as the answer is in.
  decide.join();
  // The thread sleeps 150 ms and the limit is 140, which leaves a small margin. A command that did
  // not wait would answer far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(shell_.entries(), (std::vector<std::string>{"show splashscreen"}));
  // Written once: a later decision does not change it.
  EXPECT_FALSE(ctx_.startup().set_theme(commands::StartupTheme::Light));
  EXPECT_EQ(ctx_.startup().theme(), commands::StartupTheme::Dark);
}

TEST_F(WindowCommands, SplashFailuresAnswerTheirKeysWithTheShellText) {
  ctx_.startup().set_theme(commands::StartupTheme::Light);
  shell_.windows["splashscreen"].fail_eval = "page gone";
  EXPECT_EQ(call("show_splashscreen").text, R"({"code":"rustError.window.splashTheme","detail":"page gone"})");
  // The failed script ends the command before it reaches show, so the splash stays hidden.
  EXPECT_FALSE(shell_.windows["splashscreen"].visible);
  // Each fault is cleared before the next is set, so the reply can be traced to one step.
  shell_.windows["splashscreen"].fail_eval.clear();
  shell_.windows["splashscreen"].fail_show = "cannot map";
  EXPECT_EQ(call("show_splashscreen").text, R"({"code":"rustError.window.splashShow","detail":"cannot map"})");
  shell_.windows.erase("splashscreen");
  // A splash that no longer exists is not a failure, although the fault for show was still set
  // when it was erased.
  EXPECT_EQ(call("show_splashscreen").text, "null");
}

TEST_F(WindowCommands, HandOverShowsAndFocusesMainThenClosesTheSplash) {
  auto answer = call("close_splashscreen");
  EXPECT_EQ(answer.text, "null");
  // This flag tells a planned close from an early one. With it set, the destroyed splash below
  // leaves the exit code empty; in the next test, without a hand-over, the same call sets it to 0.
  EXPECT_TRUE(ctx_.startup().splash_closed());
  EXPECT_EQ(shell_.entries(), (std::vector<std::string>{"show main", "focus main", "close splashscreen"}));
  // The splash going now does not end the application.
  commands::handle_window_destroyed(ctx_, "splashscreen");
  EXPECT_FALSE(shell_.exit_code.has_value());
  // A second call finds no splash and still answers null.
  EXPECT_EQ(call("close_splashscreen").text, "null");
}

TEST_F(WindowCommands, SplashClosedBeforeTheHandOverEndsTheApplication) {
  commands::handle_window_destroyed(ctx_, "splashscreen");
  EXPECT_EQ(shell_.exit_code, 0);
}

TEST_F(WindowCommands, MainThatCannotBeShownLeavesTheSplashAbleToEndTheApplication) {
  shell_.windows["main"].fail_show = "no display";
  EXPECT_EQ(call("close_splashscreen").text, R"({"code":"rustError.window.mainShow","detail":"no display"})");
  // The splash is closed last in the hand-over, so a main window that fails to show leaves it in
  // place. The later destruction still counts as an early one and ends the application.
  EXPECT_TRUE(shell_.has_window("splashscreen"));
  commands::handle_window_destroyed(ctx_, "splashscreen");
  EXPECT_EQ(shell_.exit_code, 0);
}

TEST_F(WindowCommands, FocusAndCloseFailuresKeepTheirOwnKeys) {
  shell_.windows["main"].fail_focus = "minimised";
  // The separate keys tell how far the hand-over got: here show worked and focus did not, and
  // below both worked but the close did not.
  EXPECT_EQ(call("close_splashscreen").text, R"({"code":"rustError.window.mainFocus","detail":"minimised"})");
  shell_.windows["main"].fail_focus.clear();
  shell_.windows["splashscreen"].fail_close = "busy";
  EXPECT_EQ(call("close_splashscreen").text, R"({"code":"rustError.window.splashClose","detail":"busy"})");
}

TEST_F(WindowCommands, HelpWindowIsCreatedWithEncodedQueryAndThemeColours) {
  EXPECT_EQ(call("open_help_window", R"({"lang":"en&x=1","theme":"light"})").text, "null");
  ASSERT_EQ(shell_.created.size(), 1u);
  const auto& help = shell_.created[0];
  EXPECT_EQ(help.label, "help");
  // The ampersand and equals sign inside the language become %26 and %3D. Left as they are, x=1
  // would be read as a parameter of its own.
  EXPECT_EQ(help.page, "help/index.html?lang=en%26x%3D1&theme=light");
  EXPECT_EQ(help.title, "Tarn 2 - User Guide");
  EXPECT_EQ(help.size, (manifest::WindowSize{900, 700}));
  EXPECT_EQ(help.min_size, (manifest::WindowSize{600, 400}));
  EXPECT_EQ(help.background, "#ffffff");
  EXPECT_FALSE(help.dark);

  // Without the entry, the next call creates a window again and does not update an existing one.
  shell_.windows.erase("help");
  shell_.created.clear();
  EXPECT_EQ(call("open_help_window", R"({"lang":"ja","theme":"Light"})").text, "null");
  // The colours turn light for the exact word light. Light with a capital gets the dark ones, yet
  // goes into the query unchanged.
  EXPECT_EQ(shell_.created.at(0).background, "#1a1a1a");
  EXPECT_TRUE(shell_.created.at(0).dark);
  EXPECT_EQ(shell_.created.at(0).page, "help/index.html?lang=ja&theme=Light");
}

TEST_F(WindowCommands, OpenHelpWindowFocusesAndUpdatesWithStringLiterals) {
  shell_.windows["help"];
  // The language holds both kinds of quote, a line separator and text that looks like the end of
  // the call. All of it must stay inside the string literal in the script below.
  EXPECT_EQ(call("open_help_window", "{\"lang\":\"zh'\\\"\\u2028);x(\",\"theme\":\"dark\"}").text, "null");
  EXPECT_TRUE(shell_.created.empty());
  EXPECT_EQ(
      shell_.entries(),
      (std::vector<std::string>{
          "focus help",
          "eval help try{switchLanguage(\"zh'\\\"\\u2028);x(\");setTheme(\"dark\");}catch(e){console.error(e);}"}));
  shell_.windows["help"].fail_focus = "x";
  EXPECT_EQ(call("open_help_window", R"({"lang":"en","theme":"dark"})").text,
            R"({"code":"rustError.window.helpFocus","detail":"x"})");
  shell_.windows["help"].fail_focus.clear();
  shell_.windows["help"].fail_eval = "y";
  EXPECT_EQ(call("open_help_window", R"({"lang":"en","theme":"dark"})").text,
            R"({"code":"rustError.window.helpEval","detail":"y"})");
  shell_.windows.erase("help");
  // With help erased, the command takes the creating path again, where this error applies.
  shell_.create_error = "label taken";
  EXPECT_EQ(call("open_help_window", R"({"lang":"en","theme":"dark"})").text,
            R"({"code":"rustError.window.helpCreate","detail":"label taken"})");
}

TEST_F(WindowCommands, ClosingMainTakesTheHelpWindowWithIt) {
  shell_.windows["help"];
  commands::handle_window_destroyed(ctx_, "main");
  EXPECT_FALSE(shell_.has_window("help"));
  // The handler does not ask for an exit here, unlike the early loss of the splash.
  EXPECT_FALSE(shell_.exit_code.has_value());
}

TEST_F(WindowCommands, TitleBarFollowsThePageColour) {
  EXPECT_EQ(call("set_titlebar_color", R"({"colorHex":"#ebebeb"})").text, "null");
  // The colour is reduced to one flag for a light or dark bar: #ebebeb gives false and #252525
  // gives true.
  EXPECT_EQ(shell_.dark, false);
  EXPECT_EQ(call("set_titlebar_color", R"({"colorHex":"#252525"})").text, "null");
  EXPECT_EQ(shell_.dark, true);
  // colorHex is required, so an empty object is refused.
  EXPECT_FALSE(call("set_titlebar_color", "{}").ok);
}

TEST(ScriptLiteral, EscapesWhatCouldEndTheStringOrTheLine) {
  EXPECT_EQ(commands::script_string_literal("a\"b\\c\n"), R"("a\"b\\c\n")");
  // These bytes are U+2028 and U+2029 in UTF-8, which JavaScript before ES2019 takes as line ends
  // even inside a string.
  EXPECT_EQ(commands::script_string_literal("\xE2\x80\xA8\xE2\x80\xA9"), R"("\u2028\u2029")");
  // With the less-than sign escaped, the text cannot close a script element if the literal is
  // placed in a page.
  EXPECT_EQ(commands::script_string_literal("</script>"), R"("\u003c/script>")");
  EXPECT_EQ(commands::help_update_script("en", "light"),
            R"(try{switchLanguage("en");setTheme("light");}catch(e){console.error(e);})");
}

}  // namespace
}  // namespace tarn2
