// Speed and memory of the streaming analysis, as ratios against references run
// in the same process: libebur128 (integrated loudness and true peak only) on
// the same samples, and ffmpeg's ebur128 filter on the same file. Also the peak
// heap use of a 1-minute and a 60-minute stream, the instructions per sample
// of the true-peak meter (which oversamples every sample) counted by
// callgrind, the whole-file analysis command's peak memory over 1 minute, 10
// minutes and about an hour of audio (a 1 GiB file) and its time against the
// same measurement made on the file held whole in memory, and the answers to
// two 1 KB files that declare absurd sample rates.
#include <ebur128.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "analysis/file_analysis.h"
#include "analysis/loudness.h"
#include "analysis/streaming.h"
#include "analysis/true_peak.h"
#include "analysis/waveform.h"
#include "commands/audio_file_analysis.h"
#include "decoder/compressed/whole_file.h"
#include "io/file.h"
#include "parser/compressed/in_memory_header.h"
#include "parser/header_parser.h"

// ---- heap accounting -------------------------------------------------------

namespace {
// Bytes requested through operator new and not yet freed, without the headers. Memory taken
// directly from malloc is not seen. Atomic because allocations can come from different threads.
std::atomic<size_t> g_live{0};
// Highest value g_live has reached. It never falls by itself, so a measurement first sets it to
// the current g_live and afterwards subtracts that starting point.
std::atomic<size_t> g_peak{0};
// Room in front of each block for its size. The size needs fewer bytes, but 16 keep the returned
// pointer on the 16-byte alignment that malloc gives on common 64-bit systems.
constexpr size_t kHeader = 16;

// Allocates the header and the block together, stores the requested size in the header and returns
// the address just after it. counted_free depends on this layout.
void* counted_alloc(size_t n) {
  auto* raw = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (raw == nullptr) throw std::bad_alloc();
  std::memcpy(raw, &n, sizeof n);
  // fetch_add returns the value before the addition, so n is added again to get the live total
  // including this block.
  const size_t live = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak with the current value, so the loop ends either when this
  // thread has stored its total or when another thread has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return raw + kHeader;
}

// Steps back over the header to find the size and the address malloc returned. It may only get
// pointers from counted_alloc, since for others the bytes in front are not a size.
void counted_free(void* p) {
  if (p == nullptr) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  size_t n = 0;
  std::memcpy(&n, raw, sizeof n);
  g_live.fetch_sub(n);
  std::free(raw);
}
}  // namespace

// These forms must be replaced together: a block from one allocator released by the other would be
// freed at the wrong address. The sized deletes ignore their argument and use the stored size.
void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

namespace an = audio_core::analysis;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kRate = 48000;
// Shared by the sources, the layout, the WAV header and the libebur128 run, which therefore agree
// on the interleaving.
constexpr size_t kChannels = 2;

// Program-like material: noise and tones whose level changes every few
// seconds, quantised to 24 bits.
class Material {
 public:
  // Returns one sample per call, channels alternating. n_ counts samples, so both channels of a
  // frame share the same time t. The first channel carries a 220 Hz tone and the second a 330 Hz
  // one.
  float next() {
    // A linear congruential step that relies on unsigned 64-bit wraparound. It is cheap and
    // repeats exactly, so the material is the same on every run.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits, as many as a double holds exactly, are divided by 2 to the 53rd and mapped
    // to the range from -1 up to but not including 1.
    const double noise = static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    const uint64_t frame = n_ / kChannels;
    const double t = static_cast<double>(frame) / kRate;
    // Swings between 0.05 and 0.30 with a period of 7 seconds.
    const double level = 0.05 + 0.25 * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * t / 7.0));
    const double tone = std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * (n_ % kChannels)) * t);
    ++n_;
    const double x = level * (0.6 * noise + 0.4 * tone);
    // Rounds to a whole number of 1/8388608 steps, which a float holds exactly. put_samples24
    // multiplies by the same 8388608 and gets that integer back, so the file and the vector carry
    // identical samples.
    return static_cast<float>(std::round(x * 8388607.0) / 8388608.0);
  }

 private:
  uint64_t state_ = 12345;
  uint64_t n_ = 0;
};

