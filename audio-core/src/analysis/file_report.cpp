#include "analysis/file_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "analysis/file_analysis.h"
#include "analysis/loudness.h"
#include "analysis/streaming.h"
#include "audio_kinds.h"
#include "audio_log.h"
#include "decoder/sample_reader.h"
#include "io/file.h"
#include "parser/compressed/in_memory_header.h"
#include "parser/header_parser.h"

namespace audio_core::analysis {

namespace {

using Clock = std::chrono::steady_clock;

// The target the application has always logged these commands under.
constexpr std::string_view kAudioLogTarget = "tarn2::commands::audio";
constexpr uint64_t kReadFrames = 4096;
constexpr uint64_t kOverviewBuckets = 200;
// Bounds the read buffer of a file that claims very many channels.
constexpr uint64_t kMaxBufferSamples = uint64_t{1} << 20;
// Buckets times channels of one overview: far wider than any screen, and a
// bound on what a header's claimed length can make the analyser reserve.
constexpr uint64_t kMaxOverviewBuckets = uint64_t{1} << 24;

double millis_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0.0;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

std::string two_decimals(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

void debug(const std::string& message) { log_event(LogLevel::Debug, kAudioLogTarget, message); }

using Step = FileAnalysisError::Step;

tl::unexpected<FileAnalysisError> fail(Step step, FileAnalysisError::Cause cause) {
  return tl::unexpected(FileAnalysisError{step, std::move(cause)});
}

// What one pass over a file's samples gives the whole-file command.
struct PassResult {
  LoudnessLevels levels;
  WaveformPeaks waveform;
  uint64_t frames = 0;
  double read_ms = 0.0;  // reading and decoding
};

// Loudness (every channel weighted 1.0), sample and true peak and a 200-bucket
// overview, one chunk at a time: only the chunk is held.
// Ends at its next chunk with no result once `stop` is raised.
tl::expected<std::optional<PassResult>, decoder::SampleReaderError> measure_pass(AnalysisSource& source,
                                                                                 uint32_t sample_rate, size_t channels,
                                                                                 uint64_t expected_frames,
                                                                                 const std::atomic<bool>* stop) {
  LoudnessAnalyzer loudness(sample_rate, channels, std::nullopt);
  WaveformAnalyzer waveform(channels, expected_frames, kOverviewBuckets);
  const uint64_t chunk_frames = bounded_chunk_frames(channels, kReadFrames);
  std::vector<float> chunk(static_cast<size_t>(chunk_frames * channels));
  PassResult pass;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return std::nullopt;
    const auto start = Clock::now();
    auto got = source.read_frames(chunk.data(), chunk.size());
    pass.read_ms += millis_since(start);
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
    const size_t n = static_cast<size_t>(std::min(*got, chunk_frames) * channels);
    pass.frames += *got;
    loudness.process(chunk.data(), n);
    waveform.process(chunk.data(), n);
  }
  pass.levels = loudness.finish();
  pass.waveform = std::move(waveform).finish();
  return pass;
}

parser::MetadataSummary summary_of(const parser::AudioMetadata& m) {
  return {m.title, m.artist, m.comment, m.copyright, m.software, m.creation_date, m.genre};
}

}  // namespace

tl::expected<WaveformPeaks, FileAnalysisError> extract_waveform(const std::string& path, uint32_t channels,
                                                                uint32_t target_width, const std::atomic<bool>* stop) {
  const auto start = Clock::now();
  debug("[extract_waveform] Starting: " + path + " (target_width=" + std::to_string(target_width) + ")");
  auto header = parser::parse_header_from_path(path);
  if (!header) return fail(Step::HeaderParse, header.error());

  auto opened = decoder::open_sample_reader(path, *header);
  if (!opened) {
    return fail(is_compressed(header->file_type) ? Step::CompressedReaderCreate : Step::ReaderCreate, opened.error());
  }
  std::optional<decoder::SampleReader> reader(std::move(*opened));  // closed before the overview is finished
  const bool pcm = !reader->compressed();
  const uint64_t file_channels = reader->channels();
  const uint64_t expected_frames = reader->expected_frames();
  debug("[extract_waveform] Header parsed: " + std::to_string(expected_frames) +
        (pcm ? " frames, " : " frames (gapless-adjusted), ") + std::to_string(file_channels) + "ch, " +
        std::to_string(header->bit_depth) + "bit, type=" + std::string(file_type_text(header->file_type)));
  if (channels != file_channels) {
    debug("[extract_waveform] channels=" + std::to_string(channels) + " differs from the file's " +
          std::to_string(file_channels));
  }

  // More buckets than frames would only reserve memory that stays empty; the
  // frame count is the header's claim, so the width is bounded as well.
  const uint64_t width = expected_frames > 0 ? std::min({uint64_t{target_width}, expected_frames,
                                                         kMaxOverviewBuckets / std::max<uint64_t>(file_channels, 1)})
                                             : 0;
  WaveformAnalyzer analyzer(file_channels, expected_frames, width);
  const uint64_t frames_per_read = file_channels == 0
                                       ? kReadFrames
                                       : std::clamp<uint64_t>(kMaxBufferSamples / file_channels, 1, kReadFrames);
  std::vector<float> buffer(static_cast<size_t>(frames_per_read * std::max<uint64_t>(file_channels, 1)), 0.0f);
  while (true) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      return fail(Step::Stopped, std::string("中断されました"));
    auto got = reader->read_frames(buffer);
    if (!got) return fail(Step::Extract, got.error());
    if (*got == 0) break;
    const uint64_t frames = std::min<uint64_t>(*got, frames_per_read);
    analyzer.process(buffer.data(), static_cast<size_t>(frames * file_channels));
  }
  reader.reset();
  auto peaks = std::move(analyzer).finish();
  debug("[extract_waveform] Complete: " + two_decimals(millis_since(start) / 1000.0) + "s (" +
        std::to_string(peaks.channels.empty() ? 0 : peaks.channels[0].min.size()) + " peaks)");
  return peaks;
}

