// Measures the analysis cache against references taken in the same run:
//  - check_cache_batch over 10,000 cached files (100 a call, as the page sends
//    them) against parse_audio_header of the same files, one call each as the
//    page makes them, and against the header parser alone (goal: at most
//    0.5x); the lookups alone, without writing the replies, and the part of
//    them that runs in order (fetching the rows) are shown beside; each the
//    shortest of three runs;
//  - analyze_audio_cached on a hit for a 10-minute file against the same call
//    on a miss (goal: at most 1 %);
//  - filling the cache with 10,000 rows, one transaction per batch of 100.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "analysis/waveform.h"
#include "commands/dispatcher.h"
#include "database/queries.h"
#include "database/schema.h"
#include "parser/header_parser.h"
#include "support/json_object_text.h"
#include "support/json_reader.h"
#include "support/json_write.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFiles = 10000;
constexpr size_t kBatch = 100;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }

std::string chunk(const std::string& id, const std::string& body) {
  return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A short stereo WAV with the chunks a real recording carries: INFO texts and a bext block.
std::string small_wav(size_t n) {
  const std::string fmt = le16(1) + le16(2) + le32(48000) + le32(192000) + le16(4) + le16(16);
  std::string info = "INFO";
  info += chunk("INAM", "title of file " + std::to_string(n) + '\0');
  info += chunk("IART", "artist " + std::to_string(n) + '\0');
  std::string bext(602, '\0');
  std::string data;
  for (int i = 0; i < 480; ++i)
    data += le16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.03)))) + le16(0);
  const std::string body = "WAVE" + chunk("fmt ", fmt) + chunk("bext", bext) + chunk("LIST", info) +
                           chunk("data", data);
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Ten minutes of a 44.1 kHz stereo tone, written block by block.
void long_wav(const fs::path& path) {
  const uint32_t frames = 44100 * 600;
  std::ofstream out(path, std::ios::binary);
  const std::string fmt = le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16);
  out << "RIFF" << le32(4 + 24 + 8 + frames * 4) << "WAVE" << chunk("fmt ", fmt) << "data" << le32(frames * 4);
  std::string block;
  for (uint32_t n = 0; n < frames; ++n) {
    const auto s = static_cast<int16_t>(12000 * std::sin(n * 0.031) * (1.0 + 0.5 * std::sin(n * 1e-5)));
    block += le16(static_cast<uint16_t>(s)) + le16(static_cast<uint16_t>(-s));
    if (block.size() >= (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

struct Answer {
  bool ok = false;
  std::string text;
};

Answer invoke(tarn2::commands::AppContext& ctx, const std::string& name, const std::string& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  tarn2::commands::CommandCall call;
  call.name = name;
  call.args = *support::JsonObjectText::check(args);
  call.reply = std::make_shared<tarn2::commands::Reply>([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  tarn2::commands::dispatch_command(ctx, std::move(call));
  return future.get();
}

// A row as a real analysis leaves it: 200 buckets per channel, silence and anomaly records.
tarn2::database::CacheRow row_for(const std::string& path, const audio_core::parser::AudioHeader& h) {
  tarn2::database::CacheRow row;
  row.path = path;
  row.file_size = h.file_size;
  row.modified_at = h.modified_at;
  row.header = tarn2::database::stored_header(h);
  row.integrated_lufs = -23.5;
  row.true_peak_dbtp = -1.25;
  row.sample_peak_db = -1.5;
  audio_core::analysis::WaveformPeaks peaks;
  peaks.total_samples = h.total_samples;
  peaks.samples_per_peak = (h.total_samples + 199) / 200;
  for (int c = 0; c < 2; ++c) {
    audio_core::analysis::WaveformChannel ch;
    for (int i = 0; i < 200; ++i) {
      ch.min.push_back(static_cast<float>(-0.25 * std::sin(i * 0.1 + c)));
      ch.max.push_back(static_cast<float>(0.25 * std::sin(i * 0.1 + c)));
    }
    peaks.channels.push_back(std::move(ch));
  }
  row.waveform = std::move(peaks);
  row.anomaly_info = audio_core::analysis::AnomalyInfo{};
  row.silence_info = audio_core::analysis::SilenceInfo{0, 0, 0.0f, 0.0f};
  row.detection_config_hash = "default";
  row.analysis_flags = {true, true, true, true, true};
  return row;
}

bool exec(tarn2::database::DbState& state, const char* sql) {
  return static_cast<bool>(
      state.with_connection([sql](tarn2::database::Connection& c) -> tl::expected<void, std::string> {
        c.db().exec(sql);
        return {};
      }));
}

// The shortest of three runs of `run` in seconds (the machine may be busy with
// other work); −1 when a run fails.
template <class F>
double best_of(F&& run) {
  double best = -1.0;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    if (!run()) return -1.0;
    const double t = seconds_since(start);
    if (best < 0 || t < best) best = t;
  }
  return best;
}

// Removes the bench's files however it ends.
struct TempTree {
  fs::path path;
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

int main() {
  const TempTree tree{fs::temp_directory_path() / ("bench-cache-" + std::to_string(::getpid()))};
  const fs::path& dir = tree.path;
  fs::create_directories(dir / "files");
  int status = 0;

  auto state = tarn2::database::open_cache_database(dir / "data");
  if (!state) {
    std::fprintf(stderr, "cannot open the cache: %s\n", state.error().c_str());
    return 1;
  }
  tarn2::commands::AppContext ctx(2, 2);
  ctx.manage(*state);

  std::vector<std::string> paths;
  for (size_t i = 0; i < kFiles; ++i) {
    paths.push_back((dir / "files" / ("file" + std::to_string(i) + ".wav")).string());
    write_file(paths.back(), small_wav(i));
  }
  std::vector<audio_core::parser::AudioHeader> headers;
  for (const auto& p : paths)
    headers.push_back(*audio_core::parser::parse_header_from_path(p));  // warms the page cache

  // Filling: one transaction per batch of rows.
  auto start = Clock::now();
  for (size_t i = 0; i < kFiles; i += kBatch) {
    exec(**state, "BEGIN");
    for (size_t j = i; j < std::min(kFiles, i + kBatch); ++j) {
      if (auto saved = tarn2::database::save_cached_analysis(**state, row_for(paths[j], headers[j]), 1700000000);
          !saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
        return 1;
      }
    }
    exec(**state, "COMMIT");
  }
  const double fill = seconds_since(start);
  std::printf("filling the cache: %zu rows in %.1f ms, %.0f rows/s (one transaction per %zu rows)\n", kFiles,
              fill * 1000, kFiles / fill, kBatch);

  // What one analysis pays: a save in a transaction of its own.
  constexpr size_t kSingleSaves = 50;
  start = Clock::now();
  for (size_t j = 0; j < kSingleSaves; ++j) {
    if (!tarn2::database::save_cached_analysis(**state, row_for(paths[j], headers[j]), 1700000000)) return 1;
  }
  const double single = seconds_since(start);
  std::printf("  one row per transaction, as each fresh analysis saves: %.0f rows/s (%.2f ms a row)\n",
              kSingleSaves / single, single * 1000 / kSingleSaves);

  // The reference: reading the same headers from disk.
  const double parse = best_of([&] {
    for (const auto& p : paths) {
      if (!audio_core::parser::parse_header_from_path(p)) return false;
    }
    return true;
  });

  std::vector<std::string> requests;
  for (size_t i = 0; i < kFiles; i += kBatch) {
    std::string files = "[";
    for (size_t j = i; j < std::min(kFiles, i + kBatch); ++j) {
      files += (j > i ? "," : "") + std::string(R"({"path":)") + support::json_string(paths[j]) + R"(,"fileSize":)" +
               std::to_string(headers[j].file_size) + R"(,"modifiedAt":)" + std::to_string(headers[j].modified_at) +
               "}";
    }
    requests.push_back(R"({"files":)" + files + "]}");
  }
  size_t hits = 0;
  const double check = best_of([&] {
    hits = 0;
    for (const auto& r : requests) {
      const auto answer = invoke(ctx, "check_cache_batch", r);
      if (!answer.ok) return false;
      for (size_t at = answer.text.find(R"("hit":true)"); at != std::string::npos;
           at = answer.text.find(R"("hit":true)", at + 1))
        ++hits;
    }
    return true;
  });

  const double header_command = best_of([&] {
    for (const auto& p : paths) {
      if (!invoke(ctx, "parse_audio_header", R"({"path":)" + support::json_string(p) + "}").ok) return false;
    }
    return true;
  });

  const double lookups = best_of([&] {
    for (size_t i = 0; i < kFiles; ++i) {
      auto found = tarn2::database::lookup_cached_analysis(
          **state, paths[i], headers[i].file_size, headers[i].modified_at, "default", {true, true, true, true, true});
      if (!found || !found->usable) return false;
    }
    return true;
  });
  // The part of the check that runs in the files' order: fetching the rows,
  // one hold of the connection each. Deciding and writing run beside it.
  const double fetches = best_of([&] {
    for (size_t i = 0; i < kFiles; ++i) {
      auto row = tarn2::database::fetch_lookup_row(**state, paths[i]);
      if (!row || !*row) return false;
    }
    return true;
  });
  if (parse < 0 || check < 0 || header_command < 0 || lookups < 0 || fetches < 0) return 1;

  std::printf(
      "check_cache_batch over %zu cached files: %.1f ms (%zu hits); parse_audio_header of the same files: "
      "%.1f ms, ratio %.2fx; the header parser alone: %.1f ms, ratio %.2fx (goal: at most 0.5x)\n",
      kFiles, check * 1000, hits, header_command * 1000, check / header_command, parse * 1000, check / parse);
  std::printf("  the lookups alone, without writing the replies: %.1f ms, ratio %.2fx against parse_audio_header\n",
              lookups * 1000, lookups / header_command);
  std::printf("  of which the fetches made in order: %.1f ms, ratio %.2fx against parse_audio_header\n",
              fetches * 1000, fetches / header_command);
  if (hits != kFiles) status = 1;

  // A hit against a miss for a ten-minute file.
  const fs::path long_file = dir / "files" / "ten-minutes.wav";
  long_wav(long_file);
  const std::string args = R"({"path":)" + support::json_string(long_file.string()) + "}";
  start = Clock::now();
  const auto miss = invoke(ctx, "analyze_audio_cached", args);
  const double miss_time = seconds_since(start);
  if (!miss.ok || miss.text.find(R"("cacheStatus":"miss")") == std::string::npos) {
    std::fprintf(stderr, "the first call was not a miss: %.200s\n", miss.text.c_str());
    return 1;
  }
  constexpr int kHitRuns = 20;
  start = Clock::now();
  for (int i = 0; i < kHitRuns; ++i) {
    const auto hit = invoke(ctx, "analyze_audio_cached", args);
    if (!hit.ok || hit.text.find(R"("cacheStatus":"hit")") == std::string::npos) return 1;
  }
  const double hit_time = seconds_since(start) / kHitRuns;
  std::printf("analyze_audio_cached on a 10-minute file: hit %.3f ms, miss %.1f ms, ratio %.3f%% (goal: at most 1%%)\n",
              hit_time * 1000, miss_time * 1000, 100.0 * hit_time / miss_time);

  return status;
}