// Samples made as they are read.
class SynthSource final : public an::AnalysisSource {
 public:
  // Keeps no sample buffer, so the heap measured around it does not grow with the length of the
  // stream because of the source.
  explicit SynthSource(uint64_t frames) : frames_(frames) {}
  tl::expected<uint64_t, audio_core::decoder::SampleReaderError> read_frames(float* out, size_t cap) override {
    // cap counts samples while the result counts frames: a buffer of 8192 samples yields at most
    // 4096 frames. Once pos_ reaches frames_ the answer is 0.
    const uint64_t n = std::min<uint64_t>(cap / kChannels, frames_ - pos_);
    for (uint64_t f = 0; f < n; ++f) {
      for (size_t c = 0; c < kChannels; ++c) out[f * kChannels + c] = sample(pos_ + f, c);
    }
    pos_ += n;
    return n;
  }

 private:
  // Depends only on the position, so nothing has to be stored between reads. The value moves
  // between 0.24 and 0.30, at 20 Hz in the first channel and 21 Hz in the second.
  float sample(uint64_t frame, size_t c) const {
    const double t = static_cast<double>(frame) / kRate;
    return static_cast<float>(0.3 * (0.9 + 0.1 * std::sin(2.0 * std::numbers::pi * (20.0 + c) * t)));
  }
  uint64_t frames_;
  uint64_t pos_ = 0;
};

class BufferSource final : public an::AnalysisSource {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the source and must not be resized
  // while it is read.
  explicit BufferSource(const std::vector<float>& s) : s_(s) {}
  tl::expected<uint64_t, audio_core::decoder::SampleReaderError> read_frames(float* out, size_t cap) override {
    const uint64_t total = s_.size() / kChannels;
    const uint64_t n = std::min<uint64_t>(cap / kChannels, total - pos_);
    std::memcpy(out, s_.data() + pos_ * kChannels, n * kChannels * sizeof(float));
    pos_ += n;
    return n;
  }

 private:
  const std::vector<float>& s_;
  uint64_t pos_ = 0;
};

// Takes frames, not samples, so callers holding an interleaved vector divide its size by kChannels
// first.
an::StreamLayout layout(uint64_t frames) {
  an::StreamLayout l;
  l.sample_rate = kRate;
  l.channels = kChannels;
  l.total_frames = frames;
  return l;
}

// The header of a 24-bit stereo 48 kHz WAV holding `samples` samples.
void put_wav24_header(std::ofstream& out, uint64_t samples) {
  // Writes the bytes in the machine's own order. WAV fields are little-endian, so this needs a
  // little-endian host.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // The size field has 32 bits, so the sample data must stay below 4 GiB. The longest file written
  // here has 3728 * 48000 * 2 * 3 = 1073664000 bytes.
  const auto data_bytes = static_cast<uint32_t>(samples * 3);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data chunk header make 36.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(kChannels);
  u32(kRate);
  // Bytes per second, 48000 * 2 * 3 = 288000, followed by the 6 bytes of one frame.
  u32(kRate * kChannels * 3);
  u16(kChannels * 3);
  u16(24);
  out.write("data", 4);
  u32(data_bytes);
}

