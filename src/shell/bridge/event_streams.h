#pragma once
// The open event streams (Server-Sent Events) of the bridge's pages, written by
// one thread of their own: a stream costs a socket and its unsent text, never a
// request worker. Streams are counted per window and in all; a stream whose
// page went away (closed socket, failed write, a reader that stopped reading) is
// noticed and dropped.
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
  // as a stream of `window`, answering the response head. False, with `fd` left to
  // the caller, when the limits are reached or the writer has stopped.
  bool add(int fd, std::string window);
  // Queues one event-stream frame for every stream of `window`.
  void publish(std::string_view window, const std::string& frame);

  size_t open_count();

 private:
  struct Stream {
    int fd = -1;
    std::string window;
    std::string pending;  // text not yet written
    size_t written = 0;   // bytes of `pending` already sent
    bool dead = false;    // to be dropped by the writer thread
  };

  void run();
  void wake();
  // Writes what the socket takes now; false when the stream is dead.
  bool flush(Stream& stream);
  void drop(int fd);  // call with mutex_ held

  StreamLimits limits_;
  std::mutex mutex_;
  std::map<int, Stream> streams_;  // by socket
  std::map<std::string, size_t, std::less<>> per_window_;
  bool started_ = false;
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace tarn2::shell::bridge
