// Lists a generated tree of 10,000 files with list_audio_files_batch's routine and
// with find(1), and validates 1,000 small WAV files with a streaming run (batches
// of 50, as the page asks) against parsing the same headers one after the other.
// Prints the ratios; the goals are at most 2x find, and validation close to
// header parsing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/file_intake.h"
#include "parser/header_parser.h"
#include "support/json_object_text.h"
#include "support/json_reader.h"

// Builds two data sets under one temporary directory, times each contender with median_seconds,
// prints two ratio lines and deletes the directory. The listing routine is called in this process,
// while find is spawned as a child, so the reference time includes starting a process. Validation
// goes through dispatch_command: progress messages reach DoneShell::send_channel, and wait_done
// holds the timed round open until one reports the end. The shell therefore has to be set on the
// context before the first dispatch, and one run must finish before the next begins.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Odd, so the sorted times have a true middle element: 5 / 2 gives index 2.
constexpr int kRounds = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Calls run kRounds times and takes the median, so one slow round does not shift the figure.
// Counters that run adds to must be reset inside it.
template <class F>
double median_seconds(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Low byte first, whatever the host's byte order; 48000 (0xBB80) becomes 80 BB 00 00. The
// character list keeps zero bytes, which a C string would end at.
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A mono 16-bit PCM file at 48 kHz with 1000 to 1006 frames. For n = 0 the data is 2000 bytes, the
// body 2036 and the whole file 2044.
std::string small_wav(int n) {
  const uint32_t frames = 1000 + static_cast<uint32_t>(n % 7);
  std::string fmt = le16(1) + le16(1) + le32(48000) + le32(96000) + le16(2) + le16(16);
  std::string data(frames * 2, '\0');
  // Sets just the high byte of each sample, giving values from 0 to 63 * 256 = 16128.
  for (uint32_t i = 0; i < frames; ++i) data[i * 2 + 1] = static_cast<char>((i + n) % 64);
  std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(frames * 2) + data;
  // The RIFF size counts what follows the size field, so the body has to be complete first.
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// find over the tree, its output thrown away; run as its own process.
void run_find(const std::string& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"find", root, "-type", "f"};
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Waiting for the child makes the timed round cover find's whole run.
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

// A shell that only waits for the end of a streaming run.
class DoneShell : public tarn2::shell::Shell {
 public:
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void send_channel(std::string_view, uint64_t, uint64_t, std::string_view text) override {
    // Text that does not parse counts as an empty object, so it does not end the wait.
    auto message = support::parse_json_text(text).value_or(support::Json::object());
    std::lock_guard lock(mutex_);
    valid_ += message["validFiles"].size();
    if (message.value("done", false)) done_ = true;
    changed_.notify_all();
  }
  size_t wait_done() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a final message that arrives ahead of this call
    // is not missed.
    changed_.wait(lock, [&] { return done_; });
    done_ = false;
    // Flag and count are both cleared under the lock, so the next round starts from zero with the
    // same shell.
    return std::exchange(valid_, 0);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  size_t valid_ = 0;
};

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X's, hence a writable array.
  char pattern[] = "/tmp/tarn2-bench-intake-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;

  // 10,000 files: 20 top folders of 10 subfolders of 50 files, a third of them not audio.
  const char* kExtensions[] = {"wav", "WAV", "flac", "mp3", "txt", "aif", "json", "m4a", "ogg"};
  size_t made = 0;
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 10; ++b) {
      const std::string dir = root + "/tree/album " + std::to_string(a) + "/disc " + std::to_string(b);
      fs::create_directories(dir);
      for (int c = 0; c < 50; ++c) {
        // The temporary stream closes at the end of the statement. For a = 1, b = 2, c = 7 the
        // index is 10 % 9 = 1, so the file is "take 7.WAV".
        std::ofstream(dir + "/take " + std::to_string(c) + "." + kExtensions[(a + b + c) % 9]) << "x";
        ++made;
      }
    }
  }
  const std::string tree = root + "/tree";
  run_find(tree);  // both start from a warm cache
  size_t listed = 0;
  const double ours = median_seconds([&] {
    const auto paths = tarn2::commands::collect_audio_files_batch({tree}, true);
    listed = paths.size();
    (void)tarn2::commands::path_array_json(paths);
  });
  const double reference = median_seconds([&] { run_find(tree); });
  std::printf(
      "list_audio_files_batch: %zu files, %zu listed: %.2f ms; find -type f: %.2f ms; ratio %.2f (goal <= 2.00)\n",
      made, listed, ours * 1e3, reference * 1e3, ours / reference);

  // 1,000 small WAV files.
  const std::string wavs = root + "/wavs";
  fs::create_directories(wavs);
  std::vector<std::string> paths;
  std::string args = R"({"paths":[)";
  for (int i = 0; i < 1000; ++i) {
    paths.push_back(wavs + "/file " + std::to_string(i) + ".wav");
    std::ofstream(paths.back(), std::ios::binary) << small_wav(i);
    args += (i ? "," : "") + support::json_string(paths.back());
  }
  args += R"(],"batchSize":50,"onProgress":"__CHANNEL__:1"})";

  tarn2::commands::AppContext ctx(4, 4);
  DoneShell shell;
  ctx.set_shell(&shell);
  size_t valid = 0;
  const double validation = median_seconds([&] {
    tarn2::commands::CommandCall call;
    call.name = "validate_audio_files_streaming";
    call.args = *support::JsonObjectText::check(args);
    // The reply is ignored because the end of the run is learned from the shell's messages.
    call.reply = std::make_shared<tarn2::commands::Reply>([](bool, std::string) {});
    tarn2::commands::dispatch_command(ctx, std::move(call));
    valid = shell.wait_done();
  });
  size_t parsed = 0;
  const double headers = median_seconds([&] {
    // Without this reset the five rounds would add up to as many as 5000.
    parsed = 0;
    for (const auto& p : paths) parsed += audio_core::parser::parse_header_from_path(p) ? 1 : 0;
  });
  std::printf(
      "validate_audio_files_streaming: %zu of 1000 valid in %.2f ms (%.0f files/s); parse_header_from_path one "
      "after another: %zu in %.2f ms (%.0f files/s); ratio %.2f\n",
      valid, validation * 1e3, 1000 / validation, parsed, headers * 1e3, 1000 / headers, validation / headers);
  ctx.runtime().shutdown();
  // shell is declared after ctx and so destroyed before it; clearing the pointer keeps ctx from
  // outliving a shell it still refers to.
  ctx.set_shell(nullptr);
  fs::remove_all(root);
  return 0;
}
