#pragma once
// Fixtures of the cache tests: a private folder per test, WAV files made byte
// by byte, the sqlite3 program as an independent reader of "cache.db", and a
// capture of the warnings the cache logs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging.h"

namespace tarn2::cache_testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarn2-cache-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }

// A 16-bit PCM WAV of `frames` frames; sample n of channel c is sample(n, c) in [-1, 1].
template <class F>
std::string pcm16_wav(uint32_t rate, uint16_t channels, uint32_t frames, F sample) {
  std::string data;
  data.reserve(size_t{frames} * channels * 2);
  for (uint32_t n = 0; n < frames; ++n) {
    for (uint16_t c = 0; c < channels; ++c) {
      const auto s = static_cast<int16_t>(std::lround(std::clamp(sample(n, c), -1.0, 1.0) * 32767.0));
      data += le16(static_cast<uint16_t>(s));
    }
  }
  const std::string fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * channels * 2) + le16(channels * 2) +
                          le16(16);
  const std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" +
                           le32(static_cast<uint32_t>(data.size())) + data;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

inline std::string tone_wav(uint32_t frames, double amplitude = 0.5) {
  return pcm16_wav(48000, 2, frames, [amplitude](uint32_t n, uint16_t) { return amplitude * std::sin(n * 0.05); });
}

inline std::string write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program with its arguments (no shell), standard input from /dev/null,
// and gives its standard output (with its standard error when `with_errors`);
// the exit status goes to `status`.
inline std::string run_program(const std::vector<std::string>& argv, int* status = nullptr, bool with_errors = false) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out[1], 1);
    if (with_errors) ::dup2(out[1], 2);
    ::close(out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (status) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return text;
}

// The sqlite3 program's answer to `sql` on the database file.
inline std::string sqlite3(const fs::path& db, const std::string& sql) {
  int status = 0;
  auto text = run_program({"sqlite3", "-batch", db.string(), sql}, &status);
  EXPECT_EQ(status, 0) << "sqlite3 failed on: " << sql;
  return text;
}

// Installs the log outputs into a private folder for the life of the object,
// so that a test can read the warnings of "current.log".
class LogCapture {
 public:
  LogCapture() {
    logging::reset_logging_for_tests();
    console_ = std::tmpfile();
    installed_ = logging::init_logging_with_console(dir_.path() / "logs", console_);
  }
  ~LogCapture() {
    logging::reset_logging_for_tests();
    if (console_) std::fclose(console_);
  }
  bool installed() const { return installed_; }
  std::string text() const { return read_text(dir_.path() / "logs" / "current.log"); }

 private:
  TempDir dir_;
  std::FILE* console_ = nullptr;
  bool installed_ = false;
};

}  // namespace tarn2::cache_testing
