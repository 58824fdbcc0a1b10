#include "shell/bridge/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "logging.h"
#include "support/large_buffer.h"

namespace tarn2::shell::bridge {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "tarn2::shell::bridge";
constexpr size_t kReadChunk = 16 * 1024;
// A refused client's remaining request is read and dropped for a short while, so
// that it sees the answer instead of a reset (closing a socket with unread input
// resets it, and the reset takes the answer with it); then the connection goes.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
// Reads per wake-up of one draining connection, so that a fast sender cannot keep
// the door from everyone else.
constexpr int kDrainReadsPerTurn = 4;

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string plain_answer(int status, const std::string& text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// Set on a worker thread when the request it reads runs past its byte budget,
// or its body past its deadline.
thread_local bool t_over_budget = false;
thread_local bool t_too_slow = false;

// A connection as the workers read and write it: first what the door already
// read, then the socket itself, every wait bounded. Reading stops at `budget`
// bytes (head and body), so a chunked body cannot grow without end; the whole
// exchange must keep the pace that FrontLimits sets, and a write that would
// wait for its reader counts against the answers all slow readers hold.
class BufferedSocket final : public httplib::Stream {
 public:
  BufferedSocket(int fd, std::string buffer, uint64_t budget, const FrontLimits& limits, std::atomic<uint64_t>& unread)
      : fd_(fd),
        buffer_(std::move(buffer)),
        budget_(budget),
        limits_(limits),
        unread_(unread),
        start_(Clock::now()),
        announced_(budget) {}

  bool is_readable() const override { return offset_ < buffer_.size() || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (consumed_ >= budget_) {
      t_over_budget = true;
      return -1;
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, budget_ - consumed_));
    const ssize_t n = read_some(ptr, size);
    if (n > 0) consumed_ += static_cast<uint64_t>(n);
    return n;
  }

  ssize_t read_some(char* ptr, size_t size) {
    if (offset_ < buffer_.size()) {
      const size_t n = std::min(size, buffer_.size() - offset_);
      std::memcpy(ptr, buffer_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait(POLLIN)) {
        t_too_slow = past_deadline_;
        return -1;
      }
    }
  }

  ssize_t write(const char* ptr, size_t size) override { return send_some(ptr, size, 0); }

  // Passes over bytes the door already read (the head).
  void skip(size_t size) {
    offset_ += size;
    consumed_ += size;
  }

  // Appends `size` bytes to `out`, whose room is reserved, each read as large as
  // what has arrived (at most a step); false when the peer ends or falls behind
  // the pace first. Each step zeroes only the stretch the next read fills, so
  // fresh pages are touched once, while the bytes still arrive.
  bool read_into(std::string& out, size_t size) {
    constexpr size_t kStep = 1 << 20;
    const size_t end = out.size() + size;
    while (out.size() < end) {
      const size_t at = out.size();
      out.resize(std::min(end, at + kStep));
      const ssize_t n = read(out.data() + at, out.size() - at);
      if (n <= 0) return false;
      out.resize(at + static_cast<size_t>(n));
    }
    return true;
  }

  // Writes all of `bytes`; `more` holds them back while more of the answer follows,
  // so that a head and its body leave in full packets.
  bool write_all(std::string_view bytes, bool more = false) {
    while (!bytes.empty()) {
      const ssize_t n = send_some(bytes.data(), bytes.size(), more ? MSG_MORE : 0);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  ssize_t send_some(const char* ptr, size_t size, int flags) {
    // An answer gives the exchange more time by its length; repeated calls for
    // the rest of one answer announce nothing new.
    announced_ = std::max<uint64_t>(announced_, budget_ + sent_ + size);
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
      if (n >= 0) {
        sent_ += static_cast<uint64_t>(n);
        return n;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      // The reader is behind. While the answers waiting for all readers stay
      // within the limit it has the usual time; past it, only a moment.
      const bool over = unread_.fetch_add(size) + size > limits_.max_unread;
      const bool ready = over ? wait_for(fd_, POLLOUT, std::min(limits_.slow_reader_patience, left())) : wait(POLLOUT);
      unread_.fetch_sub(size);
      if (!ready) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

  // What was read ahead of the request just answered (a pipelined next request).
  std::string rest() { return buffer_.substr(std::min(offset_, buffer_.size())); }

 private:
  Clock::time_point deadline() const {
    const auto pace = std::chrono::microseconds(announced_ * 1000000 /
                                                std::max<uint64_t>(limits_.min_transfer_rate, 1));
    return start_ + limits_.transfer_grace + pace;
  }

  std::chrono::milliseconds left() const {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - Clock::now()));
  }

  // Waits for the socket, each time at most io_timeout and never past the deadline.
  bool wait(short events) const {
    const auto remaining = left();
    if (remaining.count() <= 0) {
      past_deadline_ = true;
      return false;
    }
    if (wait_for(fd_, events, std::min(remaining, limits_.io_timeout))) return true;
    past_deadline_ = remaining <= limits_.io_timeout;
    return false;
  }

  void address(bool remote, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int rc = remote ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len)
                          : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0 || addr.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int fd_;
  std::string buffer_;
  size_t offset_ = 0;
  uint64_t budget_;
  uint64_t consumed_ = 0;
  const FrontLimits& limits_;
  std::atomic<uint64_t>& unread_;
  Clock::time_point start_;
  uint64_t announced_;  // bytes of the request and of the answer so far
  uint64_t sent_ = 0;
  mutable bool past_deadline_ = false;  // the last wait ended at the deadline
};

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Headers the HTTP library would act on where the bridge must not, taken out of
// the head before the library reads it:
// - a form's type: the bridge reads every body as it came (JSON text) whatever
//   its type says, but the library parses a form's body itself and refuses one
//   beyond a few KiB;
// - Range: the page's files are stored compressed and a call's answer is whole,
//   so a range is ignored and the whole answer goes out as 200, as HTTP lets a
//   server do; the library would cut the answer and still call it 200, and answer
//   a range it cannot read with 416.
bool taken_out(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (same_text(name, "Range")) return true;
  if (!same_text(name, "Content-Type")) return false;
  const std::string_view media = std::string_view(value).substr(0, value.find(';'));
  return same_text(media, "application/x-www-form-urlencoded") || same_text(media, "multipart/form-data");
}

std::string head_without_taken_out(const RequestHead& head) {
  std::string out = head.method + " " + head.target + " " + head.version + "\r\n";
  for (const auto& header : head.headers) {
    if (taken_out(header)) continue;
    out += header.first + ": " + header.second + "\r\n";
  }
  return out + "\r\n";
}

// Whether the client lets the connection carry another request.
bool keeps_alive(const RequestHead& head) {
  bool close = false, keep = false;
  for (std::string_view value : head.all("Connection")) {
    for (size_t pos = 0; pos <= value.size();) {
      const size_t end = std::min(value.find(',', pos), value.size());
      std::string_view option = value.substr(pos, end - pos);
      pos = end + 1;
      while (!option.empty() && (option.front() == ' ' || option.front() == '\t')) option.remove_prefix(1);
      while (!option.empty() && (option.back() == ' ' || option.back() == '\t')) option.remove_suffix(1);
      close = close || same_text(option, "close");
      keep = keep || same_text(option, "keep-alive");
    }
  }
  return !close && (head.version == "HTTP/1.1" || keep);
}

// Reads a call's body whole into one buffer of its announced size and hands it to
// the call as it is; the reply follows its head in the same packets. The HTTP
// library would read the body 4 KiB at a time into a string that grows by copying,
// which for a long list's request (tens of megabytes) cost several times the
// command itself. True when the connection may carry another request.
bool answer_call(BufferedSocket& socket, const CallRequest& request, const HttpFront::Call& call) {
  socket.skip(request.head_size);
  if (request.expect_continue && !socket.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  std::string body;
  support::reserve_large(body, static_cast<size_t>(request.length));
  if (!socket.read_into(body, static_cast<size_t>(request.length))) {
    if (t_too_slow) socket.write_all(plain_answer(408, "request body too slow"));
    return false;
  }
  const CallReply reply = call(request.command, std::move(body), request.window);
  const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + kJsonReplyType +
                           "\r\nContent-Length: " + std::to_string(reply.size()) +
                           (request.keep_alive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  return socket.write_all(head, true) && socket.write_all(reply.before, true) && socket.write_all(reply.text, true) &&
         socket.write_all(reply.after) && request.keep_alive;
}

void close_fd(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

bool RequestProcessor::answer(httplib::Stream& stream) {
  bool closed = false;
  const bool ok = process_request(stream, false, closed, nullptr);
  return ok && !closed;
}

HttpFront::HttpFront(FrontLimits limits, Admit admit, OpenStream open_stream, Call call, RequestProcessor& processor)
    : limits_(limits),
      admit_(std::move(admit)),
      open_stream_(std::move(open_stream)),
      call_(std::move(call)),
      processor_(processor) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  processor_.set_payload_max_length(limits_.max_body);
  const uint64_t max_chunked = limits_.max_chunked_body;
  processor_.set_error_handler(
      httplib::Server::HandlerWithResponse([max_chunked](const httplib::Request&, httplib::Response& res) {
        if (t_too_slow) {
          res.status = 408;
          res.set_content("request body too slow", "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (!t_over_budget) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 413;
        res.set_content("chunked request body too large: at most " + std::to_string(max_chunked) +
                            " bytes; send a Content-Length for more",
                        "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }));
}

HttpFront::~HttpFront() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

int HttpFront::bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  listen_fd_ = fd;
  return ntohs(addr.sin_port);
}

void HttpFront::stop() {
  {
    // Under the lock, so that a worker between its check and its wait cannot miss it.
    std::lock_guard lock(work_mutex_);
    stopping_ = true;
    for (IdleWorker* worker : idle_) worker->woken.notify_one();
  }
  wake();
}

void HttpFront::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void HttpFront::run() {
  if (listen_fd_ < 0) return;
  processor_.set_serving(listen_fd_);
  // At least one worker is left for bodies still to be read.
  const size_t kept = limits_.workers > 1 ? std::min(limits_.whole_request_workers, limits_.workers - 1) : 0;
  for (size_t i = 0; i < limits_.workers; ++i)
    workers_.emplace_back([this, whole_only = i < kept] { work(whole_only); });
  std::vector<pollfd> fds;
  while (!stopping_) {
    take_handbacks();
    fds.clear();
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({wake_fd_, POLLIN, 0});
    auto next_deadline = Clock::now() + limits_.head_timeout;
    for (const auto& [fd, waiting] : waiting_) {
      fds.push_back({fd, POLLIN | POLLRDHUP, 0});
      next_deadline = std::min(next_deadline, waiting.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now());
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count()) + 1));
    if (stopping_) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = waiting_.find(fds[i].fd);
      if (it != waiting_.end()) read_from(fds[i].fd, it->second);
    }
    // A client that has not finished its head in time is let go without an answer.
    const auto now = Clock::now();
    std::vector<int> late;
    for (const auto& [fd, waiting] : waiting_) {
      if (waiting.deadline <= now) late.push_back(fd);
    }
    for (int fd : late) close_waiting(fd);
    if (fds[0].revents & POLLIN) accept_all();
  }

  // Ending: the workers finish what they answer; nothing new is taken.
  processor_.stop_serving();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  std::vector<Work> left(std::make_move_iterator(work_.begin()), std::make_move_iterator(work_.end()));
  work_.clear();
  left.insert(left.end(), std::make_move_iterator(whole_.begin()), std::make_move_iterator(whole_.end()));
  whole_.clear();
  left.insert(left.end(), std::make_move_iterator(handbacks_.begin()), std::make_move_iterator(handbacks_.end()));
  handbacks_.clear();
  for (auto& item : left) {
    close_fd(item.fd);
    --open_;
  }
  while (!waiting_.empty()) close_waiting(waiting_.begin()->first);
}

void HttpFront::accept_all() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        logging::warn(kTarget, std::string("accept: ") + std::strerror(errno));
      return;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (open_ >= limits_.max_connections) evict_oldest();
    if (open_ >= limits_.max_connections) {
      // Every connection is at work: this one is told so and let go.
      const std::string answer = plain_answer(503, "too many connections");
      [[maybe_unused]] auto n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close_fd(fd);
      continue;
    }
    ++open_;
    Waiting waiting;
    waiting.deadline = Clock::now() + limits_.head_timeout;
    waiting_.emplace(fd, std::move(waiting));
  }
}

void HttpFront::evict_oldest() {
  auto oldest = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    // Those already answered go first, then whoever has waited longest.
    if (oldest == waiting_.end() || it->second.draining > oldest->second.draining ||
        (it->second.draining == oldest->second.draining && it->second.deadline < oldest->second.deadline))
      oldest = it;
  }
  if (oldest != waiting_.end()) close_waiting(oldest->first);
}

void HttpFront::close_waiting(int fd) {
  waiting_.erase(fd);
  close_fd(fd);
  --open_;
}

void HttpFront::read_from(int fd, Waiting& waiting) {
  char chunk[kReadChunk];
  for (int turn = 0; !waiting.draining || turn < kDrainReadsPerTurn; ++turn) {
    const size_t limit = waiting.expected > 0 ? waiting.expected : limits_.head.max_bytes + 1;
    const size_t room = waiting.draining ? sizeof chunk : std::min(sizeof chunk, limit - waiting.buffer.size());
    const ssize_t n = ::recv(fd, chunk, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close_waiting(fd);
      return;
    }
    if (waiting.draining) continue;
    waiting.buffer.append(chunk, static_cast<size_t>(n));
    if (!examine(fd, waiting)) return;
  }
}

bool HttpFront::examine(int fd, Waiting& waiting) {
  auto result = read_request_head(waiting.buffer, limits_.head);
  if (result.status != 0) {
    answer_and_close(fd, waiting, result.status,
                     result.status == 431 ? "request head too large" : "malformed request head");
    return true;
  }
  if (!result.head) return true;  // more to come
  const RequestHead& head = *result.head;

  Admission admission = admit_(head);
  if (admission.kind == Admission::Kind::Refuse) {
    answer_and_close(fd, waiting, admission.status, admission.text);
    return true;
  }
  if (admission.kind == Admission::Kind::Stream) {
    const int taken = fd;
    waiting_.erase(fd);
    --open_;
    if (!open_stream_(taken, admission.window)) {
      const std::string answer = plain_answer(503, "too many event streams");
      [[maybe_unused]] auto n = ::send(taken, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close_fd(taken);
    }
    return false;
  }
  // Bodies are refused by their announced size, before a byte of them is kept; a
  // chunked body announces none and is cut off where its bytes pass the limit.
  const auto encodings = head.all("Transfer-Encoding");
  const auto length = content_length(head);
  const bool chunked = encodings.size() == 1 && same_text(encodings.front(), "chunked");
  if (!encodings.empty() && (!chunked || !head.all("Content-Length").empty())) {
    answer_and_close(fd, waiting, 400, "unsupported Transfer-Encoding");
    return true;
  }
  if (!length) {
    answer_and_close(fd, waiting, 400, "invalid Content-Length");
    return true;
  }
  if (*length > limits_.max_body) {
    answer_and_close(fd, waiting, 413,
                     "request body too large: at most " + std::to_string(limits_.max_body) + " bytes");
    return true;
  }
  // A small body is read here, under the head's deadline, before any worker is
  // involved; a chunked one while its framed bytes stay that small.
  bool small = !chunked && *length <= limits_.door_body_max;
  if (small && waiting.buffer.size() < head.size + *length) {
    waiting.expected = static_cast<size_t>(head.size + *length);
    return true;
  }
  if (chunked) {
    const std::string_view body = std::string_view(waiting.buffer).substr(head.size);
    small = chunked_body_end(body).has_value();
    const size_t framed_limit = static_cast<size_t>(limits_.door_body_max);
    if (!small && body.size() < framed_limit) {
      waiting.expected = head.size + framed_limit;
      return true;
    }
  }
  // A chunked body is held to its limit as it arrives, its chunk framing counted in.
  const uint64_t body_budget = chunked ? limits_.max_chunked_body : *length;
  std::optional<CallRequest> call;
  const auto expect = head.all("Expect");
  const bool expect_continue = expect.size() == 1 && same_text(expect.front(), "100-continue");
  if (admission.kind == Admission::Kind::Call && !chunked && (expect.empty() || expect_continue)) {
    call = CallRequest{std::move(admission.command), std::move(admission.window), head.size, *length,
                       expect_continue, keeps_alive(head)};
  }
  std::string buffer = std::move(waiting.buffer);
  size_t head_size = head.size;
  if (!call && std::any_of(head.headers.begin(), head.headers.end(), taken_out)) {
    std::string rewritten = head_without_taken_out(head);
    head_size = rewritten.size();
    buffer = rewritten + buffer.substr(head.size);
  }
  waiting_.erase(fd);
  dispatch(Work{fd, std::move(buffer), head_size + body_budget, false, small, std::move(call)});
  return false;
}

void HttpFront::dispatch(Work item) {
  std::lock_guard lock(work_mutex_);
  const bool whole = item.whole;
  (whole ? whole_ : work_).push_back(std::move(item));
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    IdleWorker* worker = *it;
    if (worker->whole_only && !whole) continue;
    idle_.erase(std::next(it).base());
    worker->called = true;
    worker->woken.notify_one();
    return;
  }
}

void HttpFront::answer_and_close(int fd, Waiting& waiting, int status, const std::string& text) {
  const std::string answer = plain_answer(status, text);
  [[maybe_unused]] auto n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  waiting.buffer.clear();
  waiting.buffer.shrink_to_fit();
  waiting.draining = true;
  waiting.deadline = std::min(waiting.deadline, Clock::now() + kDrainTime);
}

bool HttpFront::next_work(Work& item, bool whole_only) {
  std::unique_lock lock(work_mutex_);
  IdleWorker self;
  self.whole_only = whole_only;
  while (!stopping_ && whole_.empty() && (whole_only || work_.empty())) {
    // Called for a request another worker took first: idle again, at the back.
    self.called = false;
    idle_.push_back(&self);
    self.woken.wait(lock, [&] { return self.called || stopping_; });
    if (!self.called) std::erase(idle_, &self);
  }
  if (stopping_) return false;
  auto& queue = !whole_.empty() ? whole_ : work_;
  item = std::move(queue.front());
  queue.pop_front();
  return true;
}

void HttpFront::work(bool whole_only) {
  Work item;
  while (next_work(item, whole_only)) {
    BufferedSocket socket(item.fd, std::move(item.buffer), item.budget, limits_, unread_);
    bool keep = false;
    t_over_budget = false;
    t_too_slow = false;
    try {
      // What is left of a body cut off at the limit is no request: the connection ends.
      keep = (item.call ? answer_call(socket, *item.call, call_) : processor_.answer(socket)) && !t_over_budget &&
             !t_too_slow;
    } catch (const std::exception& e) {
      logging::error(kTarget, std::string("request failed: ") + e.what());
    }
    if (keep && !stopping_) {
      hand_back(item.fd, socket.rest(), false);
    } else if ((t_over_budget || t_too_slow) && !stopping_) {
      ::shutdown(item.fd, SHUT_WR);
      hand_back(item.fd, {}, true);
    } else {
      close_fd(item.fd);
      --open_;
    }
  }
}

void HttpFront::hand_back(int fd, std::string rest, bool drain) {
  {
    std::lock_guard lock(work_mutex_);
    handbacks_.push_back({fd, std::move(rest), 0, drain, false, std::nullopt});
  }
  wake();
}

void HttpFront::take_handbacks() {
  std::vector<Work> items;
  {
    std::lock_guard lock(work_mutex_);
    items.swap(handbacks_);
  }
  for (auto& item : items) {
    Waiting waiting;
    waiting.buffer = std::move(item.buffer);
    waiting.draining = item.drain;
    waiting.deadline = Clock::now() + (item.drain ? kDrainTime : limits_.head_timeout);
    auto [it, inserted] = waiting_.emplace(item.fd, std::move(waiting));
    // A request that arrived right behind the last one is looked at now.
    if (inserted && !it->second.buffer.empty()) examine(item.fd, it->second);
  }
}

}  // namespace tarn2::shell::bridge
