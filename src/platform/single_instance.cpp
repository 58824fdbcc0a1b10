/*
 * Lets one process per user own a Unix socket and has later launches pass their working directory
 * and arguments to it. claim_single_instance checks the directory, tries to forward to a listener,
 * and binds the socket itself only when nobody listens. The sender puts a 32-bit length before the
 * encoded request and waits for a one-byte acknowledgement. The listener's thread takes one client
 * at a time: it reads, decodes, acknowledges, then runs the callback. Both ends compare the peer's
 * user id with their own before a request is sent or read.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tarn2::platform {

namespace {

constexpr const char* kSocketName = "instance.sock";
// A frame that announces more than this is dropped before its body is allocated.
constexpr size_t kMaxRequestBytes = 1 << 20;
constexpr char kAck = 'k';

std::string errno_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// The low byte goes first whatever the machine's byte order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Takes the four bytes off the front of `in`, so calls in a row walk through the message; on
// failure both arguments stay untouched.
bool get_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// Closes the descriptor on each early return. After release() the caller owns it and the
// destructor does nothing.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // With >= rather than >, the zeroed array keeps at least one NUL after the path.
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, text.data(), text.size());
  return true;
}

// The kernel supplies these credentials, not the peer's own message. A failed query counts as a
// foreign peer.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// The limit applies to each send or recv call, not to the whole exchange; when it expires the call
// fails and write_all or read_exact gives up.
void set_timeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE, which by default
    // ends the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before all `size` bytes came, which is a failure here.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Hands `self` to the instance listening at `path`. Errors carry errno for the caller.
tl::expected<void, int> forward(const std::filesystem::path& path, const LaunchRequest& self) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return tl::unexpected(ENAMETOOLONG);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return tl::unexpected(errno);
  // claim_single_instance takes ECONNREFUSED and ENOENT to mean that nobody listens. The failures
  // after connecting use other codes, so a listener that answers badly does not get its socket
  // file removed.
  if (::connect(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return tl::unexpected(errno);
  // The listener must be ours too: another user's socket never gets our arguments.
  if (!peer_is_us(fd.fd)) return tl::unexpected(EPERM);
  set_timeouts(fd.fd, 5);
  const std::string body = encode_launch_request(self);
  std::string frame;
  put_u32(frame, static_cast<uint32_t>(body.size()));
  frame += body;
  if (!write_all(fd.fd, frame)) return tl::unexpected(EPIPE);
  char ack = 0;
  if (!read_exact(fd.fd, &ack, 1) || ack != kAck) return tl::unexpected(EPROTO);
  return {};
}

}  // namespace

// The count includes the working directory, hence the + 1. With cwd "/a" and the single argument
// "t" the message is 2, 2, "/a", 1, "t": 15 bytes, of which 12 are numbers.
std::string encode_launch_request(const LaunchRequest& request) {
  std::string out;
  put_u32(out, static_cast<uint32_t>(request.args.size() + 1));
  put_u32(out, static_cast<uint32_t>(request.cwd.size()));
  out += request.cwd;
  for (const auto& arg : request.args) {
    put_u32(out, static_cast<uint32_t>(arg.size()));
    out += arg;
  }
  return out;
}

tl::expected<LaunchRequest, std::string> decode_launch_request(std::string_view bytes) {
  uint32_t count = 0;
  // Zero is refused because the working directory is always counted.
  if (!get_u32(bytes, count) || count == 0) return tl::unexpected(std::string("truncated launch request"));
  // Every text needs at least its 4-byte length, which bounds the count before anything is reserved.
  if (count > bytes.size() / 4) return tl::unexpected(std::string("launch request counts more texts than it holds"));
  LaunchRequest out;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    if (!get_u32(bytes, len) || len > bytes.size()) return tl::unexpected(std::string("truncated launch request"));
    std::string text(bytes.substr(0, len));
    bytes.remove_prefix(len);
    if (i == 0) {
      out.cwd = std::move(text);
    } else {
      out.args.push_back(std::move(text));
    }
  }
  if (!bytes.empty()) return tl::unexpected(std::string("trailing bytes after the launch request"));
  return out;
}

std::filesystem::path instance_socket_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "com.queldar.tarn2";
  return std::filesystem::path("/tmp") / ("com.queldar.tarn2-" + std::to_string(::getuid()));
}

tl::expected<void, std::string> ensure_socket_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(errno_text("mkdir", errno));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link placed at this name is refused as not being a
  // directory.
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(errno_text("lstat", errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(dir.string() + " is not a directory");
  if (st.st_uid != ::getuid()) return tl::unexpected(dir.string() + " belongs to another user");
  // A directory of ours with group or other permissions is narrowed to 0700 and then accepted.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(errno_text("chmod", errno));
  return {};
}

tl::expected<std::unique_ptr<InstanceListener>, std::string> claim_single_instance(
    const std::filesystem::path& dir, const LaunchRequest& self, InstanceListener::OnLaunch on_launch) {
  if (auto ok = ensure_socket_dir(dir); !ok) return tl::unexpected(ok.error());
  const auto path = dir / kSocketName;
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return tl::unexpected(path.string() + ": path too long for a socket");

  // Two tries: a launch that starts at the same moment may bind between our steps.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto forwarded = forward(path, self);
    // An empty pointer is the success case in which the running instance took the request; the
    // caller must tell it apart from an error.
    if (forwarded) return std::unique_ptr<InstanceListener>();
    const int why = forwarded.error();
    if (why != ECONNREFUSED && why != ENOENT) return tl::unexpected(errno_text("connect", why));
    // Nobody listens: whatever is there was left by an instance that ended.
    if (why == ECONNREFUSED) ::unlink(path.c_str());

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return tl::unexpected(errno_text("socket", errno));
    // bind creates the socket file under this mask, so group and others get no access. The mask
    // belongs to the whole process and is put back at once, with errno saved first.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) {
      // Another launch bound the name first, so the next round tries to forward to it.
      if (bind_errno == EADDRINUSE) continue;
      return tl::unexpected(errno_text("bind", bind_errno));
    }
    if (::listen(fd.fd, 8) != 0) return tl::unexpected(errno_text("listen", errno));
    // From here the listener owns the descriptor and the socket file and disposes of both in its
    // destructor.
    return std::unique_ptr<InstanceListener>(new InstanceListener(fd.release(), path, std::move(on_launch)));
  }
  return tl::unexpected(std::string("another launch holds ") + path.string());
}

InstanceListener::InstanceListener(int fd, std::filesystem::path path, OnLaunch on_launch)
    : fd_(fd), path_(std::move(path)), on_launch_(std::move(on_launch)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started last, because serve() uses the other members at once.
  thread_ = std::thread([this] { serve(); });
}

// Must not run on the listener's own thread, so not from on_launch: join would wait for itself.
InstanceListener::~InstanceListener() {
  if (wake_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }
  // The thread must end before the descriptors it polls are closed.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
  for (int f : wake_) {
    if (f >= 0) ::close(f);
  }
}

void InstanceListener::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the socket, so shutdown goes ahead of a waiting client.
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    Fd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.fd < 0) continue;
    if (!peer_is_us(client.fd)) continue;  // another user's process is not heard
    set_timeouts(client.fd, 2);
    char header[4];
    if (!read_exact(client.fd, header, 4)) continue;
    std::string_view h(header, 4);
    uint32_t size = 0;
    get_u32(h, size);
    if (size > kMaxRequestBytes) continue;
    std::string body(size, '\0');
    // Giving up here or on a malformed request closes the connection without an acknowledgement,
    // which the sender reports as an error.
    if (!read_exact(client.fd, body.data(), size)) continue;
    auto request = decode_launch_request(body);
    if (!request) continue;
    // Acknowledged and closed before the callback, so the later launch can end without waiting for
    // on_launch. The byte means the request was decoded, not that it was acted on.
    write_all(client.fd, std::string_view(&kAck, 1));
    ::close(client.release());
    if (on_launch_) on_launch_(std::move(*request));
  }
}

}  // namespace tarn2::platform
