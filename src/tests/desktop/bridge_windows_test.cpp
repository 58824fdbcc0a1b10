// The bridge's model of the windows, read and driven over HTTP the way tests and
// the page use it: the splash hand-over, permissions, drops and close requests.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "commands/file_association.h"
#include "commands/window.h"
#include "shell/bridge/bridge_server.h"
#include "support/json_reader.h"

namespace tarn2 {
namespace {

// Runs a real bridge server on its own thread and talks to it through an HTTP client, so each
// check passes through routing, headers and JSON as a page's call would. Every test gets a fresh
// context, server and window model.
class BridgeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared state is registered before the listening thread starts, so no request can meet a
    // context that is only half set up.
    ctx_.manage(std::make_shared<commands::EventListeners>());
    ctx_.manage(std::make_shared<commands::PendingOpenFilesState>());
    server_ = std::make_unique<shell::bridge::BridgeServer>(ctx_, "t");
    ctx_.set_shell(server_.get());
    // Port 0 lets the system pick a free one, so runs side by side do not collide. Binding comes
    // before the thread starts because the client needs the number.
    port_ = server_->bind(0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Turns a reply that never comes into a failure after 10 seconds instead of a hang.
    client_->set_read_timeout(10, 0);
  }
  void TearDown() override {
    // The order matters: stopping makes the listen call return, without which the join would wait
    // forever. The context lets go of the shell last, while the server object still exists.
    server_->stop();
    thread_.join();
    ctx_.runtime().shutdown();
    ctx_.set_shell(nullptr);
  }

  // The calling window is named in a header, and permissions depend on it. The result is an object
  // with either "ok" or "err". The body is dereferenced unchecked, so use this only where the
  // reply is JSON.
  support::Json invoke(const std::string& command, const std::string& window, const std::string& body = "{}") {
    auto res = client_->Post("/invoke/" + command, {{"X-Tarn-Token", "t"}, {"X-Tarn-Window", window}}, body,
                             "application/json");
    EXPECT_TRUE(res);
    return *support::parse_json_text(res->body);
  }
  // Fetches the model anew on each call, so the result is a snapshot: call again after a command
  // to see its effect. An unknown label gives a JSON null.
  support::Json window(const std::string& label) {
    auto res = client_->Get("/windows", {{"X-Tarn-Token", "t"}});
    EXPECT_TRUE(res);
    auto model = *support::parse_json_text(res->body);
    for (const auto& w : model["windows"]) {
      if (w["label"] == label) return w;
    }
    return nullptr;
  }
  support::Json model() {
    auto res = client_->Get("/windows", {{"X-Tarn-Token", "t"}});
    return *support::parse_json_text(res->body);
  }
  // Returns the raw response for tests that check the status or exact body. It sends no window
  // header, as these routes name the window in the path.
  httplib::Result post(const std::string& path, const std::string& body = "{}") {
    return client_->Post(path, {{"X-Tarn-Token", "t"}}, body, "application/json");
  }

