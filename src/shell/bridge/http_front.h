#pragma once
// The bridge's door: accepts loopback connections and reads each request's head
// on one poll thread, under a deadline and size limits, before any request
// worker sees it. A head that breaks a limit, fails the admission check or
// announces a body beyond the limit is answered there and then; an event stream
// is handed to its own writer; only an admitted request reaches a worker. A
// command's call the worker reads and answers itself, its body read whole into
// one buffer and handed over as it is (the bridge's largest requests are tens of
// megabytes); any other request it answers through cpp-httplib's request
// processing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
  // Of these, the ones kept for requests that arrived whole with their head: a
  // crowd of slow senders can take the others, never these.
  size_t whole_request_workers = 8;
  // Bodies up to this size are read by the door with the head, under the same
  // deadline, so a slow sender of a small request never holds a worker.
  uint64_t door_body_max = 64 * 1024;
  // Each wait for the socket while a worker reads a body or writes an answer.
  std::chrono::milliseconds io_timeout{10000};
  // A larger body must arrive, and an answer be taken, at a steady pace: from
  // when a worker takes the request it has transfer_grace plus one second per
  // min_transfer_rate bytes of body and answer together. A client that
  // dribbles a byte now and then is let go at that deadline.
  std::chrono::milliseconds transfer_grace{10000};
  uint64_t min_transfer_rate = 1024 * 1024;
  // Answer bytes waiting for their readers, across all connections.
  uint64_t max_unread = 64 * 1024 * 1024;
  // Past that limit, how long a writer waits for its reader to take anything:
  // a reader that keeps up is not cut off, one that has stopped soon is.
  std::chrono::milliseconds slow_reader_patience{1000};
};

// What the door does with a complete head.
struct Admission {
  // Call: a command's call, whose body the door's worker reads whole and hands to
  // the call handler itself (a chunked one goes the Process way).
  enum class Kind { Refuse, Stream, Process, Call };
  Kind kind = Kind::Process;
  int status = 0;  // Refuse: the answer's status and text
  std::string text;
  std::string window;   // Stream: the window whose events it carries; Call: the calling window
  std::string command;  // Call: the command

  static Admission refuse(int status, std::string text) { return {Kind::Refuse, status, std::move(text), {}, {}}; }
  static Admission stream(std::string window) { return {Kind::Stream, 0, {}, std::move(window), {}}; }
  static Admission call(std::string command, std::string window) {
    return {Kind::Call, 0, {}, std::move(window), std::move(command)};
  }
  static Admission process() { return {}; }
};

// A call's reply, the text a command wrote kept apart from what frames it, so
// that a reply of megabytes goes out without being copied into a new buffer.
struct CallReply {
  std::string before;
  std::string text;
  std::string after;

  size_t size() const { return before.size() + text.size() + after.size(); }
  std::string joined() && {
    before.append(text).append(after);
    return std::move(before);
  }
};

// A call as the door hands it to a worker.
struct CallRequest {
  std::string command;
  std::string window;
  size_t head_size = 0;
  uint64_t length = 0;           // of the body
  bool expect_continue = false;  // the client waits for "100 Continue" before it sends the body
  bool keep_alive = false;       // the connection may carry another request after this one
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
  // Answers a call: the body of a 200 reply of type kJsonReplyType.
  using Call = std::function<CallReply(const std::string& command, std::string body, const std::string& window)>;

  HttpFront(FrontLimits limits, Admit admit, OpenStream open_stream, Call call, RequestProcessor& processor);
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
    size_t expected = 0;    // a small body is on its way: the bytes of head and body
    bool draining = false;  // answered and closing: what still arrives is read and dropped
  };
  struct Work {
    int fd = -1;
    std::string buffer;
    uint64_t budget = 0;  // bytes the request may take: head and body
    bool drain = false;   // handed back answered, to be drained and closed
    bool whole = false;   // head and body are all in `buffer`
    std::optional<CallRequest> call;  // answered by `call_`, not by the processor
  };

  void accept_all();
  void read_from(int fd, Waiting& waiting);
  // Acts on a complete head, or waits for more; false when `fd` left the waiting set.
  bool examine(int fd, Waiting& waiting);
  void answer_and_close(int fd, Waiting& waiting, int status, const std::string& text);
  void close_waiting(int fd);
  void evict_oldest();
  void take_handbacks();
  void dispatch(Work item);
  // Takes the next request; `whole_only` workers take only requests that arrived whole.
  bool next_work(Work& item, bool whole_only);
  void work(bool whole_only);
  void hand_back(int fd, std::string rest, bool drain);
  void wake();

  FrontLimits limits_;
  Admit admit_;
  OpenStream open_stream_;
  Call call_;
  RequestProcessor& processor_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::map<int, Waiting> waiting_;  // only the run thread touches it
  std::atomic<size_t> open_{0};     // waiting and at work

  // A worker waiting for a request. The one that went idle last is woken first:
  // its memory and caches are still warm from the request before, where any
  // worker woken at random would first fault in fresh pages of its own for a
  // large call; and one wake-up per request, not one for every waiting worker.
  struct IdleWorker {
    std::condition_variable woken;
    bool whole_only = false;
    bool called = false;
  };

  std::mutex work_mutex_;
  std::vector<IdleWorker*> idle_;  // the worker that went idle last at the back
  std::deque<Work> work_;   // the body is still to be read from the socket
  std::deque<Work> whole_;  // arrived whole
  std::vector<Work> handbacks_;
  std::atomic<uint64_t> unread_{0};  // answer bytes waiting for slow readers
  std::vector<std::thread> workers_;
};

}  // namespace tarn2::shell::bridge
