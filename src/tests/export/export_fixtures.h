#pragma once
// Export test fixtures: a folder per test, tagged WAV sources written in code,
// and the independent readers (ffprobe, ffmpeg) run on what an export wrote.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encoder/byte_output.h"
#include "encoder/pcm/wav_writer.h"
#include "parser/wav_chunks.h"

namespace tarn2::export_test {

namespace fs = std::filesystem;

// A fresh folder, removed when the object goes.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    const char* base = std::getenv("TARN2_TEST_TMP");
    path_ = fs::path(base ? base : fs::temp_directory_path().string()) /
            ("export-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Two tones at -12 dBFS or so, different per channel, so swaps and silence show.
inline std::vector<float> tone(size_t frames, uint16_t channels, uint32_t rate) {
  std::vector<float> s(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      const double f = 330.0 * (c + 1) + 7.0;
      s[i * channels + c] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * f * static_cast<double>(i) / rate));
    }
  }
  return s;
}

// A WAV with a loop, two cue points, a bext chunk and LIST-INFO texts.
inline audio_core::parser::WavMetadata tagged_metadata() {
  namespace parser = audio_core::parser;
  parser::WavMetadata m;
  m.info = parser::InfoChunk{};
  m.info->title = "Take <1> & \"2\"";
  m.info->artist = "アーティスト";
  m.info->copyright = "(c) 2026";
  m.info->comment = "a comment";
  m.sample = parser::SampleChunk{0, 0, 20833, 60, 0, 0, 0, {{4800, 24000, 0}}, {}};
  m.cue_points = std::vector<parser::CuePoint>{{1, 1200, {'d', 'a', 't', 'a'}, 0, 0, 1200},
                                               {2, 36000, {'d', 'a', 't', 'a'}, 0, 0, 36000}};
  m.bext = parser::BextChunk{};
  m.bext->description = "field recording";
  m.bext->originator = "tarn";
  m.bext->date = "2026-01-02";
  m.bext->time = "03:04:05";
  m.bext->time_reference = 48000;
  return m;
}

inline void write_wav(const fs::path& path, uint32_t rate, uint16_t channels, size_t frames,
                      audio_core::encoder::OutputSampleFormat format = audio_core::encoder::OutputSampleFormat::Int16,
                      const std::optional<audio_core::parser::WavMetadata>& metadata = std::nullopt,
                      float scale = 1.0f) {
  namespace encoder = audio_core::encoder;
  auto out = encoder::BufferedFileOutput::create(path);
  auto w = encoder::WavWriter::create(std::move(*out), {std::nullopt, rate, channels, format});
  auto samples = tone(frames, channels, rate);
  for (auto& x : samples) x *= scale;
  (void)w->write_samples(samples);
  if (metadata) {
    (void)std::move(*w).write_metadata(*metadata);
  } else {
    (void)std::move(*w).finalize();
  }
}

inline std::string run(const std::string& command) {
  std::string out;
  // Children never read the test's own input.
  FILE* p = ::popen(("(" + command + ") 2>/dev/null </dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Frames of the first audio stream as ffmpeg decodes them.
inline uint64_t ffmpeg_frames(const fs::path& p) {
  const auto n = run("ffmpeg -v error -i " + quoted(p) + " -f f32le -ac 1 - | wc -c");
  return n.empty() ? 0 : std::stoull(n) / 4;
}

// ffmpeg's mean volume in dB of the whole file.
inline double ffmpeg_mean_volume(const fs::path& p) {
  const auto text = run("ffmpeg -v info -i " + quoted(p) + " -af volumedetect -f null - 2>&1 | grep mean_volume");
  const auto at = text.find("mean_volume:");
  if (at == std::string::npos) return -999.0;
  return std::stod(text.substr(at + 12));
}

inline std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file below `root`.
inline std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  return out;
}

}  // namespace tarn2::export_test
