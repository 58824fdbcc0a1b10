#pragma once
// Shared pieces of the intake tests: a private temporary folder, files written
// byte for byte, other programs run for their output, and a shell that records
// channel messages and answers file dialogs from a queue.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell.h"
#include "support/json_reader.h"
#include "support/json_write.h"

namespace tarn2::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn2-intake-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command line written by the test itself and answers its output.
inline std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

inline bool run_ok(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A quoted word for the shell command lines above.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class RecordingShell : public shell::Shell {
 public:
  struct Message {
    std::string window;
    uint64_t channel;
    uint64_t index;
    support::Json body;  // for the tests' look-ups
    std::string text;    // exactly as sent
  };

  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  void send_channel(std::string_view window, uint64_t channel, uint64_t index, std::string_view body) override {
    std::unique_lock lock(mutex_);
    messages_.push_back({std::string(window), channel, index, *support::parse_json_text(body), std::string(body)});
    changed_.notify_all();
    // A held channel waits here, as a slow page would, until the test lets it go.
    changed_.wait(lock, [&] { return held_.count(channel) == 0; });
  }

  void hold(uint64_t channel) {
    std::lock_guard lock(mutex_);
    held_[channel] = true;
  }
  void release(uint64_t channel) {
    std::lock_guard lock(mutex_);
    held_.erase(channel);
    changed_.notify_all();
  }

  // The messages of one channel once one of them says done (or after 60 s).
  std::vector<Message> wait_done(uint64_t channel, size_t at_least = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      size_t count = 0;
      bool done = false;
      for (const auto& m : messages_) {
        if (m.channel != channel) continue;
        ++count;
        done = done || m.body.value("done", false);
      }
      return done && count >= at_least;
    });
    return of(channel);
  }
  std::vector<Message> wait_count(uint64_t channel, size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return of(channel).size() >= count; });
    return of(channel);
  }

  // Dialogs: every request is kept; answers are taken in order.
  std::vector<platform::FileDialogRequest> dialogs;
  std::deque<platform::DialogAnswer> answers;
  bool dialogs_fail = false;
  void* main_handle = nullptr;

  void* main_window_handle() override { return main_handle; }
  shell::Result<platform::DialogAnswer> run_file_dialog(const platform::FileDialogRequest& request) override {
    std::lock_guard lock(mutex_);
    dialogs.push_back(request);
    if (dialogs_fail) return tl::unexpected(std::string("no display"));
    if (answers.empty()) return platform::DialogAnswer{};
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }

 private:
  std::vector<Message> of(uint64_t channel) const {
    std::vector<Message> out;
    for (const auto& m : messages_) {
      if (m.channel == channel) out.push_back(m);
    }
    return out;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  std::map<uint64_t, bool> held_;
};

}  // namespace tarn2::testing
