// What the bridge's own handling adds to a large call: filter_file_list over
// 100,000 files (about 40 MB of request) answered in-process through the
// dispatcher from the request's text, against the same call as a round trip
// through tarn2-bridge (POST /invoke over loopback: the body read, handed to
// the dispatcher, the reply written and read whole), both measured in this run.
// The in-process call is measured twice: with the allocator as it comes (as
// bench_filter measures the command), then with the memory settings both shells
// start with (every buffer of 1 MiB or more fresh from the system, so a call of
// tens of megabytes pays for its pages each time, in the bridge as in the
// desktop application); the round trip is set against both.
// Goal: the round trip within 2x the in-process time. Also printed: the
// bridge's processor time per call against the command's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <jsc/jsc.h>

#include "app/app_context.h"
#include "commands/dispatcher.h"
#include "filter_bench_request.h"
#include "setup.h"
#include "shell/gtk/message_text.h"
#include "shell/gtk/page_message.h"
#include "support/large_buffer.h"
#include "support/json_object_text.h"

namespace {

constexpr int kRounds = 7;
constexpr size_t kFiles = 100'000;
constexpr const char* kToken = "benchtoken";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1.0 : values[values.size() / 2];
}

double own_processor_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// User and system time of another process so far, from /proc.
double processor_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(text).substr(close + 2);
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (fields.size() < 13) return -1;
  uint64_t user = 0, system = 0;
  std::from_chars(fields[11].data(), fields[11].data() + fields[11].size(), user);
  std::from_chars(fields[12].data(), fields[12].data() + fields[12].size(), system);
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}


std::filesystem::path bridge_path() {
  if (const char* given = std::getenv("TARN2_BRIDGE")) return given;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / "src" / "tarn2-bridge";
}

// A tarn2-bridge of its own, with an empty home and no standard input.
class Bridge {
 public:
  bool start() {
    const auto executable = bridge_path();
    if (!std::filesystem::exists(executable)) return false;
    home_ = std::filesystem::temp_directory_path() / ("bench-bridge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // Its log goes nowhere: only the figures are this program's output.
      const int null_in = ::open("/dev/null", O_RDONLY);
      const int null_out = ::open("/dev/null", O_WRONLY);
      ::dup2(null_in, 0);
      ::dup2(null_out, 2);
      const std::string home_env = "HOME=" + home_.string();
      const std::string data_env = "XDG_DATA_HOME=" + (home_ / "data").string();
      ::putenv(const_cast<char*>(home_env.c_str()));
      ::putenv(const_cast<char*>(data_env.c_str()));
      ::execl(executable.c_str(), "tarn2-bridge", "--port", "0", "--token", kToken, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos) return false;
    port_ = std::atoi(line.c_str() + colon + 1);
    return port_ > 0;
  }
  ~Bridge() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  pid_t pid() const { return pid_; }

  // One call on a connection of its own, as a tool or a browser makes it: the
  // whole request sent, the whole reply read (into a buffer kept between calls,
  // so that the client's own memory costs little). False when it failed.
  bool call(const std::string& command, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    bool done = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string head = "POST /invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                               "\r\nX-Tarn-Token: " + kToken + "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      done = send_all(fd, head) && send_all(fd, body) && read_reply(fd);
    }
    ::close(fd);
    return done;
  }
  // The body of the last reply.
  std::string_view reply() const { return std::string_view(answer_.data() + body_at_, body_size_); }

 private:
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool read_reply(int fd) {
    size_t filled = 0;
    body_at_ = std::string::npos;
    for (;;) {
      if (answer_.size() - filled < (1 << 20)) answer_.resize(std::max(answer_.size() * 2, filled + (2 << 20)));
      const ssize_t n = ::recv(fd, answer_.data() + filled, answer_.size() - filled, 0);
      if (n <= 0) return false;
      filled += static_cast<size_t>(n);
      if (body_at_ == std::string::npos) {
        const std::string_view text(answer_.data(), filled);
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string_view::npos) continue;
        body_at_ = end + 4;
        if (!text.starts_with("HTTP/1.1 200")) return false;
        const size_t at = text.find("Content-Length: ");
        if (at == std::string_view::npos || at > end) return false;
        body_size_ = std::strtoull(answer_.c_str() + at + 16, nullptr, 10);
      }
      if (filled >= body_at_ + body_size_) return true;
    }
  }

  std::filesystem::path home_;
  std::string answer_;
  size_t body_at_ = 0, body_size_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The desktop shell's steps for one call, each timed: the message handler takes
// the text from the page's JavaScript value; the shell reads the message and
// dispatches its call; the reply becomes the script that settles the call.
struct DesktopTimes {
  double text = 0, read = 0, command = 0, script = 0;
  double total() const { return text + read + command + script; }
};

// The other way JavaScriptCore gives the text, for comparison: as a C string (one
// more copy, into fresh memory, and a search for its end), then copied as the
// shell copies it.
std::string text_as_c_string(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  if (text == nullptr) return {};
  std::string body = support::large_copy(text);
  g_free(text);
  return body;
}

