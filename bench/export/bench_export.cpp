// Makes BENCH_EXPORT_FILES (default 100) one-minute 44.1 kHz stereo WAV files,
// then for each output format times one export job over all of them (our job
// runner, the page's default concurrency) against `xargs -P <same>` running one
// ffmpeg per file, and prints ours / ffmpeg (goal: at most 1.0). Then times
// verify_export over the first format's outputs against two ffmpeg decodes per
// file, run one after another as verification runs (goal: at most 1.0). Each
// export side runs twice, alternating, and the faster run counts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/verify.h"
#include "export/export_job.h"
#include "export_bench_support.h"

namespace {

namespace fs = std::filesystem;
using export_bench::Clock;
using export_bench::seconds_since;
using export_bench::sh;

struct Format {
  const char* name;
  const char* extension;
  const char* ffmpeg_args;  // what ffmpeg is asked to do for the same output
  std::optional<uint32_t> sample_rate;
};

const Format kFormats[] = {
    {"flac", "flac", "-c:a flac -compression_level 5", std::nullopt},
    {"mp3", "mp3", "-c:a libmp3lame -b:a 192k -compression_level 2", std::nullopt},
    {"wav-48k", "wav", "-ar 48000 -c:a pcm_s16le", 48000},
};

uint64_t default_concurrency() {
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  return std::min<uint64_t>(std::max<uint64_t>(2, cpus - 1), 8);
}

export_bench::JobResult run_ours(const std::vector<fs::path>& sources, const fs::path& out, const Format& f,
                                 uint64_t workers, const fs::path& scratch) {
  return export_bench::run_export(sources, out, f.extension, f.sample_rate, workers, scratch);
}

double run_ffmpeg(const fs::path& list, const fs::path& out, const Format& f, uint64_t workers) {
  const std::string command = "xargs -a '" + list.string() + "' -P " + std::to_string(workers) +
                              " -I{} sh -c 'ffmpeg -nostdin -v error -y -i \"$1\" " + f.ffmpeg_args + " \"" +
                              out.string() + "/$(basename \"$1\" .wav)." + f.extension + "\"' _ {}";
  const auto start = Clock::now();
  if (!sh(command)) return -1;
  return seconds_since(start);
}

// Peak resident memory in MiB of `work` run in a child process; negative on failure.
double peak_mib(const std::function<bool()>& work) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main() {
  const char* count_env = std::getenv("BENCH_EXPORT_FILES");
  const size_t count = count_env ? std::max(1, std::atoi(count_env)) : 100;
  const uint64_t workers = default_concurrency();
  const export_bench::ScratchRoot scratch("export");
  const fs::path& root = scratch.path();
  fs::create_directories(root / "src");

  // One minute of a tone with noise, copied under distinct names.
  const fs::path first = root / "src" / "take_000.wav";
  if (!sh("sox -n -r 44100 -c 2 -b 16 '" + first.string() +
          "' synth 60 sine 440 synth 60 pinknoise mix gain -10 2>/dev/null")) {
    std::printf("export: sox could not make the source files\n");
    return 1;
  }
  std::vector<fs::path> sources = {first};
  std::ofstream list(root / "list.txt");
  list << first.string() << "\n";
  for (size_t i = 1; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "take_%03zu.wav", i);
    sources.push_back(root / "src" / name);
    fs::copy_file(first, sources.back());
    list << sources.back().string() << "\n";
  }
  list.close();
  std::printf("export: %zu one-minute files, %llu at once\n", count, static_cast<unsigned long long>(workers));

