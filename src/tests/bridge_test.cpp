// The loopback shell: who may call it, the invoke round trip, and events that
// reach only the window they were sent to.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "commands/app_context.h"
#include "shell/bridge/bridge_server.h"

namespace tarn2 {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<shell::bridge::BridgeServer>(ctx_, "secret-token");
    server_->set_file_server([](const std::string& target, int& status, std::string& type, std::string& body) {
      const std::string path = target.substr(0, target.find('?'));
      status = 200;
      type = path == "/" ? "text/html" : "text/plain";
      body = path == "/" ? "<html><head></head><body>page</body></html>" : "file " + path;
    });
    ctx_.set_shell(server_.get());
    port_ = server_->bind(0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(10, 0);
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
    ctx_.set_shell(nullptr);
  }

  httplib::Headers auth() const { return {{"X-Tarn-Token", "secret-token"}}; }

  commands::AppContext ctx_{2, 2};
  std::unique_ptr<shell::bridge::BridgeServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(BridgeTest, RefusesRequestsWithoutTokenOrLoopbackHost) {
  auto none = client_->Post("/invoke/get_os_locale", "{}", "application/json");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 403);
  auto wrong = client_->Get("/?token=other");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  httplib::Headers rebound = auth();
  rebound.emplace("Host", "evil.example:" + std::to_string(port_));
  auto host = client_->Get("/", rebound);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->status, 403);
  auto query = client_->Get("/assets/x.js?token=secret-token");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 200);
  EXPECT_EQ(query->body, "file /assets/x.js");
}

TEST_F(BridgeTest, InvokeAnswersOkOrErr) {
  auto refused = client_->Post("/invoke/is_directory", auth(), "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 200);
  EXPECT_EQ(refused->body,
            R"({"err":"invalid args `path` for command `is_directory`: command is_directory missing required key path"})");
  auto unknown = client_->Post("/invoke/Get_os_locale", auth(), "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, R"({"err":"Command Get_os_locale not found"})");
  auto bad_json = client_->Post("/invoke/is_directory", auth(), "{", "application/json");
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->body, R"({"err":"invalid JSON arguments: EOF while parsing an object at line 1 column 1"})");
}

TEST_F(BridgeTest, PagesGetTheGlobalInterfaceAndTheCookie) {
  auto page = client_->Get("/?token=secret-token&window=help");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("<html><head><script>"), 0u);
  EXPECT_NE(page->body.find("const WINDOW = \"help\";"), std::string::npos);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
  auto with_cookie = client_->Get("/x", {{"Cookie", "tarn_token_" + std::to_string(port_) + "=secret-token"}});
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 200);
}

TEST_F(BridgeTest, EventsReachOnlyTheNamedWindow) {
  std::mutex mutex;
  std::string received;
  auto seen = [&](const char* text) {
    std::lock_guard lock(mutex);
    return received.find(text) != std::string::npos;
  };
  std::thread listener([&] {
    httplib::Client sse("127.0.0.1", port_);
    sse.set_read_timeout(10, 0);
    sse.Get("/events?window=main", auth(), [&](const char* data, size_t size) {
      std::lock_guard lock(mutex);
      received.append(data, size);
      return received.find("\"second\"") == std::string::npos;
    });
  });
  for (int i = 0; i < 500 && !seen(": connected"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(seen(": connected"));
  server_->emit_to("help", "theme-changed", support::Json{{"theme", "dark"}});
  server_->emit_to("main", "open-files", support::Json::array({"/a.trn2"}));
  server_->emit_to("main", "second", nullptr);
  listener.join();
  EXPECT_TRUE(seen(R"(data: {"event":"open-files","payload":["/a.trn2"]})"));
  EXPECT_FALSE(seen("theme-changed"));
}

}  // namespace
}  // namespace tarn2
