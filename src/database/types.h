#pragma once
// The stored forms of one analysis in the cache table: the waveform as a
// little-endian byte block, the anomaly, silence and chunk texts, the row read
// back into memory (`CachedAnalysis`) and its conversion into the reply
// record. Pure functions over bytes and texts; the statements live in queries.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/anomaly.h"
#include "analysis/request.h"
#include "analysis/result_json.h"
#include "analysis/silence.h"
#include "analysis/waveform.h"
#include "decoder/pcm_reader.h"
#include "parser/header.h"
#include "parser/metadata.h"

namespace tarn2::database {

namespace analysis = audio_core::analysis;
namespace parser = audio_core::parser;
using audio_core::decoder::AudioEncoding;

// Layout: u32 channel count C, u32 total frames, u32 frames per peak, then per
// channel u32 N, N minima and N maxima (f32), all little-endian.
//
// Counts above 2^32 - 1 do not fit that header. Such a waveform sets the top
// bit of C and places the high 32 bits of both counts after the first three
// words; a reader that does not know the flag sees more channels than the
// bytes can hold and reads no waveform, rather than a wrapped count. Real
// channel counts stay far below 2^31, so the flag never meets an older row.
std::vector<uint8_t> encode_waveform_peaks(const analysis::WaveformPeaks& peaks);
// None unless the bytes hold a complete block; every count is checked against
// the bytes that remain before anything is reserved. Bytes after the last
// channel block are ignored.
std::optional<analysis::WaveformPeaks> decode_waveform_peaks(std::span<const uint8_t> bytes);

// The column texts. Each reader gives none (chunks: an empty list) for a text
// that does not read, without a log entry.
std::optional<analysis::AnomalyInfo> read_stored_anomaly_info(std::string_view text);
std::optional<analysis::SilenceInfo> read_stored_silence_info(std::string_view text);
std::vector<parser::ChunkInfo> read_stored_chunks(std::string_view text);
// "distortion", "nonZeroCross" (also the older "zeroCross" and "abruptEnd"),
// "channelMismatch"; every other word is Clip.
analysis::AnomalyKind anomaly_kind_from_word(std::string_view word);

// The words of the two text columns, exact; none for any other text.
std::optional<parser::AudioFileKind> file_kind_from_word(std::string_view word);
std::optional<AudioEncoding> encoding_from_word(std::string_view word);

struct StoredLoudness {
  double integrated_lufs;  // −∞ for a NULL column
  double true_peak_dbtp;
  double sample_peak_db;
};

// The header's values as a cache row stores them beside the results.
struct StoredHeader {
  parser::AudioFileKind file_kind = parser::AudioFileKind::Wav;
  uint32_t sample_rate = 0;
  uint16_t bit_depth = 0;
  uint16_t channels = 0;
  double duration = 0.0;
  AudioEncoding encoding = AudioEncoding::Pcm;
  uint64_t total_samples = 0;
  uint64_t data_start_offset = 0;
  std::optional<uint64_t> loop_start_sample;
  std::optional<uint64_t> loop_end_sample;
  std::optional<uint32_t> channel_mask;
  std::optional<uint32_t> bit_rate;
  std::optional<parser::AudioMetadata> metadata;  // the seven texts the list shows
};

// The header part of a row: kind and encoding from the header's texts, and
// only title, artist, copyright, comment, creation date, genre and software
// of the metadata.
StoredHeader stored_header(const parser::AudioHeader& header);

// One cache row read back: the header's values as they were stored, the
// file's chunk list, and the results.
struct CachedAnalysis {
  StoredHeader header;
  std::vector<parser::ChunkInfo> chunks;
  std::optional<StoredLoudness> loudness;
  std::optional<analysis::WaveformPeaks> waveform;
  std::optional<analysis::AnomalyInfo> anomaly_info;
  std::optional<analysis::SilenceInfo> silence_info;
  std::string detection_config_hash;
  analysis::AnalysisFlags analysis_flags;
};

// Levels only when finite; clip-list events named "clip", distortion-list
// events "distortion".
analysis::AudioAnalysisResult to_analysis_result(const CachedAnalysis& cached);
// The same, taking the waveform over instead of copying it.
analysis::AudioAnalysisResult to_analysis_result(CachedAnalysis&& cached);

// The columns of one fresh analysis, ready to bind.
struct CacheRow {
  std::string path;
  uint64_t file_size = 0;
  uint64_t modified_at = 0;
  StoredHeader header;
  double integrated_lufs = 0.0;
  double true_peak_dbtp = 0.0;
  double sample_peak_db = 0.0;
  std::optional<analysis::WaveformPeaks> waveform;
  std::optional<analysis::AnomalyInfo> anomaly_info;
  std::optional<analysis::SilenceInfo> silence_info;
  std::string detection_config_hash;
  analysis::AnalysisFlags analysis_flags;
};

// The anomaly text: events named by their own kind.
std::string write_stored_anomaly_info(const analysis::AnomalyInfo& info);
std::string write_stored_silence_info(const analysis::SilenceInfo& info);

}  // namespace tarn2::database
