#pragma once
// Test helpers: a scratch folder per test program and the output of the
// independent command-line readers (sox, soxi, ffprobe) run on our files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audio_core::testing_tools {

inline std::filesystem::path scratch_path() {
  const char* base = std::getenv("TARN2_TEST_TMP");
  return std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
         ("convert-tests-" + std::to_string(::getpid()));
}

// A folder of this test process, removed when the process ends.
inline std::filesystem::path scratch_dir() {
  static const bool made = [] {
    std::filesystem::create_directories(scratch_path());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_path(), ignored);
    });
    return true;
  }();
  (void)made;
  return scratch_path();
}

// Runs a command line built from our own fixed words and paths; returns stdout
// with the trailing newline removed.
inline std::string run_tool(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Built by appending: "'" + text makes GCC 12 at -O3 report an impossible
// overlap (-Wrestrict) inside the concatenation.
inline std::string quoted(const std::filesystem::path& p) {
  std::string out(1, '\'');
  out += p.string();
  out += '\'';
  return out;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace audio_core::testing_tools