std::optional<DesktopTimes> desktop_call(tarn2::commands::AppContext& ctx, JSCValue* message,
                                         std::string (*take_text)(JSCValue*)) {
  namespace gtk = tarn2::shell::gtk;
  DesktopTimes times;
  auto start = Clock::now();
  std::string body = take_text(message);
  times.text = seconds_since(start);

  start = Clock::now();
  auto read = gtk::read_page_message(std::move(body));
  if (!read) return std::nullopt;
  times.read = seconds_since(start);

  start = Clock::now();
  std::pair<bool, std::string> out;
  tarn2::commands::CommandCall call;
  call.name = std::move(read->command);
  call.args = std::move(read->args);
  call.reply = std::make_shared<tarn2::commands::Reply>([&out](bool ok, std::string reply) {
    out = {ok, std::move(reply)};
  });
  tarn2::commands::dispatch_command(ctx, std::move(call));
  if (!out.first) return std::nullopt;
  times.command = seconds_since(start);

  start = Clock::now();
  const std::string script = gtk::reply_script(read->id, out.first, out.second);
  times.script = seconds_since(start);
  if (script.size() < out.second.size()) return std::nullopt;
  return times;
}

void print_desktop(tarn2::commands::AppContext& ctx, const std::string& request, double in_process) {
  const std::string text = R"({"nonce":"n0","id":7,"command":"filter_file_list","args":)" + request + "}";
  JSCContext* js = jsc_context_new();
  JSCValue* message = jsc_value_new_string(js, text.c_str());
  // The two ways JavaScriptCore gives the text, round by round in turn.
  struct Way {
    const char* name;
    std::string (*take_text)(JSCValue*);
    std::vector<DesktopTimes> rounds;
  } ways[] = {{"as the shell", tarn2::shell::gtk::message_text, {}}, {"as a C string", text_as_c_string, {}}};
  for (int round = 0; round < kRounds; ++round) {
    for (auto& way : ways) {
      auto times = desktop_call(ctx, message, way.take_text);
      if (!times) {
        std::printf("desktop shell's part: the call was not answered\n");
        break;
      }
      way.rounds.push_back(*times);
    }
  }
  g_object_unref(message);
  g_object_unref(js);
  std::printf("  desktop shell, our code's part (no display: WebKit's own work not included)\n");
  for (auto& way : ways) {
    if (way.rounds.size() != static_cast<size_t>(kRounds)) return;
    std::sort(way.rounds.begin(), way.rounds.end(), [](const auto& a, const auto& b) { return a.total() < b.total(); });
    const DesktopTimes& m = way.rounds[way.rounds.size() / 2];
    std::printf("    text %-13s %.1f ms, message read %.1f ms, command %.1f ms, reply script %.1f ms; "
                "together %.1f ms: %.2fx the in-process call\n",
                way.name, m.text * 1e3, m.read * 1e3, m.command * 1e3, m.script * 1e3, m.total() * 1e3,
                m.total() / in_process);
  }
}

}  // namespace

int main() {
  const std::string request = filter_bench::make_request(kFiles);
  tarn2::commands::AppContext ctx(1, 1);
  const auto [ok, reply] = filter_bench::answer(ctx, request);
  if (!ok) {
    std::fprintf(stderr, "filter_file_list did not answer: %.200s\n", reply.c_str());
    return 1;
  }
  Bridge bridge;
  if (!bridge.start()) {
    std::printf("bridge round trip: not measured (%s not found or did not start)\n", bridge_path().c_str());
    return 0;
  }
  // The first call of each warms what a first call warms (pages of the heap, the pattern cache).
  if (!bridge.call("filter_file_list", request) || bridge.reply() != "{\"ok\":" + reply + "}") {
    std::fprintf(stderr, "the bridge did not answer as the dispatcher does\n");
    return 1;
  }

  // The allocator as it comes.
  std::vector<double> plain;
  for (int round = 0; round < kRounds; ++round) {
    std::string body = request;
    const auto start = Clock::now();
    if (!filter_bench::answer(ctx, std::move(body)).first) return 1;
    plain.push_back(seconds_since(start));
  }
  const double in_process_plain = median(plain);

  // The shells' memory settings from here on. The rounds alternate, so that a
  // change in the machine's load falls on both alike.
  tarn2::return_large_buffers_to_the_system();
  std::vector<double> local, remote;
  double local_work = 0, bridge_work = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string body = request;
    const double work_before = own_processor_seconds();
    const auto start = Clock::now();
    if (!filter_bench::answer(ctx, std::move(body)).first) return 1;
    local.push_back(seconds_since(start));
    local_work += own_processor_seconds() - work_before;

    const double bridge_before = processor_seconds_of(bridge.pid());
    const auto sent = Clock::now();
    if (!bridge.call("filter_file_list", request)) return 1;
    remote.push_back(seconds_since(sent));
    bridge_work += processor_seconds_of(bridge.pid()) - bridge_before;
  }
  const double in_process = median(local), round_trip = median(remote);
  local_work /= kRounds;
  bridge_work /= kRounds;
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("filter_file_list over %zu files: %.1f MB request, %.1f MB reply (median of %d; load %.1f)\n", kFiles,
              static_cast<double>(request.size()) / 1e6, static_cast<double>(reply.size()) / 1e6, kRounds, load[0]);
  std::printf("  in-process, the allocator as it comes         %8.1f ms\n", in_process_plain * 1e3);
  std::printf("  in-process, the shells' memory settings       %8.1f ms, processor %8.1f ms\n", in_process * 1e3,
              local_work * 1e3);
  std::printf("  round trip through tarn2-bridge               %8.1f ms, the bridge's processor %8.1f ms (%.2fx)\n",
              round_trip * 1e3, bridge_work * 1e3, bridge_work / local_work);
  std::printf("  round trip over in-process: %.2f against the shells' settings (goal: at most 2.00) %s, "
              "%.2f against the allocator as it comes\n",
              round_trip / in_process, round_trip / in_process <= 2.0 ? "ok" : "OVER", round_trip / in_process_plain);
  print_desktop(ctx, request, in_process);
  return 0;
}
