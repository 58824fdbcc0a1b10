#pragma once
// Ending the process when it is told to (SIGTERM, or SIGINT from a terminal):
// the signal only wakes a thread of our own, which runs the orderly shutdown
// there, whatever the other threads are doing (the window thread may be busy,
// a worker may be stuck in a read). Should the shutdown not be over after a
// short grace time, the process ends anyway: nothing it could still be writing
// is ever in a destination's place, since every file we write is staged and
// renamed into place whole.
//
// The signals are caught by a handler, not blocked: the programs we start
// inherit the signal mask, and must still end when they are told to.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tarn2::platform {

class TerminationWatch {
 public:
  // At most one watch exists at a time. `on_terminate` runs once, on the
  // watch's thread, at the first signal; `grace` after that signal the process
  // exits with `exit_code` if it is still running.
  TerminationWatch(std::function<void()> on_terminate, std::chrono::milliseconds grace, int exit_code = 0);
  // Puts the default handlers back; the process goes on.
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  void run();

  std::function<void()> on_terminate_;
  std::chrono::milliseconds grace_;
  int exit_code_;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace tarn2::platform