void put_samples24(std::ofstream& out, const float* s, size_t n) {
  std::vector<char> bytes(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<int32_t>(std::lround(static_cast<double>(s[i]) * 8388608.0));
    // A sample of 1.0 scales to 8388608, one more than 24 bits can hold, and would turn into the
    // most negative value without the clamp.
    const auto clamped = std::clamp<int32_t>(v, -8388608, 8388607);
    // Lowest byte first, as WAV requires. A value of -1 becomes three bytes of 0xFF.
    bytes[i * 3] = static_cast<char>(clamped & 0xFF);
    bytes[i * 3 + 1] = static_cast<char>((clamped >> 8) & 0xFF);
    bytes[i * 3 + 2] = static_cast<char>((clamped >> 16) & 0xFF);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The stream is closed on return, so the data has been handed over before a reader opens the path.
void write_wav24(const std::filesystem::path& path, const std::vector<float>& s) {
  std::ofstream out(path, std::ios::binary);
  put_wav24_header(out, s.size());
  put_samples24(out, s.data(), s.size());
}

// Takes the fastest run rather than the mean, because other load on the machine can only add time.
template <class F>
double best_seconds(int runs, F&& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

double run_ours(const std::vector<float>& s) {
  double lufs = 0.0;
  const double secs = best_seconds(3, [&] {
    // The analysis gets a function that makes a source, not a source, so each call of it starts
    // again at the first frame. The samples themselves are shared, not copied.
    auto r = an::analyze_stream(layout(s.size() / kChannels), {}, [&]() {
      return tl::expected<std::unique_ptr<an::AnalysisSource>, audio_core::decoder::SampleReaderError>(
          std::make_unique<BufferSource>(s));
    });
    // A failed analysis shows as 0.00 LUFS in the report. Otherwise the figure can be compared
    // with the other runs to see that they measured the same material.
    lufs = r ? r->integrated_loudness : 0.0;
  });
  std::printf("our full analysis of the samples in memory: %.3f s (%.2f LUFS)\n", secs, lufs);
  return secs;
}

double run_ours_file(const std::filesystem::path& wav) {
  double lufs = 0.0;
  // Parsing the header lies inside the timed part, so this covers all the work from path to
  // result.
  const double secs = best_seconds(3, [&] {
    auto header = audio_core::parser::parse_header_from_path(wav.string());
    if (!header) return;
    auto r = an::analyze_audio_streaming(wav.string(), {}, *header);
    lufs = r ? r->integrated_loudness : 0.0;
  });
  std::printf("our full analysis of the WAV file (reading included): %.3f s (%.2f LUFS)\n", secs, lufs);
  return secs;
}

// Creating and destroying the state is timed along with the measurement, and each run starts with
// a fresh state.
double run_ebur128(const std::vector<float>& s) {
  double lufs = 0.0;
  const double secs = best_seconds(3, [&] {
    ebur128_state* st = ebur128_init(kChannels, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    constexpr size_t kChunk = 4096;
    // f counts frames, so the pointer advances by f * kChannels. The 28800000 frames of the
    // 10-minute material make 7031 full chunks and a last one of 1024 frames.
    for (size_t f = 0; f < s.size() / kChannels; f += kChunk)
      ebur128_add_frames_float(st, s.data() + f * kChannels, std::min(kChunk, s.size() / kChannels - f));
    ebur128_loudness_global(st, &lufs);
    double tp = 0.0;
    // Each channel overwrites tp. The queries are made for their cost, and the peak is not
    // reported.
    for (unsigned c = 0; c < kChannels; ++c) ebur128_true_peak(st, c, &tp);
    ebur128_destroy(&st);
  });
  std::printf("libebur128 (integrated + true peak): %.3f s (%.2f LUFS)\n", secs, lufs);
  return secs;
}

double run_ffmpeg(const std::filesystem::path& wav) {
  // The null output discards the audio, and the empty standard input keeps ffmpeg from reading the
  // terminal.
  const std::string cmd = "ffmpeg -hide_banner -nostats -loglevel error -i '" + wav.string() +
                          "' -af ebur128=peak=true -f null - </dev/null >/dev/null 2>&1";
  int status = 0;
  const double secs = best_seconds(2, [&] { status = std::system(cmd.c_str()); });
  // The negative time tells main to skip the ratio. The time includes starting the process and
  // reading the file.
  if (status != 0) return -1.0;
  std::printf("ffmpeg ebur128=peak=true: %.3f s\n", secs);
  return secs;
}

size_t peak_heap_for_minutes(double minutes) {
  const auto frames = static_cast<uint64_t>(minutes * 60.0 * kRate);
  // Lowers the peak to the present level, so that only what the analysis adds on top of it appears
  // in the difference returned.
  g_peak.store(g_live.load());
  const size_t before = g_live.load();
  auto r = an::analyze_stream(layout(frames), {}, [frames]() {
    return tl::expected<std::unique_ptr<an::AnalysisSource>, audio_core::decoder::SampleReaderError>(
        std::make_unique<SynthSource>(frames));
  });
  (void)r;
  return g_peak.load() - before;
}

// ---- whole-file analysis ---------------------------------------------------

// Peak resident memory since the last reset, from the kernel's own count.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Finds a line such as "VmRSS:   1234 kB" and returns 1234: stoull skips the leading blanks and
// stops at the unit. A key that is not there gives 0.
size_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  // The colon makes the match cover the whole key, so a longer key with the same beginning is not
  // taken.
  const std::string want = std::string(key) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(want, 0) == 0) return std::stoull(line.substr(want.size()));
  }
  return 0;
}

// A 24-bit stereo 48 kHz WAV of `seconds` of the program material, written
// block by block.
void write_long_wav24(const std::filesystem::path& path, double seconds) {
  const auto frames = static_cast<uint64_t>(seconds * kRate);
  std::ofstream out(path, std::ios::binary);
  put_wav24_header(out, frames * kChannels);
  Material material;
  std::vector<float> block;
  // Only one block is in memory at a time. One minute is 2880000 frames: 43 full blocks and a last
  // one of 61952 frames.
  for (uint64_t done = 0; done < frames; done += 65536) {
    block.resize(std::min<uint64_t>(65536, frames - done) * kChannels);
    for (auto& x : block) x = material.next();
    put_samples24(out, block.data(), block.size());
  }
}

// The same measurement with the whole file in memory: read it, parse the
// header from the bytes, decode every sample, then run the analysers over
// the buffer (the way the command worked before it streamed).
double in_memory_analysis(const std::string& path) {
  auto bytes = audio_core::io::read_whole_file(path);
  if (!bytes) return NAN;
  auto header = audio_core::parser::compressed::parse_header_from_bytes(*bytes);
  auto decoded = audio_core::decoder::decode_whole_file(*bytes);
  if (!header || !decoded) return NAN;
  // The file bytes are no longer needed once decoded. clear alone keeps the capacity, hence the
  // request to shrink. Both copies exist while decoding, so the peak still includes them together.
  bytes->clear();
  bytes->shrink_to_fit();
  const auto& s = decoded->samples;
  an::LoudnessAnalyzer loudness(header->sample_rate, header->channels, std::nullopt);
  an::WaveformAnalyzer waveform(header->channels, s.size() / header->channels, 200);
  // A multiple of the channel count, so each piece handed to the analysers starts at the first
  // channel of a frame.
  const size_t step = size_t{4096} * header->channels;
  for (size_t i = 0; i < s.size(); i += step) {
    const size_t n = std::min(step, s.size() - i);
    loudness.process(s.data() + i, n);
    waveform.process(s.data() + i, n);
  }
  // The peaks are not used, but producing them is part of the work being timed.
  auto peaks = std::move(waveform).finish();
  return loudness.finish().integrated_lufs;
}

double streamed_analysis(const std::string& path) {
  auto reply = tarn2::commands::analyze_audio_file_task(path);
  // A failure prints as nan, which cannot be mistaken for a measured loudness.
  return reply ? reply->loudness.integrated_lufs : NAN;
}

void whole_file_report() {
  const auto dir = std::filesystem::temp_directory_path();
  struct Length {
    const char* name;
    double seconds;
  };
  // The longest is just over 1 GiB of 24-bit stereo samples.
  const Length lengths[] = {{"1 min", 60.0}, {"10 min", 600.0}, {"62.2 min (1 GiB)", 3728.0}};
  size_t growth_kb[3] = {0, 0, 0};
  size_t heap_growth[3] = {0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    // The process id and the index keep the files of simultaneous runs apart.
    const auto path = dir / ("bench_whole_" + std::to_string(getpid()) + "_" + std::to_string(i) + ".wav");
    write_long_wav24(path, lengths[i].seconds);
    // Reset only after the file has been written, so that the writer's own peak is not charged to
    // the analysis.
    reset_peak_rss();
    const size_t before = status_kb("VmRSS");
    g_peak.store(g_live.load());
    const size_t heap_before = g_live.load();
    const auto t0 = Clock::now();
    const double lufs = streamed_analysis(path.string());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // The sizes are unsigned. Should the peak read lower than the starting value, the min turns
    // the growth into 0 instead of a huge number.
    growth_kb[i] = status_kb("VmHWM") - std::min(before, status_kb("VmHWM"));
    heap_growth[i] = g_peak.load() - heap_before;
    std::printf(
        "analyze_audio_file, %s (%.0f MB file): peak growth: heap %.3f MB, resident %.3f MB; %.2f s (%.2f LUFS)\n",
        lengths[i].name, static_cast<double>(std::filesystem::file_size(path)) / 1e6,
        static_cast<double>(heap_growth[i]) / 1048576.0, static_cast<double>(growth_kb[i]) / 1024.0, secs, lufs);
    // Only the 10-minute file is used for the comparison with the in-memory version.
    if (i == 1) {
      // Time against the whole file held in memory, best of two each.
      double ours = 1e300, memory = 1e300;
      // The two versions alternate, so a slow drift in machine speed affects both and not just the
      // one that runs later.
      for (int run = 0; run < 2; ++run) {
        auto t = Clock::now();
        streamed_analysis(path.string());
        ours = std::min(ours, std::chrono::duration<double>(Clock::now() - t).count());
        t = Clock::now();
        in_memory_analysis(path.string());
        memory = std::min(memory, std::chrono::duration<double>(Clock::now() - t).count());
      }
      // Memory is measured in a separate run after a new reset, so the peaks of the timed runs
      // above do not count.
      reset_peak_rss();
      const size_t base = status_kb("VmRSS");
      in_memory_analysis(path.string());
      const size_t held = status_kb("VmHWM") - std::min(base, status_kb("VmHWM"));
      std::printf("10 min: streamed %.3f s, whole file in memory %.3f s (peak growth %.1f MB)\n", ours, memory,
                  static_cast<double>(held) / 1024.0);
      std::printf("ratio time streamed / in memory: %.3f (goal at most 1.1)\n", ours / memory);
    }
    std::filesystem::remove(path);
  }
  std::printf(
      "peak heap growth of analyze_audio_file: 1 min %.3f MB, 10 min %.3f MB, 1 GiB %.3f MB (goal: flat, under 128 "
      "MB)\n",
      static_cast<double>(heap_growth[0]) / 1048576.0, static_cast<double>(heap_growth[1]) / 1048576.0,
      static_cast<double>(heap_growth[2]) / 1048576.0);
  std::printf("peak resident growth of analyze_audio_file: 1 min %.3f MB, 10 min %.3f MB, 1 GiB %.3f MB\n",
              static_cast<double>(growth_kb[0]) / 1024.0, static_cast<double>(growth_kb[1]) / 1024.0,
              static_cast<double>(growth_kb[2]) / 1024.0);
}

// Two 1 KB WAVs of 12 channels declaring 100,000,003 Hz and 4,294,967,295 Hz:
// the header, the streaming analysis and the whole-file analysis each answer
// with a reading error, at once and without memory growth.
void hostile_rates_report() {
  for (uint32_t rate : {100'000'003u, 4'294'967'295u}) {
    std::string wav = "RIFF";
    auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    // The 1024 bytes of the file less the 8 of the RIFF header.
    u32(1016);
    wav += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(12);
    u32(rate);
    // The byte rate and the frame size are declared as 0, though 12 channels of 16 bits take 24
    // bytes per frame.
    u32(0);
    u16(0);
    u16(16);
    wav += "data";
    // What remains after the 44 bytes of headers: 1024 - 44 = 980.
    u32(980);
    // Fills the data chunk up to exactly 1024 bytes with a non-zero byte, so the declared sizes
    // match the file.
    wav.resize(1024, '\x25');
    const auto path = std::filesystem::temp_directory_path() / ("bench_hostile_" + std::to_string(getpid()) + ".wav");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is parsed.
    std::ofstream(path, std::ios::binary) << wav;
    reset_peak_rss();
    const size_t before = status_kb("VmRSS");
    const auto t0 = Clock::now();
    auto header = audio_core::parser::parse_header_from_path(path.string());
    auto whole = tarn2::commands::analyze_audio_file_task(path.string());
    // One time for both calls, the header parse and the whole-file analysis.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const size_t grown = status_kb("VmHWM") - std::min(before, status_kb("VmHWM"));
    // The error text is only asked for when the header failed. The temporary string behind c_str
    // lives until printf has returned.
    std::printf(
        "1 KB WAV declaring %u Hz: header %s, whole-file analysis %s, %.2f ms, %.3f MB growth (goal: 2 s, 50 MB)\n",
        rate, header ? "accepted" : header.error().to_string().c_str(), whole ? "answered" : "refused", ms,
        static_cast<double>(grown) / 1024.0);
    std::filesystem::remove(path);
  }
}

// The probe beside this program feeds a 1 s stereo fade-in to the true-peak
// meter; only TruePeakMeter::process is counted.
void callgrind_report(const char* self) {
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("callgrind: valgrind not installed, skipped\n");
    return;
  }
  // Must agree with the length the probe feeds in: the total is divided by 48000 * 2 = 96000
  // samples.
  constexpr uint64_t kFrames = 48000;
  // The probe is looked up in the directory part of argv[0], so this program should be started by
  // its path.
  const auto probe = std::filesystem::path(self).parent_path() / "analysis_fade_in_probe";
  const auto out = std::filesystem::temp_directory_path() / ("bench_analysis_cg." + std::to_string(getpid()));
  // Counting is off until a function matching the pattern is entered and stops when it is left, so
  // the probe's own signal generation is not included.
  const std::string cmd = "valgrind --tool=callgrind --callgrind-out-file='" + out.string() +
                          "' '--toggle-collect=*TruePeakMeter::process(*' '" + probe.string() +
                          "' </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::printf("callgrind: run failed, skipped\n");
    return;
  }
  std::ifstream in(out);
  std::string line;
  unsigned long long total = 0;
  while (std::getline(in, line)) {
    // Takes the first number after the colon, the instruction count under callgrind's default
    // events. If both lines are present, the later one stands.
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
      total = std::stoull(line.substr(line.find(':') + 1));
  }
  std::filesystem::remove(out);
  // Zero means that no total was found or that the pattern matched no function. Printing it would
  // look like a meter that costs nothing.
  if (total == 0) {
    std::printf("callgrind: nothing counted, skipped\n");
    return;
  }
  std::printf("true-peak meter: %.1f instructions per sample in TruePeakMeter::process\n",
              static_cast<double>(total) / static_cast<double>(kFrames * kChannels));
}

}  // namespace

