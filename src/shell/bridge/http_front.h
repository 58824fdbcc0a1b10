#pragma once
// The bridge's door: accepts loopback connections and reads each request's head
// on one poll thread, under a deadline and size limits, before any request
// worker sees it. A head that breaks a limit, fails the admission check or
// announces a body beyond the limit is answered there and then; an event stream
// is handed to its own writer; only an admitted request reaches a worker, which
// answers it through cpp-httplib's request processing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "shell/bridge/request_head.h"

namespace tarn2::shell::bridge {

// The type of every JSON reply. Replies travel over loopback, where compressing
// them costs far more time than it saves (seconds for a large list), and
// cpp-httplib compresses a reply whose type is exactly "application/json"
// whenever the browser offers an encoding; with the charset named it leaves it
// plain.
inline constexpr const char* kJsonReplyType = "application/json; charset=utf-8";

struct FrontLimits {
  HeadLimits head;
  // Open connections, event streams not counted. When a new one would pass the
  // limit, the one that has waited longest for its head is dropped for it.
  size_t max_connections = 256;
  // The whole head must arrive within this time of the connection opening (or of
  // the previous answer on a kept-alive connection).
  std::chrono::milliseconds head_timeout{5000};
  // The largest request the page makes is a filter of the whole list: 100,000
  // files come to about 50 MiB of JSON, 66 MiB when every name is 255 bytes long.
  uint64_t max_body = 96ull * 1024 * 1024;
  // A chunked body announces no size, so it cannot be refused before it is read;
  // the page always sends a length, and tools send small chunked bodies only.
  uint64_t max_chunked_body = 1024 * 1024;
  size_t workers = 32;
  // Each wait for the socket while a worker reads a body or writes an answer.
  std::chrono::milliseconds io_timeout{10000};
};

// What the door does with a complete head.
struct Admission {
  enum class Kind { Refuse, Stream, Process };
  Kind kind = Kind::Process;
  int status = 0;      // Refuse: the answer's status and text
  std::string text;
  std::string window;  // Stream: the window whose events it carries

  static Admission refuse(int status, std::string text) { return {Kind::Refuse, status, std::move(text), {}}; }
  static Admission stream(std::string window) { return {Kind::Stream, 0, {}, std::move(window)}; }
  static Admission process() { return {}; }
};

// cpp-httplib's routing and request processing, fed one connection at a time by
// the door's workers instead of by its own accept loop.
class RequestProcessor : public httplib::Server {
 public:
  // Answers one request read from `stream`; true when the connection may carry another.
  bool answer(httplib::Stream& stream);
  // While a socket is set, streamed answers (content providers) run; once it is
  // taken away they end, as they would when the library's own loop stops.
  void set_serving(int listen_fd) { svr_sock_ = listen_fd; }
  void stop_serving() { svr_sock_ = INVALID_SOCKET; }
};

class HttpFront {
 public:
  using Admit = std::function<Admission(const RequestHead&)>;
  // Takes over the socket of an admitted event stream; false when none may open.
  using OpenStream = std::function<bool(int fd, const std::string& window)>;

  HttpFront(FrontLimits limits, Admit admit, OpenStream open_stream, RequestProcessor& processor);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds 127.0.0.1:port (0 picks a free one); returns the bound port or -1.
  int bind(int port);
  // Serves on the calling thread until stop(); the workers end before it returns.
  void run();
  void stop();

  const FrontLimits& limits() const { return limits_; }

 private:
  struct Waiting {
    std::string buffer;
    std::chrono::steady_clock::time_point deadline;
    bool draining = false;  // answered and closing: what still arrives is read and dropped
  };
  struct Work {
    int fd = -1;
    std::string buffer;
    uint64_t budget = 0;  // bytes the request may take: head and body
    bool drain = false;   // handed back answered, to be drained and closed
  };

  void accept_all();
  void read_from(int fd, Waiting& waiting);
  // Acts on a complete head, or waits for more; false when `fd` left the waiting set.
  bool examine(int fd, Waiting& waiting);
  void answer_and_close(int fd, Waiting& waiting, int status, const std::string& text);
  void close_waiting(int fd);
  void evict_oldest();
  void take_handbacks();
  void work();
  void hand_back(int fd, std::string rest, bool drain);
  void wake();

  FrontLimits limits_;
  Admit admit_;
  OpenStream open_stream_;
  RequestProcessor& processor_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::map<int, Waiting> waiting_;  // only the run thread touches it
  std::atomic<size_t> open_{0};     // waiting and at work

  std::mutex work_mutex_;
  std::condition_variable work_ready_;
  std::deque<Work> work_;
  std::vector<Work> handbacks_;
  std::vector<std::thread> workers_;
};

}  // namespace tarn2::shell::bridge
