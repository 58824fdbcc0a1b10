#pragma once
// The open event streams (Server-Sent Events) of the bridge's pages, written by
// one thread of their own: a stream costs a socket and its unsent text, never a
// request worker. A stream whose page went away (closed socket, failed write) is
// noticed and dropped, and so is one whose reader has taken nothing for a few
// seconds while text waits for it. Streams are counted per window and in all;
// when the places are taken, a new stream takes the place of the one that has
// waited longest unread, so streams that never read cannot lock a page out of its
// events. What waits unsent is bounded per stream and for all streams together.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tarn2::shell::bridge {

struct StreamLimits {
  size_t per_window = 16;
  size_t total = 64;
  // Unsent text beyond this means the reader stopped reading: the stream is dropped.
  size_t max_backlog = 16 * 1024 * 1024;
  // Unsent text of all streams together; past it, the streams that have waited
  // longest unread are dropped first.
  size_t max_total_backlog = 64 * 1024 * 1024;
  // A stream whose reader takes nothing for this long while text waits is dropped.
  // Generous next to a busy page: the browser reads on while the page's own thread
  // works, and the kernel holds megabytes before anything waits here at all.
  std::chrono::milliseconds stall_timeout{5000};
  int keep_alive_ms = 15000;
};

class EventStreams {
 public:
  explicit EventStreams(StreamLimits limits = {});
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  void start();
  // Closes every stream and ends the writer thread.
  void stop();

  // Takes over `fd` (a connected, non-blocking socket whose request has been read)
  // as a stream of `window`, answering the response head; when the window's places
  // or all places are taken, the stream that has waited longest unread goes for it.
  // False, with `fd` left to the caller, when the writer has stopped.
  bool add(int fd, std::string window);
  // Queues one event-stream frame for every stream of `window`.
  void publish(std::string_view window, const std::string& frame);

  size_t open_count();

 private:
  using Clock = std::chrono::steady_clock;

  struct Stream {
    int fd = -1;
    std::string window;
    std::string pending;  // text not yet written
    size_t written = 0;   // bytes of `pending` already sent
    bool dead = false;    // to be dropped by the writer thread
    Clock::time_point opened;
    // While text waits: since when the reader has taken nothing of it, and what it has
    // taken since then short of counting as reading.
    Clock::time_point unread_since;
    size_t taken = 0;

    size_t unsent() const { return pending.size() - written; }
  };

  void run();
  void wake();
  // Writes what the socket takes now; false when the stream is dead.
  bool flush(Stream& stream);
  // The calls below want mutex_ held.
  void drop(int fd);
  // Gives up a stream's text and marks it for the writer to drop.
  void kill(Stream& stream);
  // The live stream (of `window`, or of any when empty) that has waited longest
  // unread: first those with text waiting, longest first, then the oldest.
  Stream* longest_unread(std::string_view window);
  void append(Stream& stream, std::string_view text);

  StreamLimits limits_;
  std::mutex mutex_;
  std::map<int, Stream> streams_;  // by socket
  size_t backlog_ = 0;             // unsent text of all live streams
  bool started_ = false;
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace tarn2::shell::bridge