int main(int, char** argv) {
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  const uint64_t frames = 10ull * 60 * kRate;
  // 57600000 floats, about 230 MB, held through the timed runs.
  std::vector<float> samples(frames * kChannels);
  Material material;
  for (auto& x : samples) x = material.next();
  const auto wav = std::filesystem::temp_directory_path() / ("bench_analysis_" + std::to_string(getpid()) + ".wav");
  write_wav24(wav, samples);

  std::printf("10-minute 48 kHz stereo 24-bit material\n");
  const double ours_memory = run_ours(samples);
  const double ours = run_ours_file(wav);
  const double ebu = run_ebur128(samples);
  const double ff = run_ffmpeg(wav);
  // ffmpeg was the last to read the file.
  std::filesystem::remove(wav);
  std::printf("ratio ours (from memory) / libebur128 (same samples): %.3f (goal at most 0.5)\n", ours_memory / ebu);
  std::printf("ratio ours (from the file) / libebur128 (samples in memory): %.3f (goal at most 0.5)\n", ours / ebu);
  if (ff > 0) {
    std::printf("ratio ours (from the file) / ffmpeg ebur128 on the file: %.3f (goal at most 0.333)\n", ours / ff);
  } else {
    std::printf("ratio ours / ffmpeg ebur128: ffmpeg failed, skipped\n");
  }

  // Gives back the 230 MB before the memory measurements, so they start from a small process.
  // clear by itself would keep the capacity.
  samples.clear();
  samples.shrink_to_fit();
  const size_t one = peak_heap_for_minutes(1.0);
  const size_t sixty = peak_heap_for_minutes(60.0);
  std::printf("peak heap of the analysis: 1 min %zu bytes, 60 min %zu bytes\n", one, sixty);
  std::printf("ratio peak heap 60 min / 1 min: %.3f\n", static_cast<double>(sixty) / static_cast<double>(one));
  // What grows is the list of gated block loudness values, one f64 per 100 ms
  // (as a vector that doubles its capacity), about 0.29 MB of values per hour.
  std::printf("peak heap growth from 1 to 60 min: %zu bytes (block loudness list: 8 bytes per 100 ms)\n", sixty - one);

  hostile_rates_report();
  whole_file_report();
  callgrind_report(argv[0]);
  return 0;
}
