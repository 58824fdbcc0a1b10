#include "platform/termination.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "logging.h"

namespace tarn2::platform {

namespace {

constexpr uint64_t kSignalled = 1;
constexpr uint64_t kClosing = 1ull << 32;

// The handler may only touch this: writing to an eventfd is safe in a handler.
std::atomic<int> g_wake_fd{-1};

void on_signal(int) {
  const int saved = errno;
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const uint64_t one = kSignalled;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
  errno = saved;
}

void set_handler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

TerminationWatch::TerminationWatch(std::function<void()> on_terminate, std::chrono::milliseconds grace, int exit_code)
    : on_terminate_(std::move(on_terminate)), grace_(grace), exit_code_(exit_code) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  g_wake_fd.store(wake_fd_);
  // Signals that arrived before now were blocked or default; from here they wake the thread.
  thread_ = std::thread([this] { run(); });
  set_handler(on_signal);
}

TerminationWatch::~TerminationWatch() {
  set_handler(SIG_DFL);
  g_wake_fd.store(-1);
  const uint64_t closing = kClosing;
  [[maybe_unused]] auto n = ::write(wake_fd_, &closing, sizeof closing);
  if (thread_.joinable()) thread_.join();
  ::close(wake_fd_);
}

void TerminationWatch::run() {
  uint64_t value = 0;
  while (::read(wake_fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
  // Only the owner closing the watch: no signal came.
  if (value < kSignalled || value % kClosing == 0) return;
  logging::info("tarn2", "終了シグナルを受信: 終了します");
  // From here on the grace time runs whatever the shutdown does.
  std::thread([grace = grace_, code = exit_code_] {
    std::this_thread::sleep_for(grace);
    // Straight to standard error: the process may be tearing down its logging meanwhile.
    static constexpr char kLate[] = "[shutdown] 終了処理が時間内に終わらないため強制終了します\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, kLate, sizeof kLate - 1);
    ::_exit(code);
  }).detach();
  on_terminate_();
}

}  // namespace tarn2::platform
