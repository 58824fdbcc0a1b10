#include "shell/bridge/event_streams.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

namespace tarn2::shell::bridge {

namespace {

// No length and no chunking: the stream lasts until one side closes it.
constexpr std::string_view kResponseHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: close\r\n"
    "\r\n"
    ": connected\n\n";  // lets the client see that the stream is open

constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

constexpr int kSendBuffer = 256 * 1024;

// What a reader must take of the waiting text to count as reading.
constexpr size_t kReadingShare = 64 * 1024;

// Beyond this much sent text the front of the buffer is given back.
constexpr size_t kCompactAfter = 64 * 1024;

}  // namespace

EventStreams::EventStreams(StreamLimits limits) : limits_(limits) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EventStreams::~EventStreams() {
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void EventStreams::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  std::lock_guard join_lock(join_mutex_);
  thread_ = std::thread([this] { run(); });
}

void EventStreams::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  {
    std::lock_guard join_lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
  }
  std::lock_guard lock(mutex_);
  while (!streams_.empty()) drop(streams_.begin()->first);
}

void EventStreams::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

bool EventStreams::add(int fd, std::string window) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !started_ || limits_.per_window == 0 || limits_.total == 0) return false;
    size_t live = 0;
    size_t in_window = 0;
    for (const auto& [other_fd, other] : streams_) {
      if (other.dead) continue;
      ++live;
      if (other.window == window) ++in_window;
    }
    // A page must always be able to hear its events: streams that never read give way.
    if (in_window >= limits_.per_window) {
      if (Stream* oldest = longest_unread(window)) {
        kill(*oldest);
        --live;
      }
    }
    if (live >= limits_.total) {
      if (Stream* oldest = longest_unread({})) kill(*oldest);
    }
    // The kernel's share of a stream's text stays small, so that a reader that stops
    // is seen here, by text that waits, within a few hundred kilobytes.
    const int send_buffer = kSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    Stream stream;
    stream.fd = fd;
    stream.window = std::move(window);
    stream.opened = Clock::now();
    append(stream, kResponseHead);
    streams_.insert_or_assign(fd, std::move(stream));
  }
  wake();
  return true;
}

void EventStreams::append(Stream& stream, std::string_view text) {
  if (stream.unsent() == 0) {
    stream.unread_since = Clock::now();
    stream.taken = 0;
  }
  stream.pending += text;
  backlog_ += text.size();
}

void EventStreams::kill(Stream& stream) {
  if (stream.dead) return;
  backlog_ -= stream.unsent();
  stream.dead = true;
  stream.pending.clear();
  stream.pending.shrink_to_fit();
  stream.written = 0;
}

EventStreams::Stream* EventStreams::longest_unread(std::string_view window) {
  Stream* found = nullptr;
  auto rank = [](const Stream& s) { return std::make_pair(s.unsent() == 0, s.unsent() > 0 ? s.unread_since : s.opened); };
  for (auto& [fd, stream] : streams_) {
    if (stream.dead || (!window.empty() && stream.window != window)) continue;
    if (found == nullptr || rank(stream) < rank(*found)) found = &stream;
  }
  return found;
}

void EventStreams::publish(std::string_view window, const std::string& frame) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& [fd, stream] : streams_) {
      if (stream.window != window || stream.dead) continue;
      queued = true;
      if (stream.unsent() + frame.size() > limits_.max_backlog) {
        // The page stopped reading; its text is given up rather than kept without end.
        kill(stream);
        continue;
      }
      // What waits for all streams together stays bounded: those that have waited
      // longest unread make room first.
      while (backlog_ + frame.size() > limits_.max_total_backlog) {
        Stream* oldest = longest_unread({});
        if (oldest == nullptr || oldest->unsent() == 0) break;
        kill(*oldest);
      }
      if (stream.dead || backlog_ + frame.size() > limits_.max_total_backlog) {
        kill(stream);
        continue;
      }
      append(stream, frame);
    }
  }
  if (queued) wake();
}

size_t EventStreams::open_count() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

bool EventStreams::flush(Stream& stream) {
  while (stream.written < stream.pending.size()) {
    const ssize_t n = ::send(stream.fd, stream.pending.data() + stream.written, stream.pending.size() - stream.written,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      stream.written += static_cast<size_t>(n);
      backlog_ -= static_cast<size_t>(n);
      // The reader reads: what is left has waited only from now. Only a real share
      // counts, since the kernel lets a stopped reader's socket take a few kilobytes
      // now and then as it tidies its buffers.
      stream.taken += static_cast<size_t>(n);
      if (stream.taken >= kReadingShare) {
        stream.unread_since = Clock::now();
        stream.taken = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  if (stream.written == stream.pending.size()) {
    stream.pending.clear();
    stream.written = 0;
  } else if (stream.written > kCompactAfter) {
    stream.pending.erase(0, stream.written);
    stream.written = 0;
  }
  return true;
}

void EventStreams::drop(int fd) {
  auto it = streams_.find(fd);
  if (it == streams_.end()) return;
  kill(it->second);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  streams_.erase(it);
}

void EventStreams::run() {
  const auto keep_alive = std::chrono::milliseconds(limits_.keep_alive_ms);
  auto next_keep_alive = Clock::now() + keep_alive;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    // Woken for the next keep-alive, or when the stream that has waited longest runs out of patience.
    auto next_check = next_keep_alive;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (auto& [fd, stream] : streams_) {
        short events = POLLIN | POLLRDHUP;
        if (stream.unsent() > 0) {
          events |= POLLOUT;
          next_check = std::min(next_check, stream.unread_since + limits_.stall_timeout);
        }
        fds.push_back({fd, events, 0});
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - Clock::now());
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count() + 1)));
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
    }

    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Only this thread closes streams, so every socket polled above is still the
    // stream it was when the set was made.
    for (size_t i = 1; i < fds.size(); ++i) {
      auto it = streams_.find(fds[i].fd);
      if (it == streams_.end()) continue;
      const short revents = fds[i].revents;
      if (revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) {
        drop(fds[i].fd);
        continue;
      }
      if (revents & POLLIN) {
        // A page sends nothing on its stream; the end of its input means it went away.
        char discard[512];
        const ssize_t n = ::recv(fds[i].fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) drop(fds[i].fd);
      }
    }
    // A comment now and then finds the peers that went away without a word.
    const bool beat = Clock::now() >= next_keep_alive;
    if (beat) next_keep_alive = Clock::now() + keep_alive;
    std::vector<int> dead;
    const auto now = Clock::now();
    for (auto& [fd, stream] : streams_) {
      if (beat && !stream.dead) append(stream, kKeepAlive);
      if (stream.dead || !flush(stream)) {
        dead.push_back(fd);
        continue;
      }
      // A reader that has taken nothing for so long while text waits has stopped: its
      // place and its text go to the pages that read.
      if (stream.unsent() > 0 && now - stream.unread_since >= limits_.stall_timeout) dead.push_back(fd);
    }
    for (int fd : dead) drop(fd);
  }
}

}  // namespace tarn2::shell::bridge
