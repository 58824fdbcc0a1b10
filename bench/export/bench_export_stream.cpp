// Peak memory and time of one file's export as the source grows. For each of
// the seven output formats it exports 1 minute, 10 minutes and 1 hour of 48 kHz
// 24-bit stereo (the hour is just over 1 GiB) and prints the peak memory growth
// of each (goal: flat, under 128 MiB). Then it times the 10-minute export of
// each format against the in-memory path run in the same process (the source
// decoded whole, encoded into memory, written out; goal: at most 1.1), and
// prints the SHA-256 of each output so runs can be compared byte for byte.
//
// BENCH_EXPORT_STREAM_LONG_SECONDS shortens the long file (default 3728 s);
// BENCH_EXPORT_STREAM_FORMATS (say "mp3,flac") measures only those formats.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/compressed/whole_file.h"
#include "encoder/encode_to_bytes.h"
#include "export/export_file.h"
#include "export/export_job.h"
#include "export_bench_support.h"
#include "parser/compressed/path_header.h"
#include "parser/header_parser.h"

namespace {

namespace fs = std::filesystem;
using export_bench::Clock;
using export_bench::seconds_since;
using export_bench::sh;

const char* const kAllFormats[] = {"wav", "aiff", "flac", "mp3", "ogg", "aac", "m4a"};

std::vector<const char*> chosen_formats() {
  const char* only = std::getenv("BENCH_EXPORT_STREAM_FORMATS");
  std::vector<const char*> out;
  for (const char* f : kAllFormats) {
    if (only == nullptr || ("," + std::string(only) + ",").find("," + std::string(f) + ",") != std::string::npos)
      out.push_back(f);
  }
  return out;
}

// Exports one file through the job runner; the output path, or "" on failure.
std::string export_one(const fs::path& source, const fs::path& out, const std::string& format) {
  const auto r = export_bench::run_export({source}, out, format, std::nullopt, 1, out / ".scratch");
  if (!r.first_error.empty()) std::fprintf(stderr, "export error: %s\n", r.first_error.c_str());
  return r.written.empty() ? "" : r.written.front();
}

// The path as it was before exports streamed: decode whole, encode into memory, write.
bool export_in_memory(const fs::path& source, const fs::path& output, const std::string& format) {
  namespace encoder = audio_core::encoder;
  auto header = audio_core::parser::parse_header_from_path(source.string());
  auto bytes = audio_core::parser::compressed::read_whole_file(source.string());
  if (!header || !bytes) return false;
  auto decoded = audio_core::decoder::decode_whole_file(*bytes);
  if (!decoded) return false;
  bytes->clear();
  bytes->shrink_to_fit();
  encoder::EncodeJob job;
  job.format = tarn2::exporting::output_format_for(*support::Named<tarn2::exporting::ExportFormat>(format).value,
                                                   source.string());
  job.sample_format = tarn2::exporting::sample_format_for(std::nullopt, header->bit_depth);
  job.sample_rate = header->sample_rate;
  job.channels = header->channels;
  auto encoded = encoder::encode_to_bytes(decoded->samples, header->sample_rate, header->channels, job);
  if (!encoded) return false;
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
  return static_cast<bool>(out);
}

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Peak resident growth in MiB of `work` run in a child process; negative on failure.
// The child resets its peak first, so what the parent holds does not count.
double peak_growth_mib(const std::function<bool()>& work) {
  std::fflush(stdout);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = status_kib("VmRSS");
    const bool ok = work();
    const long growth = status_kib("VmHWM") - before;
    const ssize_t n = ::write(pipe_fds[1], &growth, sizeof growth);
    _exit(ok && n == sizeof growth ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  long growth = -1;
  const ssize_t n = ::read(pipe_fds[0], &growth, sizeof growth);
  ::close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || n != sizeof growth)
    return -1;
  return static_cast<double>(growth) / 1024.0;
}

std::string sha256(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "' </dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "?";
  char text[65] = {};
  if (std::fread(text, 1, 64, pipe.get()) != 64) return "?";
  return text;
}

}  // namespace

int main() {
  const char* long_env = std::getenv("BENCH_EXPORT_STREAM_LONG_SECONDS");
  const int long_seconds = long_env ? std::max(60, std::atoi(long_env)) : 3728;
  const export_bench::ScratchRoot scratch("export-stream");
  const fs::path& root = scratch.path();
  fs::create_directories(root / "out");

  // A tone with noise, and a few tags for the writers to carry.
  const int durations[] = {60, 600, long_seconds};
  std::vector<fs::path> sources;
  for (int seconds : durations) {
    const fs::path path = root / ("take_" + std::to_string(seconds) + "s.wav");
    if (!sh("sox -R -n -r 48000 -c 2 -b 24 '" + path.string() + "' synth " + std::to_string(seconds) +
            " sine 440 synth " + std::to_string(seconds) + " pinknoise mix gain -10 2>/dev/null")) {
      std::printf("export-stream: sox could not make the source files\n");
      return 1;
    }
    sources.push_back(path);
  }
  std::printf("export-stream: 48 kHz 24-bit stereo, %d s, %d s and %d s (%.2f GiB)\n", durations[0], durations[1],
              durations[2], static_cast<double>(fs::file_size(sources[2])) / (1 << 30));

  const auto formats = chosen_formats();
  std::printf("peak memory growth (MiB)     %8s %8s %8s\n", "1 min", "10 min", "long");
  for (const char* format : formats) {
    double figures[3];
    for (size_t i = 0; i < 3; ++i) {
      figures[i] = peak_growth_mib([&] { return !export_one(sources[i], root / "out", format).empty(); });
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(root / "out", ec)) fs::remove_all(entry.path(), ec);
    }
    std::printf("  %-26s %8.1f %8.1f %8.1f\n", format, figures[0], figures[1], figures[2]);
  }

  std::printf("time of the 10-minute export, streamed / in memory (goal: at most 1.1)\n");
  for (const char* format : formats) {
    const fs::path reference = root / (std::string("reference.") + format);
    double ours = 1e300, theirs = 1e300;
    std::string written;
    // Two alternating rounds, the faster of each counted: the machine is shared.
    for (int round = 0; round < 2; ++round) {
      auto start = Clock::now();
      written = export_one(sources[1], root / "out", format);
      ours = std::min(ours, seconds_since(start));
      start = Clock::now();
      const bool ok = export_in_memory(sources[1], reference, format);
      theirs = std::min(theirs, seconds_since(start));
      if (written.empty() || !ok) break;
    }
    if (written.empty()) {
      std::printf("  %-6s failed\n", format);
      continue;
    }
    std::printf("  %-6s %6.2f s / %6.2f s = %.2f   %s\n", format, ours, theirs, ours / theirs, sha256(written).c_str());
  }
  return 0;
}
