// For each compressed format, makes a 10 s and a 10 min tone with ffmpeg, then
// times reading its header and decoding it to float through our
// CompressedReader (4096-frame blocks), as an analysis does, and decoding it
// through `ffmpeg -threads 1 -i F -f null -`, both single-threaded, and prints
// the ratio (goal: at most 1.2). It also prints what opening the reader costs
// with the trim the header carries against working the trim out again. Each reader runs in a child process so
// its peak resident memory can be compared between the short and the long file
// (goal: flat).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/compressed/compressed_reader.h"
#include "parser/header_parser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Format {
  const char* name;
  const char* extension;  // also the header's file type
  const char* codec_args;
};

const Format kFormats[] = {
    {"mp3", "mp3", "-c:a libmp3lame -b:a 192k"},
    {"m4a", "m4a", "-c:a aac -b:a 192k"},
    {"adts", "aac", "-c:a aac -b:a 192k -f adts"},
    {"vorbis", "ogg", "-c:a libvorbis -q:a 5"},
    {"flac", "flac", "-c:a flac"},
};

const Format* g_format = nullptr;

bool make_file(const std::string& path, int seconds, const Format& f) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=" +
                          std::to_string(seconds) + "\" -ac 2 " + f.codec_args + " '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

// A header with the file type alone: the reader works the trim out itself.
audio_core::parser::AudioHeader bare_header() {
  audio_core::parser::AudioHeader header;
  header.file_type = *audio_core::file_type_from_text(g_format->extension);
  return header;
}

// Reads the file's header, then decodes the file through our reader, as an
// analysis does; the frame count, or -1 on failure.
long long decode_ours(const std::string& path) {
  auto header = audio_core::parser::parse_header_from_path(path);
  if (!header) return -1;
  auto reader = audio_core::decoder::CompressedReader::open(path, *header);
  if (!reader) return -1;
  std::vector<float> block(4096 * reader->channels());
  long long frames = 0;
  for (;;) {
    auto n = reader->read_frames(block);
    if (!n || *n == 0) break;
    frames += static_cast<long long>(*n);
  }
  return frames;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs our decode in a child; its wall time and peak resident set in KiB.
bool child_decode(const std::string& path, double& seconds, long& max_rss_kib) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(decode_ours(path) > 0 ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  seconds = seconds_since(start);
  max_rss_kib = usage.ru_maxrss;
  return true;
}

// The best of twenty opens of the reader with the header given, in seconds.
double open_seconds(const std::string& path, const audio_core::parser::AudioHeader& header) {
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    auto reader = audio_core::decoder::CompressedReader::open(path, header);
    if (!reader) return -1;
    best = std::min(best, seconds_since(start));
  }
  return best;
}

double ffmpeg_decode(const std::string& path) {
  const auto start = Clock::now();
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f null -";
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench-compressed-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("%-7s %10s %10s %8s   %12s %12s   %s\n", "format", "ours (s)", "ffmpeg (s)", "ratio", "rss 10 s",
              "rss 10 min", "open with the header's trim / working it out again");
  int status = 0;
  for (const Format& f : kFormats) {
    g_format = &f;
    const std::string short_file = (dir / (std::string("short.") + f.extension)).string();
    const std::string long_file = (dir / (std::string("long.") + f.extension)).string();
    if (!make_file(short_file, 10, f) || !make_file(long_file, 600, f)) {
      std::printf("%-7s could not make the files\n", f.name);
      status = 1;
      continue;
    }
    double ours_short = 0, ours_long = 0;
    long rss_short = 0, rss_long = 0;
    if (!child_decode(short_file, ours_short, rss_short) || !child_decode(long_file, ours_long, rss_long)) {
      std::printf("%-7s our reader failed\n", f.name);
      status = 1;
      continue;
    }
    // The best of three runs of each, on the long file.
    for (int i = 0; i < 2; ++i) {
      double again = 0;
      long ignored = 0;
      if (child_decode(long_file, again, ignored)) ours_long = std::min(ours_long, again);
    }
    double reference = ffmpeg_decode(long_file);
    for (int i = 0; i < 2; ++i) reference = std::min(reference, ffmpeg_decode(long_file));
    auto header = audio_core::parser::parse_header_from_path(long_file);
    const double with_trim = header ? open_seconds(long_file, *header) : -1;
    const double worked_out = open_seconds(long_file, bare_header());
    std::printf("%-7s %10.3f %10.3f %8.2f   %9ld KiB %9ld KiB   %.3f (%.2f ms / %.2f ms)\n", f.name, ours_long,
                reference, ours_long / reference, rss_short, rss_long, with_trim / worked_out, with_trim * 1e3,
                worked_out * 1e3);
  }
  std::printf(
      "goal: ratio at most 1.2 (10 min file, single thread, header read included); resident memory about the "
      "same for both lengths\n");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