  // Memory must follow the files converted at once, not the number of files. Each
  // measurement runs in a child forked before anything else was loaded here.
  {
    const Format& f = kFormats[0];
    const double decoded_mib = 60.0 * 44100 * 2 * 4 / (1 << 20);
    const fs::path mem_out = root / "mem";
    fs::create_directories(mem_out);
    const std::vector<fs::path> one(sources.begin(), sources.begin() + 1);
    const double single = peak_mib(
        [&] { return run_ours(one, mem_out, f, 1, root / "mem-scratch").written.size() == 1; });
    const double all = peak_mib(
        [&] { return run_ours(sources, mem_out, f, workers, root / "mem-scratch").written.size() == sources.size(); });
    std::vector<tarn2::commands::ExportLogEntry> mem_entries;
    for (const auto& s : sources) {
      mem_entries.push_back({s.stem().string(), s.string(),
                             (mem_out / (s.stem().string() + "." + f.extension)).string(), 0.0f, std::nullopt});
    }
    const double verify_all = peak_mib(
        [&] { return static_cast<bool>(tarn2::commands::verify_exported_files(mem_entries)); });
    std::printf(
        "memory %s export: one file %.0f MiB, %zu files %.0f MiB at %llu at once (%.1f x one decoded file "
        "per worker); verify of %zu files %.0f MiB (%.1f x one decoded file)\n",
        f.name, single, count, all, static_cast<unsigned long long>(workers),
        all / (decoded_mib * static_cast<double>(workers)), mem_entries.size(), verify_all, verify_all / decoded_mib);
    fs::remove_all(mem_out);
  }

  const Format* verified = nullptr;
  for (const auto& f : kFormats) {
    const fs::path ours = root / (std::string("ours-") + f.name), theirs = root / (std::string("ffmpeg-") + f.name);
    fs::create_directories(ours);
    fs::create_directories(theirs);
    // Two alternating runs on each side, the faster of each counted: the machine
    // may be shared, and a burst of other work should not decide the ratio.
    double mine = 1e300, ref = 1e300;
    bool ok = true;
    for (int round = 0; round < 2 && ok; ++round) {
      const auto r = run_ours(sources, ours, f, workers, root / "scratch");
      if (r.written.size() != count) {
        std::printf("export %-8s skipped: %llu of %zu exported (%s)\n", f.name,
                    static_cast<unsigned long long>(r.written.size()), count, r.first_error.c_str());
        ok = false;
        break;
      }
      mine = std::min(mine, r.seconds);
      const double theirs_seconds = run_ffmpeg(root / "list.txt", theirs, f, workers);
      if (theirs_seconds <= 0) {
        std::printf("export %-8s skipped: ffmpeg failed\n", f.name);
        ok = false;
        break;
      }
      ref = std::min(ref, theirs_seconds);
    }
    if (!ok) continue;
    std::printf("export %-8s ours %.2f s, ffmpeg %.2f s, ratio %.2f (goal <= 1.0)\n", f.name, mine, ref, mine / ref);
    std::fflush(stdout);
    if (verified == nullptr) verified = &f;
    fs::remove_all(theirs);
  }
  if (verified == nullptr) {
    std::printf("verify: skipped, no format exported\n");
    return 0;
  }

  const fs::path outputs = root / (std::string("ours-") + verified->name);
  std::vector<tarn2::commands::ExportLogEntry> entries;
  std::ofstream pairs(root / "pairs.txt");
  for (const auto& s : sources) {
    const fs::path o = outputs / (s.stem().string() + "." + verified->extension);
    entries.push_back({s.stem().string(), s.string(), o.string(), 0.0f, std::nullopt});
    pairs << s.string() << "\n" << o.string() << "\n";
  }
  pairs.close();
  auto start = Clock::now();
  auto results = tarn2::commands::verify_exported_files(entries);
  const double ours = seconds_since(start);
  if (!results) {
    std::printf("verify: failed: %s\n", results.error().render().c_str());
    return 1;
  }
  const auto failed = std::count_if(results->begin(), results->end(), [](const auto& r) { return !r.passed; });
  start = Clock::now();
  if (!sh("xargs -a '" + (root / "pairs.txt").string() +
          "' -P 1 -I{} ffmpeg -nostdin -v error -i {} -f f32le -y /dev/null")) {
    std::printf("verify: ffmpeg failed\n");
    return 1;
  }
  const double ref = seconds_since(start);
  std::printf("verify %-8s ours %.2f s (%zd of %zu failed), ffmpeg 2 decodes/file %.2f s, ratio %.2f (goal <= 1.0)\n",
              verified->name, ours, static_cast<ssize_t>(failed), entries.size(), ref, ours / ref);

  return 0;
}
