// The loopback shell: who may call it, the invoke round trip, events that reach
// only the window they were sent to, and the limits that keep a slow, idle or
// greedy local client from stopping it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_context.h"
#include "audio_engine/event_emitter.h"
#include "manifest/embedded_files.h"
#include "shell/bridge/bridge_server.h"
#include "shell/bridge/request_head.h"
#include "shell/page_script.h"
#include "support/json_reader.h"

namespace tarn2 {
namespace {

using shell::bridge::BridgeLimits;
using shell::bridge::HeadLimits;
using shell::bridge::read_request_head;

// A raw connection, for requests that no well-behaved client would send.
// Larger than what the kernel buffers for one connection, so a reader that stops reading holds it up.
constexpr size_t kLargeAnswer = 24 * 1024 * 1024;

class RawSocket {
 public:
  // `receive_buffer` (bytes) stands for a reader that takes little at a time.
  explicit RawSocket(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocket() { close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything until the bridge closes the connection (or `marker` arrives); gives
  // up after a generous time so that a fault fails the test instead of hanging it.
  std::string read_until_closed(const std::string& marker = {}) {
    std::string text;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
      if (!marker.empty() && text.find(marker) != std::string::npos) break;
    }
    return text;
  }
  bool closed_by_peer() const { return closed_; }
  // Whether the bridge (listening on `server_port`) has given up on this connection: the
  // kernel's table shows its end closing, or gone. Seen without reading, so a reader that
  // stopped can wait for the bridge's decision instead of for a time.
  bool let_go_by(int server_port) const {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len) != 0) return false;
    const unsigned ours = ntohs(self.sin_port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      unsigned local_port = 0, remote_port = 0, state = 0;
      if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %x", &local_port, &remote_port, &state) != 3) continue;
      if (local_port == static_cast<unsigned>(server_port) && remote_port == ours) return state != kTcpEstablished;
    }
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  static constexpr unsigned kTcpEstablished = 1;
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Text that any encoder would shrink, as a page's script does.
const std::string kScript = [] {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "export const value" + std::to_string(i % 50) + " = 'x';\n";
  return text;
}();

std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class BridgeTest : public ::testing::Test {
 protected:
  virtual BridgeLimits limits() const { return {}; }

  void SetUp() override {
    server_ = std::make_unique<shell::bridge::BridgeServer>(ctx_, "secret-token", limits());
    server_->set_file_server([this](const std::string& target) {
      const std::string path = target.substr(0, target.find('?'));
      manifest::ServedFile file;
      file.content_type = path == "/" ? "text/html" : path == "/packed.js" ? "text/javascript" : "text/plain";
      auto it = files_.find(path);
      file.body = it != files_.end() ? std::string_view(it->second) : std::string_view("file");
      if (path == "/packed.js") file.brotli = {reinterpret_cast<const unsigned char*>(packed_.data()), packed_.size()};
      return file;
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
  // Opens GET /events for `window`: the status line and the connection, read up to the
  // stream's first comment (or its end when refused).
  std::pair<std::string, std::unique_ptr<RawSocket>> open_stream(const std::string& window, int receive_buffer = 0) {
    auto socket = std::make_unique<RawSocket>(port_, receive_buffer);
    socket->send("GET /events?window=" + window + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\nX-Tarn-Token: secret-token\r\n\r\n");
    std::string status = status_line(socket->read_until_closed(": connected\n\n"));
    return {std::move(status), std::move(socket)};
  }
  std::string cookie() const { return "tarn_token_" + std::to_string(port_) + "=secret-token"; }

  // The files the server serves; anything else is "file".
  const std::map<std::string, std::string> files_{
      {"/", "<html><head></head><body>page</body></html>"},
      {"/assets/x.js", "file /assets/x.js"},
      {"/large", std::string(kLargeAnswer, 'x')},
      {"/packed.js", kScript},
  };
  // /packed.js as the build stores it.
  const std::string packed_ = brotli(kScript);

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
  EXPECT_EQ(
      refused->body,
      R"({"err":"invalid args `path` for command `is_directory`: command is_directory missing required key path"})");
  auto unknown = client_->Post("/invoke/Get_os_locale", auth(), "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, R"({"err":"Command Get_os_locale not found"})");
  auto bad_json = client_->Post("/invoke/is_directory", auth(), "{", "application/json");
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->body, R"({"err":"invalid JSON arguments: EOF while parsing an object at line 1 column 1"})");
}

TEST_F(BridgeTest, PagesGetTheGlobalInterfaceWithTheTokenAndTheCookie) {
  auto page = client_->Get("/?token=secret-token&window=help");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("<html><head><script>"), 0u);
  EXPECT_NE(page->body.find(R"(})({"token":"secret-token","transport":"bridge","window":"help"});</script>)"),
            std::string::npos);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
  auto with_cookie = client_->Get("/x", {{"Cookie", cookie()}});
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 200);
}

// Another local page's browser sends the cookie (every port of 127.0.0.1 is one site),
// and a tool may send anything: only the header acts, and a request that a browser
// marks as coming from another origin is refused whatever it carries.
TEST_F(BridgeTest, OnlyTheTokenHeaderActsAndOtherOriginsAreRefused) {
  const std::string port = std::to_string(port_);
  const std::string header = "X-Tarn-Token: secret-token\r\n";
  const std::string by_cookie = "Cookie: " + cookie() + "\r\n";
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"a call with the header", "POST", "/invoke/get_os_locale", header, 200},
      {"a call with the cookie", "POST", "/invoke/get_os_locale", by_cookie, 403},
      {"a call with the token in the address", "POST", "/invoke/get_os_locale?token=secret-token", "", 403},
      {"an event sent with the cookie", "POST", "/emit", by_cookie, 403},
      {"a drop with the cookie", "POST", "/windows/main/drop", by_cookie, 403},
      {"a close with the cookie", "POST", "/windows/main/close", by_cookie, 403},
      {"a dialog answer with the cookie", "POST", "/dialogs/answer", by_cookie, 403},
      {"the window model with the cookie", "GET", "/windows", by_cookie, 403},
      {"the dialog model with the cookie", "GET", "/dialogs", by_cookie, 403},
      {"the window model with the header", "GET", "/windows", header, 200},
      {"a file with the cookie", "GET", "/assets/x.js", by_cookie, 200},
      {"the page's start address", "GET", "/?token=secret-token&window=main", "", 200},
      {"a call from another port's page", "POST", "/invoke/get_os_locale", header + "Origin: http://127.0.0.1:8000\r\n",
       403},
      {"a call from a page of a name for this host", "POST", "/invoke/get_os_locale",
       header + "Origin: http://evil.test:" + port + "\r\n", 403},
      {"a call from an opaque origin", "POST", "/invoke/get_os_locale", header + "Origin: null\r\n", 403},
      {"a call from the own origin", "POST", "/invoke/get_os_locale", header + "Origin: http://127.0.0.1:" + port + "\r\n",
       200},
      {"a call from the own origin by name", "POST", "/invoke/get_os_locale",
       header + "Origin: http://localhost:" + port + "\r\n", 200},
      {"a call from the own origin and another", "POST", "/invoke/get_os_locale",
       header + "Origin: http://127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:8000\r\n", 403},
      {"a call from the same site", "POST", "/invoke/get_os_locale", header + "Sec-Fetch-Site: same-site\r\n", 403},
      {"a call from another site", "POST", "/invoke/get_os_locale", header + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"a call from the same origin", "POST", "/invoke/get_os_locale", header + "Sec-Fetch-Site: same-origin\r\n", 200},
      {"a page the user opened", "GET", "/", by_cookie + "Sec-Fetch-Site: none\r\n", 200},
      {"a script taken by another port's page", "GET", "/assets/x.js", by_cookie + "Sec-Fetch-Site: same-site\r\n",
       403},
      // The router serves the decoded path, so the door decides on it, and refuses a
      // path whose decoding is anything but plain.
      {"the dialog model by an escaped letter with the cookie", "GET", "/%64ialogs", by_cookie, 403},
      {"the window model by an escaped letter with the cookie", "GET", "/%77indows", by_cookie, 403},
      {"the window model escaped whole with the cookie", "HEAD", "/%77%69%6E%64%6f%77%73?x=1", by_cookie, 403},
      {"the window model by an escaped letter with the header", "GET", "/%77indows", header, 200},
      {"a file named by escapes of UTF-8", "GET", "/assets/%E3%81%82.js", by_cookie, 200},
      {"an escaped slash", "GET", "/assets%2Fx.js", by_cookie, 400},
      {"a parent segment", "GET", "/assets/../windows", by_cookie, 400},
      {"an escaped parent segment", "GET", "/assets/%2E%2E/dialogs", header, 400},
      {"a dot segment", "GET", "/./windows", by_cookie, 400},
      {"a backslash", "GET", "/assets\\x.js", by_cookie, 400},
      {"an escaped backslash", "GET", "/assets%5Cx.js", by_cookie, 400},
      {"an escaped NUL", "GET", "/windows%00", by_cookie, 400},
      {"an escaped line feed", "GET", "/x%0Ay", header, 400},
      {"an escaped question mark", "GET", "/windows%3F", by_cookie, 400},
      {"a fragment", "GET", "/windows#x", by_cookie, 400},
      {"an overlong slash", "GET", "/assets%C0%AFx.js", by_cookie, 400},
      {"a byte that is not UTF-8", "GET", "/x%FF", by_cookie, 400},
      {"an escape encoded twice", "GET", "/%2564ialogs", by_cookie, 400},
      {"an escape encoded twice by its digits", "GET", "/%25%36%34ialogs", by_cookie, 400},
      {"a wide escape", "GET", "/%u0064ialogs", by_cookie, 400},
      {"a malformed escape", "GET", "/x%zz", by_cookie, 400},
      {"a cut escape", "GET", "/x%4", by_cookie, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawSocket socket(port_);
    ASSERT_TRUE(socket.connected());
    socket.send(c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + c.headers +
                "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    const std::map<int, std::string> reasons{{200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}};
    const std::string answer = socket.read_until_closed();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 " + std::to_string(c.status) + " " + reasons.at(c.status));
    // Nothing of the models leaves by a refused request.
    if (c.status != 200) {
      EXPECT_EQ(answer.find("clipboard"), std::string::npos);
    }
  }
  // The event stream is the page's own fetch: the cookie opens it.
  RawSocket stream(port_);
  stream.send("GET /events?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + by_cookie +
              "Sec-Fetch-Site: same-origin\r\n\r\n");
  EXPECT_EQ(status_line(stream.read_until_closed(": connected\n\n")), "HTTP/1.1 200 OK");
  // Nothing the refused requests asked for happened.
  for (const auto& w : server_->windows_json()["windows"]) EXPECT_EQ(w["closed"], false) << w["label"];
}

// The page's files are stored compressed at build time: a client that takes Brotli gets
// the stored bytes, any other the plain ones, and nothing is compressed per request.
TEST_F(BridgeTest, FilesGoOutAsStoredOrPlainNeverCompressedAgain) {
  httplib::Client raw("127.0.0.1", port_);
  raw.set_decompress(false);
  struct Case {
    const char* accept;
    bool brotli;
  };
  const Case cases[] = {
      {"br", true},
      {"gzip, deflate, br", true},
      {"gzip;q=1.0, BR;q=0.5", true},
      {"*", true},
      {"gzip, deflate", false},
      {"br;q=0, gzip", false},
      {"br;q=0.000", false},
      {"*, br;q=0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    httplib::Headers headers = auth();
    headers.emplace("Accept-Encoding", c.accept);
    auto res = raw.Get("/packed.js", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.brotli ? "br" : "");
    EXPECT_EQ(res->body, c.brotli ? packed_ : kScript);
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
  }
  // Files without stored bytes, and the page with its script, go out plain whatever is offered.
  for (const char* path : {"/assets/x.js", "/?window=help"}) {
    SCOPED_TRACE(path);
    auto res = raw.Get(path, {{"X-Tarn-Token", "secret-token"}, {"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(res->body.find(path[1] == 'a' ? "file /assets/x.js" : "<html><head><script>"), 0u);
  }
}

// Files are stored compressed and calls answer whole: a range is ignored, and the
// whole answer goes out as a plain 200 whatever the range says.
TEST_F(BridgeTest, RangesAreIgnored) {
  httplib::Client raw("127.0.0.1", port_);
  raw.set_decompress(false);
  struct Case {
    const char* what;
    std::string path;
    std::string accept;
    std::string expected;
  };
  const Case cases[] = {
      {"stored bytes", "/packed.js", "br", packed_},
      {"plain bytes", "/packed.js", "", kScript},
      {"a file without stored bytes", "/assets/x.js", "br", "file /assets/x.js"},
  };
  for (const auto& c : cases) {
    for (const char* range : {"bytes=0-9", "bytes=5-", "bytes=-3", "bytes=0-1,4-5", "bytes=x", "items=0-1"}) {
      SCOPED_TRACE(std::string(c.what) + " " + range);
      auto res = raw.Get(c.path, {{"X-Tarn-Token", "secret-token"}, {"Accept-Encoding", c.accept}, {"Range", range}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_FALSE(res->has_header("Content-Range"));
      EXPECT_EQ(res->body, c.expected);
    }
  }
  auto call = raw.Post("/invoke/is_directory", {{"X-Tarn-Token", "secret-token"}, {"Range", "bytes=0-4"}},
                       R"({"path":"/"})", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  EXPECT_FALSE(call->has_header("Content-Range"));
  EXPECT_EQ(call->body, R"({"ok":true})");
}

// Calls are read and answered by the door's workers themselves: the connection
// carries the next request when the client keeps it, a client that waits for
// "100 Continue" gets it before it sends the body, and "Connection: close" ends it.
TEST_F(BridgeTest, CallsKeepTheConnectionAsHttpSays) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Tarn-Token: secret-token\r\n";
  auto call = [&](const std::string& command, const std::string& body, const std::string& more = {}) {
    return "POST /invoke/" + command + " HTTP/1.1\r\n" + host + more +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  {
    // Two calls sent together, then a third after the answers, on one connection.
    RawSocket socket(port_);
    socket.send(call("is_directory", R"({"path":"/"})") + call("is_directory", R"({"path":"/nowhere"})"));
    std::string answers = socket.read_until_closed("{\"ok\":false}");
    EXPECT_EQ(count(answers, "HTTP/1.1 200 OK"), 2u);
    EXPECT_LT(answers.find("{\"ok\":true}"), answers.find("{\"ok\":false}"));
    socket.send(call("is_directory", "{\"path\":\"/\"}", "Connection: close\r\n"));
    answers = socket.read_until_closed();
    EXPECT_TRUE(socket.closed_by_peer());
    EXPECT_EQ(status_line(answers), "HTTP/1.1 200 OK");
    EXPECT_NE(answers.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answers.find("\r\n\r\n{\"ok\":true}"), std::string::npos);
  }
  {
    // A body larger than the door reads with the head, held back until the client hears "100 Continue".
    const std::string body = "{\"path\":\"/\"" + std::string(100 * 1024, ' ') + "}";
    const std::string request = call("is_directory", body, "Expect: 100-continue\r\nConnection: close\r\n");
    RawSocket socket(port_);
    socket.send(request.substr(0, request.size() - body.size()));
    EXPECT_EQ(socket.read_until_closed("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    socket.send(body);
    const std::string answer = socket.read_until_closed();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.substr(answer.size() - 11), "{\"ok\":true}");
  }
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
  server_->emit_to("help", "theme-changed", R"({"theme":"dark"})");
  server_->emit_to("main", "open-files", R"(["/a.trn2"])");
  server_->emit_to("main", "second", "null");
  listener.join();
  EXPECT_TRUE(seen(R"(data: {"event":"open-files","payload":["/a.trn2"]})"));
  EXPECT_FALSE(seen("theme-changed"));
}

// What reaches the page is the writer's own text: keys in the order they were
// written (never sorted), a page's payload as the page wrote it.
TEST_F(BridgeTest, EventsAndChannelMessagesKeepTheirWritersOrder) {
  std::mutex mutex;
  std::string received;
  auto seen = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return received.find(text) != std::string::npos;
  };
  std::thread listener([&] {
    httplib::Client sse("127.0.0.1", port_);
    sse.set_read_timeout(20, 0);
    sse.Get("/events?window=main", auth(), [&](const char* data, size_t size) {
      std::lock_guard lock(mutex);
      received.append(data, size);
      return received.find("\"done\":true") == std::string::npos;
    });
  });
  for (int i = 0; i < 500 && !seen(": connected"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(seen(": connected"));

  audio_engine::PlaybackEventEmitter emitter;
  emitter.set_app_handle(&ctx_);
  audio_core::playback::PlaybackEvent stopped;
  stopped.kind = audio_core::playback::PlaybackEvent::Kind::Stopped;
  emitter.emit_engine_event(stopped);
  auto page = client_->Post("/invoke/event.emit_to", auth(),
                            R"({"target":"main","event":"page-said","payload":{ "z" : 1, "a": [2, 3.50, "b c"] }})",
                            "application/json");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, R"({"ok":null})");
  auto started = client_->Post("/invoke/validate_audio_files_streaming", auth(),
                               R"({"paths":["/no/such/dir/a.wav"],"batchSize":50,"onProgress":"__CHANNEL__:7"})",
                               "application/json");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->body, R"({"ok":null})");
  listener.join();
  std::lock_guard lock(mutex);
  EXPECT_NE(
      received.find(
          R"(data: {"event":"audio:playback-event","payload":{"type":"Stopped","payload":{"reason":{"type":"UserRequest"}}}})"
          "\n\n"),
      std::string::npos)
      << received;
  EXPECT_NE(received.find(R"(data: {"event":"page-said","payload":{"z":1,"a":[2,3.50,"b c"]}})"
                          "\n\n"),
            std::string::npos)
      << received;
  EXPECT_NE(received.find(R"(data: {"event":"__channel__","payload":{"id":7,"index":0,"message":{"validFiles":[],)"
                          R"("invalidFiles":["/no/such/dir/a.wav"],"invalidFileDetails":[{"name":"a.wav",)"
                          R"("kind":"cannotRead","code":"notFound"}],"done":true,"progress":1,"total":1}}})"
                          "\n\n"),
            std::string::npos)
      << received;
}

TEST(PageScript, EventAndChannelTextsGoOutAsWritten) {
  EXPECT_EQ(shell::event_message("export:event", R"({"type":"fileStarted","fileId":"a"})"),
            R"({"event":"export:event","payload":{"type":"fileStarted","fileId":"a"}})");
  EXPECT_EQ(shell::channel_payload(3, 1, R"({"validFiles":[],"done":true})"),
            R"({"id":3,"index":1,"message":{"validFiles":[],"done":true}})");
  // The desktop shell runs these in the page.
  EXPECT_EQ(shell::event_script("audio:playback-event", R"({"type":"Error","payload":{"message":" "}})"),
            R"(window.__tarnBackend.event("audio:playback-event",{"type":"Error","payload":{"message":" "}});)");
  EXPECT_EQ(shell::channel_script(3, 1, R"({"z":0,"a":1})"), R"(window.__tarnBackend.channel(3,1,{"z":0,"a":1});)");
}

TEST_F(BridgeTest, AFormTypedBodyIsReadLikeAnyOther) {
  // The type says form; the body is the call's JSON arguments, far beyond a form's usual few KiB.
  const std::string body = "{" + std::string(100 * 1024, ' ') + "}";
  for (const char* type : {"application/x-www-form-urlencoded", "multipart/form-data; boundary=x", "text/plain"}) {
    auto res = client_->Post("/invoke/get_os_locale", auth(), body, type);
    ASSERT_TRUE(res) << type;
    EXPECT_EQ(res->status, 200) << type;
    EXPECT_EQ(res->body.rfind("{\"ok\":", 0), 0u) << type << ": " << res->body;
  }
}

TEST(RequestHead, ReadsOrRefusesHeads) {
  const HeadLimits limits{256, 4};
  struct Case {
    const char* what;
    std::string text;
    int status;  // 0 with a head, 0 without one means "wait for more"
    bool complete;
  };
  const Case cases[] = {
      {"a plain head", "GET /x?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A:  v \r\n\r\nbody", 0, true},
      {"lines ended by LF alone", "GET / HTTP/1.0\nHost: a\n\n", 0, true},
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", 0, false},
      {"a header without a colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400, false},
      {"a blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400, false},
      {"a folded header line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400, false},
      {"an unknown version", "GET / HTTP/2.0\r\n\r\n", 400, false},
      {"a target that is no path", "GET http://evil.example/ HTTP/1.1\r\n\r\n", 400, false},
      {"too many headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", 431, false},
      {"a head that never ends within the limit", "GET / HTTP/1.1\r\nA: " + std::string(300, 'x'), 431, false},
      {"a head that ends beyond the limit", "GET / HTTP/1.1\r\nA: " + std::string(300, 'x') + "\r\n\r\n", 431, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = read_request_head(c.text, limits);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.head.has_value(), c.complete);
  }
  auto head = read_request_head(cases[0].text, limits).head;
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->routed_path(), "/x");
  EXPECT_EQ(head->size, cases[0].text.size() - 4);
  EXPECT_EQ(head->single("x-a"), "v");
}

TEST(RequestHead, HostMustBeOneLoopbackNameWithTheOwnPort) {
  const HeadLimits limits;
  auto with_hosts = [&](std::vector<std::string> hosts) {
    std::string text = "GET / HTTP/1.1\r\n";
    for (const auto& host : hosts) text += "Host: " + host + "\r\n";
    return *read_request_head(text + "\r\n", limits).head;
  };
  struct Case {
    std::vector<std::string> hosts;
    bool allowed;
  };
  const Case cases[] = {
      {{"127.0.0.1"}, true},
      {{"localhost"}, true},
      {{"127.0.0.1:8123"}, true},
      {{"LocalHost:8123"}, true},
      {{"127.0.0.1:8124"}, false},
      {{"127.0.0.1:08123"}, false},
      {{"127.0.0.1:"}, false},
      {{"127.0.0.1:1@evil.example"}, false},
      {{"127.0.0.1:8123@evil.example"}, false},
      {{"127.0.0.1.evil.example"}, false},
      {{"evil.example:8123"}, false},
      {{"[::1]:8123"}, false},
      {{""}, false},
      {{}, false},
      {{"127.0.0.1:8123", "127.0.0.1:8123"}, false},
      {{"127.0.0.1:8123", "evil.example"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.hosts));
    EXPECT_EQ(shell::bridge::loopback_host(with_hosts(c.hosts), 8123), c.allowed);
  }
}

TEST(RequestHead, ContentLengthAndQuery) {
  auto head = [](const std::string& headers) {
    return *read_request_head("GET /events?window=help&token=a%2Bb+c&flag HTTP/1.1\r\n" + headers + "\r\n", {}).head;
  };
  EXPECT_EQ(shell::bridge::content_length(head("")), 0u);
  EXPECT_EQ(shell::bridge::content_length(head("Content-Length: 12\r\n")), 12u);
  EXPECT_EQ(shell::bridge::content_length(head("Content-Length: 12\r\ncontent-length: 12\r\n")), 12u);
  for (const char* bad : {"12\r\nContent-Length: 13", "-1", "+5", "1e3", "", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(shell::bridge::content_length(head(std::string("Content-Length: ") + bad + "\r\n")));
  }
  const auto h = head("");
  EXPECT_EQ(h.query("window"), "help");
  EXPECT_EQ(h.query("token"), "a+b c");
  EXPECT_EQ(h.query("flag"), "");
  EXPECT_FALSE(h.query("win"));
}

TEST_F(BridgeTest, HostRuleHoldsOnTheWire) {
  auto ask = [&](const std::string& host_lines) {
    RawSocket socket(port_);
    EXPECT_TRUE(socket.connected());
    socket.send("GET /x HTTP/1.1\r\n" + host_lines + "X-Tarn-Token: secret-token\r\nConnection: close\r\n\r\n");
    return status_line(socket.read_until_closed());
  };
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(ask("Host: " + own + "\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(ask("Host: localhost:" + std::to_string(port_) + "\r\n"), "HTTP/1.1 200 OK");
  EXPECT_EQ(ask("Host: 127.0.0.1:1@evil.example\r\n"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(ask("Host: " + own + "\r\nHost: evil.example\r\n"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(ask("Host: 127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1) + "\r\n"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(ask(""), "HTTP/1.1 403 Forbidden");
}

// Small limits, so that each one is reached with a handful of sockets.
class BridgeLimitsTest : public BridgeTest {
 protected:
  BridgeLimits limits() const override {
    BridgeLimits limits;
    limits.front.head = {1024, 10};
    limits.front.head_timeout = std::chrono::milliseconds(300);
    limits.front.max_connections = 8;
    limits.front.max_body = 1000;
    limits.front.max_chunked_body = 1000;
    limits.front.workers = 4;
    limits.front.whole_request_workers = 1;
    limits.front.door_body_max = 100;
    limits.front.transfer_grace = std::chrono::milliseconds(300);
    limits.front.min_transfer_rate = 1000;
    limits.front.max_unread = 64 * 1024;
    limits.streams.per_window = 2;
    limits.streams.total = 3;
    limits.streams.max_backlog = 256 * 1024;
    return limits;
  }
  std::string head(const std::string& request_line, const std::string& more = {}) const {
    return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Tarn-Token: secret-token\r\n" + more +
           "\r\n";
  }
  // The page's own call, which must get through whatever else is going on.
  void expect_invoke_answered() {
    auto res = client_->Post("/invoke/get_os_locale", auth(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.rfind("{\"ok\":", 0), 0u) << res->body;
  }
};

TEST_F(BridgeLimitsTest, SlowAndOversizedHeadsAreDropped) {
  RawSocket slow(port_);
  ASSERT_TRUE(slow.send("POST /invoke/get_os_locale HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  expect_invoke_answered();
  // The rest of the head never comes: the connection goes without an answer.
  EXPECT_EQ(slow.read_until_closed(), "");
  EXPECT_TRUE(slow.closed_by_peer());

  RawSocket many(port_);
  std::string headers;
  for (int i = 0; i < 11; ++i) headers += "X-N" + std::to_string(i) + ": 1\r\n";
  many.send(head("GET /x HTTP/1.1", headers));
  EXPECT_EQ(status_line(many.read_until_closed()), "HTTP/1.1 431 Request Header Fields Too Large");

  RawSocket large(port_);
  large.send(head("GET /x HTTP/1.1", "X-Big: " + std::string(2000, 'x') + "\r\n"));
  EXPECT_EQ(status_line(large.read_until_closed()), "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(BridgeLimitsTest, BodiesBeyondTheLimitAreRefusedBeforeTheyAreRead) {
  RawSocket announced(port_);
  // Only the head is sent: the answer must not wait for the body.
  announced.send(head("POST /invoke/get_os_locale HTTP/1.1", "Content-Length: 1001\r\n"));
  const std::string refused = announced.read_until_closed();
  EXPECT_EQ(status_line(refused), "HTTP/1.1 413 Payload Too Large");
  EXPECT_NE(refused.find("at most 1000 bytes"), std::string::npos);

  RawSocket chunked(port_);
  chunked.send(head("POST /invoke/get_os_locale HTTP/1.1", "Transfer-Encoding: chunked\r\n"));
  for (int i = 0; i < 11 && chunked.send("64\r\n" + std::string(100, ' ') + "\r\n"); ++i) {
  }
  EXPECT_EQ(status_line(chunked.read_until_closed("\r\n\r\n")), "HTTP/1.1 413 Payload Too Large");

  RawSocket small_chunks(port_);
  small_chunks.send(head("POST /invoke/get_os_locale HTTP/1.1", "Transfer-Encoding: chunked\r\nConnection: close\r\n") +
                    "2\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(status_line(small_chunks.read_until_closed()), "HTTP/1.1 200 OK");

  RawSocket both(port_);
  both.send(head("POST /invoke/get_os_locale HTTP/1.1", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n"));
  EXPECT_EQ(status_line(both.read_until_closed()), "HTTP/1.1 400 Bad Request");
  expect_invoke_answered();
}

TEST_F(BridgeLimitsTest, SlowBodiesAreCutOffAndNeverHoldACallThatArrivedWhole) {
  // More slow senders of larger bodies than there are workers for them: each
  // sends a byte now and then, well within each wait but far behind the pace.
  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < 5; ++i) {
    slow.push_back(std::make_unique<RawSocket>(port_));
    slow.back()->send(head("POST /invoke/get_os_locale HTTP/1.1", "Content-Length: 900\r\n") + "[");
  }
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping) {
      for (auto& s : slow) s->send(" ");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // A small body that never completes is dropped with the head's deadline, like a slow head.
  RawSocket small(port_);
  small.send(head("POST /invoke/get_os_locale HTTP/1.1", "Content-Length: 50\r\n") + "{");
  expect_invoke_answered();
  for (auto& s : slow) EXPECT_EQ(status_line(s->read_until_closed()), "HTTP/1.1 408 Request Timeout");
  dripping = false;
  drip.join();
  EXPECT_EQ(small.read_until_closed(), "");
  EXPECT_TRUE(small.closed_by_peer());
  expect_invoke_answered();
}

TEST_F(BridgeLimitsTest, ReadersThatStopReadingLoseTheirAnswersOnceTheyHoldTooMuch) {
  std::vector<std::unique_ptr<RawSocket>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawSocket>(port_, 4096));
    stalled.back()->send(head("GET /large HTTP/1.1"));
  }
  expect_invoke_answered();
  // Left alone past the limit, they are let go: what they find is only part of the answer.
  auto all_let_go = [&] {
    return std::all_of(stalled.begin(), stalled.end(), [&](const auto& s) { return s->let_go_by(port_); });
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!all_let_go() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(all_let_go());
  for (auto& s : stalled) {
    const std::string got = s->read_until_closed();
    EXPECT_TRUE(s->closed_by_peer());
    EXPECT_LT(got.size(), kLargeAnswer);
  }
  // A reader that keeps reading gets all of it, even though it alone is past the limit.
  auto whole = client_->Get("/large", auth());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), kLargeAnswer);
}

TEST_F(BridgeLimitsTest, IdleConnectionsGiveWayToNewOnes) {
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<RawSocket>(port_));
  for (int round = 0; round < 3; ++round) expect_invoke_answered();
  // The oldest idle connection was let go for the new one.
  EXPECT_EQ(idle.front()->read_until_closed(), "");
  EXPECT_TRUE(idle.front()->closed_by_peer());
}

TEST_F(BridgeLimitsTest, NewEventStreamsTakeThePlacesOfTheLongestUnread) {
  auto main1 = open_stream("main");
  auto main2 = open_stream("main");
  auto main3 = open_stream("main");
  for (const auto* opened : {&main1, &main2, &main3}) EXPECT_EQ(opened->first, "HTTP/1.1 200 OK");
  // The window's places were taken: its oldest stream gave way to the new one.
  main1.second->read_until_closed();
  EXPECT_TRUE(main1.second->closed_by_peer());
  auto splash1 = open_stream("splashscreen");
  EXPECT_EQ(splash1.first, "HTTP/1.1 200 OK");
  // All places were taken: the oldest of any window gave way.
  auto splash2 = open_stream("splashscreen");
  EXPECT_EQ(splash2.first, "HTTP/1.1 200 OK");
  main2.second->read_until_closed();
  EXPECT_TRUE(main2.second->closed_by_peer());
  // Only the windows that exist have pages to stream to: made-up labels take no places.
  for (const char* label : {"other", "help"}) EXPECT_EQ(open_stream(label).first, "HTTP/1.1 404 Not Found") << label;
  expect_invoke_answered();

  server_->emit_to("main", "ping", "1");
  EXPECT_NE(main3.second->read_until_closed("ping").find(R"(data: {"event":"ping","payload":1})"), std::string::npos);
  EXPECT_FALSE(main3.second->closed_by_peer());
}

// Floods `window` with `bytes` of events in 64 KiB frames, then one "last" event.
void flood(shell::bridge::BridgeServer& server, const std::string& window, size_t bytes) {
  const std::string big = support::json_string(std::string(64 * 1024, 'x'));
  for (size_t sent = 0; sent < bytes; sent += big.size()) server.emit_to(window, "flood", big);
  server.emit_to(window, "last", "null");
}

// Reads `window`'s stream on a thread of its own until the "last" event arrives.
class StreamReader {
 public:
  StreamReader(int port, const std::string& window)
      : thread_([this, port, window] {
          httplib::Client sse("127.0.0.1", port);
          sse.set_read_timeout(20, 0);
          sse.Get("/events?window=" + window, {{"X-Tarn-Token", "secret-token"}}, [&](const char* data, size_t size) {
            std::lock_guard lock(mutex_);
            received_.append(data, size);
            return received_.find("\"last\"") == std::string::npos;
          });
        }) {}
  ~StreamReader() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool seen(const std::string& text) {
    std::lock_guard lock(mutex_);
    return received_.find(text) != std::string::npos;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

void wait_until(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(BridgeLimitsTest, AStreamWhoseTextPassesItsLimitIsDropped) {
  auto stalled = open_stream("main", 4096);
  ASSERT_EQ(stalled.first, "HTTP/1.1 200 OK");
  // Well past what the kernel holds for the stalled reader and the 256 KiB that may wait here.
  constexpr size_t kFlood = 2 * 1024 * 1024;
  flood(*server_, "main", kFlood);
  const std::string got = stalled.second->read_until_closed();
  EXPECT_TRUE(stalled.second->closed_by_peer());
  EXPECT_LT(got.size(), kFlood);
}

// A stream's reader that has stopped, with text waiting for it far below any size limit.
class BridgeStallTest : public BridgeTest {
 protected:
  BridgeLimits limits() const override {
    BridgeLimits limits;
    limits.streams.stall_timeout = std::chrono::milliseconds(1000);
    return limits;
  }
};

TEST_F(BridgeStallTest, AReaderThatTakesNothingWhileTextWaitsIsDropped) {
  auto stalled = open_stream("main", 4096);
  ASSERT_EQ(stalled.first, "HTTP/1.1 200 OK");
  StreamReader reader(port_, "main");
  wait_until([&] { return reader.seen(": connected"); });
  constexpr size_t kFlood = 2 * 1024 * 1024;
  flood(*server_, "main", kFlood);
  // The reader that reads gets everything, however long the stalled one has waited.
  reader.join();
  EXPECT_TRUE(reader.seen(R"({"event":"last","payload":null})"));
  EXPECT_GT(reader.size(), kFlood);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string got = stalled.second->read_until_closed();
  EXPECT_TRUE(stalled.second->closed_by_peer());
  EXPECT_LT(got.size(), kFlood);
}

// What waits for all streams together is bounded below the sum of their own limits.
class BridgeBacklogTest : public BridgeTest {
 protected:
  BridgeLimits limits() const override {
    BridgeLimits limits;
    limits.streams.max_total_backlog = 3 * 1024 * 1024;
    limits.streams.stall_timeout = std::chrono::seconds(60);
    return limits;
  }
};

TEST_F(BridgeBacklogTest, TheStreamThatHasWaitedLongestGivesWayWhenAllTogetherHoldTooMuch) {
  auto first = open_stream("main", 4096);
  auto second = open_stream("splashscreen", 4096);
  ASSERT_EQ(first.first, "HTTP/1.1 200 OK");
  ASSERT_EQ(second.first, "HTTP/1.1 200 OK");
  constexpr size_t kFlood = 2 * 1024 * 1024;
  flood(*server_, "main", kFlood);
  flood(*server_, "splashscreen", kFlood);
  // The first has waited longer: it went, and the second keeps its text.
  const std::string second_got = second.second->read_until_closed("\"last\"");
  EXPECT_FALSE(second.second->closed_by_peer());
  EXPECT_NE(second_got.find(R"({"event":"last","payload":null})"), std::string::npos);
  const std::string first_got = first.second->read_until_closed();
  EXPECT_TRUE(first.second->closed_by_peer());
  EXPECT_LT(first_got.size(), kFlood);
}

TEST(PageScript, CarriesTheWindowsValuesAndNothingThatEndsAScriptElement) {
  const std::string bridge = shell::bridge_page_script("help", "t</script>");
  EXPECT_EQ(bridge.rfind("((__TARN_SHELL__) => {\n", 0), 0u);
  EXPECT_NE(bridge.find("__tarn"), std::string::npos);
  EXPECT_EQ(bridge.find("missing from this build"), std::string::npos);
  EXPECT_NE(bridge.find(R"(})({"token":"t\u003c/script>","transport":"bridge","window":"help"});)"), std::string::npos);
  const std::string hostile = shell::desktop_page_script("</script><script>alert(1)//", "n0nce");
  EXPECT_EQ(hostile.find("</script>"), std::string::npos);
  EXPECT_NE(hostile.find(R"({"nonce":"n0nce","transport":"gtk","window":"\u003c/script>\u003cscript>alert(1)//"})"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn2