  // Declared before the server, which is built on it, so that it is destroyed after the server.
  commands::AppContext ctx_{2, 2};
  std::unique_ptr<shell::bridge::BridgeServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(BridgeWindows, StartsWithTheTwoManifestWindowsHidden) {
  auto splash = window("splashscreen");
  EXPECT_EQ(splash["title"], "Tarn 2");
  EXPECT_EQ(splash["shown"], false);
  EXPECT_EQ(splash["width"], 400);
  EXPECT_EQ(splash["page"], "splashscreen.html");
  auto main = window("main");
  EXPECT_EQ(main["shown"], false);
  EXPECT_EQ(main["height"], 800);
  EXPECT_EQ(main["background"], "#1a1a1a");
  // The same route without the token header is refused.
  auto refused = client_->Get("/windows");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

TEST_F(BridgeWindows, SplashHandOverDrivesTheModel) {
  // The theme is set before the splash is shown, because showing it is what runs the script that
  // carries the theme to the page.
  ctx_.startup().set_theme(commands::StartupTheme::Light);
  EXPECT_EQ(invoke("show_splashscreen", "splashscreen"), support::Json({{"ok", nullptr}}));
  auto splash = window("splashscreen");
  EXPECT_EQ(splash["shown"], true);
  EXPECT_EQ(splash["evaluated"],
            support::Json::array({"document.documentElement.setAttribute('data-theme', 'light');"}));
  // The main window makes this call, and the one command closes the splash, then leaves main shown
  // and focused. With main visible the application goes on, so the exit code stays null.
  EXPECT_EQ(invoke("close_splashscreen", "main"), support::Json({{"ok", nullptr}}));
  EXPECT_EQ(window("splashscreen")["closed"], true);
  EXPECT_EQ(window("main")["shown"], true);
  EXPECT_EQ(window("main")["focused"], true);
  EXPECT_TRUE(model()["exitCode"].is_null());
}

TEST_F(BridgeWindows, ClosingTheSplashEarlyEndsTheApplication) {
  // Here main is still hidden, so closing the splash leaves nothing on screen and the exit code
  // becomes 0.
  auto res = post("/windows/splashscreen/close");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"closed":true})");
  EXPECT_EQ(model()["exitCode"], 0);
  EXPECT_EQ(post("/windows/nowhere/close")->status, 404);
}

// As the desktop application, which ends with its last window: closing the help window
// leaves the main one, closing the main window takes the help window with it, and
// with no window left the application would end.
TEST_F(BridgeWindows, TheApplicationEndsWithItsLastWindow) {
  // The hand-over comes first so that main is shown and the splash is gone; otherwise the splash
  // would still count among the windows.
  invoke("show_splashscreen", "splashscreen");
  invoke("close_splashscreen", "main");
  ASSERT_EQ(invoke("open_help_window", "main", R"({"lang":"en","theme":"dark"})"), support::Json({{"ok", nullptr}}));
  EXPECT_EQ(post("/windows/help/close")->body, R"({"closed":true})");
  EXPECT_TRUE(model()["exitCode"].is_null());
  // A closed help window can be opened again under the same label, and its closed mark is cleared.
  invoke("open_help_window", "main", R"({"lang":"en","theme":"dark"})");
  EXPECT_EQ(window("help")["closed"], false);
  EXPECT_EQ(post("/windows/main/close")->body, R"({"closed":true})");
  EXPECT_EQ(window("help")["closed"], true);
  EXPECT_EQ(model()["exitCode"], 0);
}

TEST_F(BridgeWindows, ShellOperationsFollowThePermissionTable) {
  EXPECT_EQ(invoke("window.set_title", "main", R"({"title":"*list.trn2 - Tarn 2"})"), support::Json({{"ok", nullptr}}));
  EXPECT_EQ(window("main")["title"], "*list.trn2 - Tarn 2");
  // The same command that main may use is refused for the splash, and the refusal arrives as an
  // "err" value naming the command.
  EXPECT_EQ(invoke("window.set_title", "splashscreen", R"({"title":"x"})"),
            support::Json({{"err", "Command window.set_title not allowed by ACL"}}));
  EXPECT_EQ(invoke("event.listen", "splashscreen", R"({"event":"x"})"),
            support::Json({{"err", "Command event.listen not allowed by ACL"}}));
  // Only the presence of "ok" is checked, as the value returned for a listener is not fixed here.
  EXPECT_TRUE(invoke("event.listen", "help", R"({"event":"theme-changed"})").contains("ok"));
  // The call succeeds, but a width of 100 is raised to the window's minimum of 600.
  EXPECT_EQ(invoke("window.set_size", "main", R"({"width":100,"height":100})"), support::Json({{"ok", nullptr}}));
  EXPECT_EQ(window("main")["width"], 600);
  EXPECT_EQ(invoke("clipboard.write_text", "main", R"({"text":"cond"})"), support::Json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("clipboard.read_text", "main"), support::Json({{"ok", "cond"}}));
  EXPECT_EQ(invoke("drag.start", "main", R"({"paths":["/a.wav"]})"), support::Json({{"ok", nullptr}}));
  // One entry for each drag, and each entry is itself a list of paths, hence the nested array.
  EXPECT_EQ(window("main")["dragged"], support::Json::array({support::Json::array({"/a.wav"})}));
}

TEST_F(BridgeWindows, DropsAndCloseRequestsReachTheListeningPage) {
  // Guards the text below, which the listener thread appends to while the test thread searches it.
  std::mutex mutex;
  std::string received;
  std::thread listener([&] {
    httplib::Client sse("127.0.0.1", port_);
    sse.set_read_timeout(10, 0);
    // Events may arrive split over several chunks, so the search covers all the text so far.
    // Returning false once the close request is in ends the stream and lets the thread finish.
    sse.Get("/events?window=main", {{"X-Tarn-Token", "t"}}, [&](const char* data, size_t size) {
      std::lock_guard lock(mutex);
      received.append(data, size);
      return received.find("close-requested") == std::string::npos;
    });
  });
  auto seen = [&](const char* text) {
    std::lock_guard lock(mutex);
    return received.find(text) != std::string::npos;
  };
  // Waits up to 5 seconds (500 times 10 ms) for the stream's greeting, so that the drop is not
  // posted before anyone is connected.
  for (int i = 0; i < 500 && !seen(": connected"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(seen(": connected"));

  ASSERT_EQ(post("/windows/main/drop", R"({"paths":["/x/a b.wav","/y"]})")->body, "null");
  // The paths must be an array; a single string is a bad request.
  EXPECT_EQ(post("/windows/main/drop", R"({"paths":"/x"})")->status, 400);
  // Without a listener the window simply closes; with one, the page is asked.
  ASSERT_TRUE(invoke("event.listen", "main", R"({"event":"window:close-requested"})").contains("ok"));
  EXPECT_EQ(post("/windows/main/close")->body, R"({"closeRequested":true})");
  // After the join the stream is over and the received text is complete, so the drop event can be
  // looked up without waiting.
  listener.join();
  EXPECT_TRUE(seen(
      R"(data: {"event":"window:drag-drop","payload":{"paths":["/x/a b.wav","/y"],"rejected":[],"position":{"x":0,"y":0}}})"));
  // Asking the page does not close the window. The page decides, and destroying the window closes
  // it without a further request.
  EXPECT_EQ(window("main")["closed"], false);
  EXPECT_EQ(invoke("window.destroy", "main"), support::Json({{"ok", nullptr}}));
  EXPECT_EQ(window("main")["closed"], true);
}

TEST_F(BridgeWindows, CopiedFilesShowAsTheUriListAFileManagerReads) {
  EXPECT_EQ(model()["clipboardUriList"], "");
  invoke("copy_files_to_clipboard", "main", R"({"paths":["/m/a b#1.wav","/m/\u00e4\nx.wav"]})");
  // The slashes stay while space, "#" and newline are percent-encoded; "ä" becomes its two UTF-8
  // bytes, C3 and A4. Each address, the last included, ends in CR LF.
  EXPECT_EQ(model()["clipboardUriList"], "file:///m/a%20b%231.wav\r\nfile:///m/%C3%A4%0Ax.wav\r\n");
}

}  // namespace
}  // namespace tarn2