tl::expected<FileAnalysisReply, FileAnalysisError> analyze_whole_file(const std::string& path,
                                                                      const std::atomic<bool>* stop) {
  const auto call_start = Clock::now();
  FileAnalysisReply reply;

  // The file is read as it is measured, never held whole: the header's bytes
  // first, then the samples in blocks.
  auto stage = Clock::now();
  if (auto fd = io::open_read_only(path); !fd)  // refuses a FIFO or a device at once
    return fail(Step::FileRead, fd.error());
  reply.timing_ms.file_read_ms = millis_since(stage);

  stage = Clock::now();
  auto header = parser::compressed::parse_header_from_file(path);
  if (!header) {
    if (const auto* io = std::get_if<support::IoError>(&header.error())) return fail(Step::FileRead, *io);
    return fail(Step::Parse, std::get<parser::AudioParseError>(header.error()));
  }
  reply.timing_ms.parse_ms = millis_since(stage);

  stage = Clock::now();
  // The samples come from the readers of the other analysis commands.
  auto layout_header = parser::parse_header_from_path(path);
  if (!layout_header) return fail(Step::Extract, layout_header.error());
  if (header->channels == 0 || layout_header->channels == 0)
    return fail(Step::Unanalysable, std::string("チャンネル数が0です"));
  if (header->sample_rate == 0 || layout_header->sample_rate == 0)
    return fail(Step::Unanalysable, std::string("サンプルレートが0です"));
  auto reader = open_analysis_reader(path, *layout_header);
  if (!reader) return fail(Step::Extract, reader.error());
  const double open_ms = millis_since(stage);

  stage = Clock::now();
  auto measured = measure_pass(**reader, layout_header->sample_rate, layout_header->channels, header->total_samples,
                               stop);
  const double pass_ms = millis_since(stage);
  if (!measured) return fail(Step::Extract, measured.error());
  if (!*measured) return fail(Step::Stopped, std::string("中断されました"));
  auto pass = std::move(*measured);
  if (pass->frames == 0) {
    if (is_compressed(layout_header->file_type))
      return fail(Step::Extract, parser::AudioParseError::corrupted("No samples decoded"));
    return fail(Step::Unanalysable, std::string("サンプルデータが空です"));
  }
  reply.timing_ms.sample_extract_ms = open_ms + pass->read_ms;
  reply.timing_ms.analysis_ms = std::max(0.0, pass_ms - pass->read_ms);
  reply.timing_ms.total_ms = millis_since(call_start);

  const auto& h = *header;
  auto& info = reply.file_info;
  info.file_type = std::string(parser::file_kind_text(h.file_kind));
  info.sample_rate = h.sample_rate;
  info.bit_depth = h.bit_depth;
  info.channels = h.channels;
  info.duration = h.duration;
  info.encoding = std::string(decoder::encoding_text(h.encoding));
  info.total_samples = h.total_samples;
  info.data_offset = parser::compressed::audio_data_offset(h);
  info.loop_start_sample = h.loop_start_sample;
  info.loop_end_sample = h.loop_end_sample;
  info.channel_mask = h.channel_mask;
  if (h.metadata) info.metadata = summary_of(*h.metadata);
  // The uncompressed rate in kbit/s, whatever the stream's own bit rate.
  const uint64_t bytes_per_second = uint64_t{h.sample_rate} * h.bit_depth * h.channels / 8;
  info.bit_rate = static_cast<uint32_t>(std::min<uint64_t>(bytes_per_second / 125, UINT32_MAX));
  reply.loudness = LoudnessJson{pass->levels.integrated_lufs, pass->levels.true_peak_dbtp, pass->levels.sample_peak_db};
  reply.waveform = std::move(pass->waveform);
  return reply;
}

}  // namespace audio_core::analysis
