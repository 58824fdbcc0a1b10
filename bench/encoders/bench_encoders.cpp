// Encodes ten minutes of 44.1 kHz 16-bit stereo held in memory with
// encode_to_bytes (and writes the bytes to a file, as the export does), once
// per output format, and times each format's command-line peer at the same
// settings on the same audio as a WAV file (the faster of two runs each): flac -5, lame -b 192 -q 2 -m s,
// oggenc -q 5, ffmpeg -c:a aac -b:a 128k. Prints both times and their ratio
// (ours / peer; at most 1 is the goal), and the peak memory of our encoding
// beyond the decoded samples, against the size of those samples. Each of our
// runs is a child process of its own, so the peaks do not mix.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoder/byte_output.h"
#include "encoder/encode_to_bytes.h"
#include "encoder/pcm/wav_writer.h"

namespace fs = std::filesystem;
using namespace audio_core::encoder;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;
constexpr size_t kSeconds = 600;
constexpr int kRounds = 2;

// Music-like material: a few drifting tones and some noise, at 16-bit precision.
std::vector<float> make_source() {
  const size_t frames = kSeconds * kRate;
  std::vector<float> s(frames * kChannels);
  uint32_t noise = 1;
  double p1 = 0, p2 = 0, p3 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    p1 += 2 * M_PI * (220.0 + 30.0 * std::sin(t * 0.5)) / kRate;
    p2 += 2 * M_PI * (1320.0 + 200.0 * std::sin(t * 0.13)) / kRate;
    p3 += 2 * M_PI * 5100.0 / kRate;
    for (uint16_t c = 0; c < kChannels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double v = 0.35 * std::sin(p1 + c) + 0.2 * std::sin(p2) * std::sin(t * 3.0) +
                       0.05 * std::sin(p3 * (c + 1)) + 0.03 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      s[i * kChannels + c] = static_cast<float>(std::round(v * 32767.0) / 32768.0);
    }
  }
  return s;
}

bool write_wav(const fs::path& path, const std::vector<float>& samples) {
  auto out = BufferedFileOutput::create(path);
  if (!out) return false;
  auto w = WavWriter::create(std::move(*out), {std::nullopt, kRate, kChannels, OutputSampleFormat::Int16});
  if (!w || !w->write_samples(samples)) return false;
  return static_cast<bool>(std::move(*w).finalize());
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string_view(field).size());
  return -1;
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double extra_mib = 0;  // peak resident memory beyond the start of the run
};

// Our encoding in a child process: time, and the resident high-water mark
// reset at the start so that only this run's peak counts.
Run run_ours(const std::vector<float>& samples, OutputFormat format, const fs::path& out_path) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long base = status_kib("VmRSS:");
    EncodeJob job;
    job.format = format;
    const auto start = std::chrono::steady_clock::now();
    auto bytes = encode_to_bytes(samples, kRate, kChannels, std::move(job));
    bool ok = static_cast<bool>(bytes);
    if (ok) {
      std::ofstream out(out_path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      ok = static_cast<bool>(out);
    } else {
      std::fprintf(stderr, "%s\n", bytes.error().to_string().c_str());
    }
    Run r;
    r.ok = ok;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.extra_mib = static_cast<double>(status_kib("VmHWM:") - base) / 1024.0;
    (void)!::write(fds[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(fds[1]);
  Run r;
  if (pid < 0 || ::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return r;
}

Run run_peer(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system((command + " </dev/null").c_str());
  Run r;
  r.ok = rc == 0;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// The faster of two runs, with the higher of their memory peaks; failed if either failed.
Run faster(const Run& a, const Run& b) {
  if (!a.ok || !b.ok) return {};
  Run r = b.seconds < a.seconds ? b : a;
  r.extra_mib = std::max(a.extra_mib, b.extra_mib);
  return r;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  // An optional argument runs only the formats whose name contains it.
  const std::string only = argc > 1 ? argv[1] : "";
  const fs::path dir = fs::temp_directory_path() / ("tarn2-bench-encoders-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto samples = make_source();
  const fs::path wav = dir / "in.wav";
  int status = 0;
  if (!write_wav(wav, samples)) {
    std::fprintf(stderr, "could not write the source file\n");
    fs::remove_all(dir);
    return 1;
  }
  const double source_mib = static_cast<double>(samples.size() * sizeof(float)) / (1024.0 * 1024.0);
  struct Case {
    OutputFormat format;
    const char* name;
    std::string peer;
  };
  const std::vector<Case> cases = {
      {OutputFormat::Flac, "flac", "flac -s -f -5 -o " + q(dir / "peer.flac") + " " + q(wav)},
      {OutputFormat::Mp3, "mp3", "lame --quiet -b 192 -q 2 -m s " + q(wav) + " " + q(dir / "peer.mp3")},
      {OutputFormat::Ogg, "ogg", "oggenc -Q -q 5 -o " + q(dir / "peer.ogg") + " " + q(wav)},
      {OutputFormat::Aac, "aac (adts)",
       "ffmpeg -nostdin -v error -y -i " + q(wav) + " -c:a aac -b:a 128k " + q(dir / "peer.aac")},
      {OutputFormat::M4a, "m4a",
       "ffmpeg -nostdin -v error -y -i " + q(wav) + " -c:a aac -b:a 128k " + q(dir / "peer.m4a")},
  };
  std::printf("encode 10 min 44.1k/16 stereo (decoded samples %.1f MiB)\n", source_mib);
  for (const auto& c : cases) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    // The faster of alternating runs each, so a burst of load on a shared
    // machine does not decide the ratio.
    Run ours = run_ours(samples, c.format, dir / (std::string("ours.") + c.name));
    Run peer = run_peer(c.peer);
    for (int round = 1; round < kRounds; ++round) {
      ours = faster(ours, run_ours(samples, c.format, dir / (std::string("ours.") + c.name)));
      peer = faster(peer, run_peer(c.peer));
    }
    if (!ours.ok || !peer.ok) {
      std::fprintf(stderr, "%s failed (ours %d, peer %d)\n", c.name, ours.ok, peer.ok);
      status = 1;
      continue;
    }
    std::printf(
        "%-11s ours %7.3f s, peer %7.3f s, ratio %.3f; peak memory beyond the samples %.1f MiB (%.2fx source)\n",
        c.name, ours.seconds, peer.seconds, ours.seconds / peer.seconds, ours.extra_mib, ours.extra_mib / source_mib);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return status;
}
