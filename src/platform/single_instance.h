#pragma once
// One running instance per user: the first launch listens on a Unix socket in a
// private directory; a later launch hands its working directory and arguments
// over that socket and ends. Only peers of the same user are heard.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

namespace tarn2::platform {

struct LaunchRequest {
  std::string cwd;                // the later launch's working directory
  std::vector<std::string> args;  // all its arguments, the program first
  bool operator==(const LaunchRequest&) const = default;
};

// The bytes on the socket: a count, then each text with its length (32-bit, little endian);
// the working directory comes first.
std::string encode_launch_request(const LaunchRequest& request);
// Refuses truncated, oversized or trailing bytes.
tl::expected<LaunchRequest, std::string> decode_launch_request(std::string_view bytes);

// $XDG_RUNTIME_DIR/com.queldar.tarn2, or a per-user directory under /tmp without it.
std::filesystem::path instance_socket_dir();

// Creates `dir` 0700 when missing; refuses one that is not a directory of ours or
// that others may enter.
tl::expected<void, std::string> ensure_socket_dir(const std::filesystem::path& dir);

class InstanceListener {
 public:
  using OnLaunch = std::function<void(LaunchRequest)>;
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  const std::filesystem::path& socket_path() const { return path_; }

 private:
  friend tl::expected<std::unique_ptr<InstanceListener>, std::string> claim_single_instance(
      const std::filesystem::path&, const LaunchRequest&, OnLaunch);
  InstanceListener(int fd, std::filesystem::path path, OnLaunch on_launch);
  void serve();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  OnLaunch on_launch_;
  std::thread thread_;
};

// Either this launch becomes the running instance (a listener that calls `on_launch`
// on its own thread for every later launch), or an instance already runs and has
// taken `self`, in which case the result holds no listener.
tl::expected<std::unique_ptr<InstanceListener>, std::string> claim_single_instance(
    const std::filesystem::path& dir, const LaunchRequest& self, InstanceListener::OnLaunch on_launch);

}  // namespace tarn2::platform
