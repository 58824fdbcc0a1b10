#include "verify/exported_file.h"

#include <cmath>
#include <limits>
#include <span>

#include "convert/channel/channel_map.h"
#include "convert/resample/resample.h"
#include "decoder/compressed/whole_file.h"
#include "io/file.h"
#include "parser/compressed/in_memory_header.h"
#include "verify/waveform.h"

namespace audio_core::verify {

namespace {

using parser::AudioFileKind;
using Step = ExportCheckError::Step;
using Failure = tl::unexpected<ExportCheckError>;

// How many frames the output's count may differ from the source's (moved to
// the output's rate): none for PCM containers at the same rate, more for the
// compressed containers, whose encoders work in whole blocks, and a
// resampler's edge whenever the rate changed. A compressed output whose own
// header states its exact length (an MP3 with a trusted encoder tag) is held
// to that length as a PCM container is, so a missing tail is found.
uint64_t frame_tolerance(bool rate_close, AudioFileKind output_kind, bool exact_length) {
  if (!rate_close) return 2048;
  if (exact_length) return 0;
  switch (output_kind) {
    case AudioFileKind::Wav:
    case AudioFileKind::Aiff: return 0;
    case AudioFileKind::Flac: return 4096;
    case AudioFileKind::Mp3:
    case AudioFileKind::Aac:
    case AudioFileKind::Ogg: return 8192;
  }
  return 2048;
}

uint64_t saturating_round(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

uint64_t count_non_finite(std::span<const float> samples) {
  uint64_t n = 0;
  for (float s : samples) n += std::isfinite(s) ? 0 : 1;
  return n;
}

bool raised(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// Our MP3s carry the encoder tag with their delay and padding, and the
// Info header with their frame count: their decoded length is known exactly.
bool states_exact_length(const parser::compressed::InMemoryHeader& h) {
  return h.file_kind == AudioFileKind::Mp3 && h.trim && h.trim->encoder_delay > 0 && h.trim->frames;
}

Failure stopped() { return Failure(ExportCheckError{Step::Stopped, std::string("中断されました")}); }

// A decoding that failed because the stop was raised is a stop, not a fault of the file.
Failure decode_failure(Step step, parser::AudioParseError error, const std::atomic<bool>* stop) {
  if (raised(stop)) return stopped();
  return Failure(ExportCheckError{step, std::move(error)});
}

}  // namespace

tl::expected<ExportVerification, ExportCheckError> verify_exported_file(const std::string& source_path,
                                                                        const std::string& output_path, float gain_db,
                                                                        const std::atomic<bool>* stop) {
  // Source first, then output, each read, parsed and decoded in that order.
  auto bytes_s = io::read_whole_file(source_path);
  if (!bytes_s) return Failure(ExportCheckError{Step::SourceRead, bytes_s.error()});
  if (raised(stop)) return stopped();
  auto bytes_o = io::read_whole_file(output_path);
  if (!bytes_o) return Failure(ExportCheckError{Step::OutputRead, bytes_o.error()});
  if (raised(stop)) return stopped();
  auto header_s = parser::compressed::parse_header_from_bytes(*bytes_s);
  if (!header_s) return Failure(ExportCheckError{Step::SourceParse, header_s.error()});
  auto header_o = parser::compressed::parse_header_from_bytes(*bytes_o);
  if (!header_o) return Failure(ExportCheckError{Step::OutputParse, header_o.error()});
  auto decoded_s = decoder::decode_whole_file(*bytes_s, header_s->trim, stop);
  if (!decoded_s) return decode_failure(Step::SourceDecode, decoded_s.error(), stop);
  auto decoded_o = decoder::decode_whole_file(*bytes_o, header_o->trim, stop);
  if (!decoded_o) return decode_failure(Step::OutputDecode, decoded_o.error(), stop);
  if (raised(stop)) return stopped();

  const uint16_t cs = header_s->channels, co = header_o->channels;
  const uint32_t rs = header_s->sample_rate, ro = header_o->sample_rate;
  if (cs == 0 || co == 0 || rs == 0 || ro == 0) {
    return Failure(ExportCheckError{Step::Unverifiable,
                                    std::string(cs == 0 || co == 0 ? "チャンネル数が 0 のファイルは検証できません"
                                                                   : "サンプルレートが 0 のファイルは検証できません")});
  }
  const AudioFileKind ks = header_s->file_kind, ko = header_o->file_kind;
  const uint16_t bo = header_o->bit_depth;
  const bool exact_length = states_exact_length(*header_o);
  // Metadata from the bytes already read; then only the samples stay.
  const auto meta_s = read_file_metadata(*bytes_s, ks);
  const auto meta_o = read_file_metadata(*bytes_o, ko);
  bytes_s = {};
  bytes_o = {};

  const std::vector<float>& output = decoded_o->samples;
  const uint64_t ls = decoded_s->samples.size(), lo = output.size();

  // The gain is applied in place: the ungained source is not looked at again.
  const float factor = std::pow(10.0f, gain_db / 20.0f);
  std::vector<float>& gained = decoded_s->samples;
  for (float& x : gained) x *= factor;

  const double ratio = static_cast<double>(ro) / static_cast<double>(rs);
  const bool rate_close = std::fabs(ratio - 1.0) < 0.001;
  const bool same_channels = cs == co;
  const bool same_bits = header_s->bit_depth == bo;
  const bool no_gain = std::fabs(gain_db) < 0.001f;
  const bool lossy = ko == AudioFileKind::Mp3 || ko == AudioFileKind::Aac || ko == AudioFileKind::Ogg;

  ExportVerification r;
  auto& a = r.audio;
  a.source_samples = ls;
  a.output_samples = lo;

  std::vector<std::string> issues;
  const uint64_t expected_frames = saturating_round(ratio * static_cast<double>(ls / cs));
  a.expected_samples = expected_frames * co;
  const uint64_t output_frames = lo / co;
  const uint64_t diff = expected_frames > output_frames ? expected_frames - output_frames
                                                        : output_frames - expected_frames;
  const uint64_t tolerance = frame_tolerance(rate_close, ko, exact_length);
  a.sample_count_ok = diff <= tolerance;
  if (!a.sample_count_ok) {
    issues.push_back("サンプル数不一致: 期待 " + std::to_string(a.expected_samples) + " / 実際 " + std::to_string(lo) +
                     " (差: " + std::to_string(diff) + " フレーム, 許容: " + std::to_string(tolerance) + ")");
  }

  // Which comparison the export's changes allow: integer values when only the
  // container changed, the waveform when the samples were gained, re-quantised
  // or lossily coded, the waveform of a converted source otherwise.
  enum class Path { Integer, Lossy, Changed, Converted };
  Path path = Path::Converted;
  std::vector<float> converted;
  if (same_channels && rate_close) {
    if (ls != lo) {
      converted = gained;
    } else if (lossy) {
      path = Path::Lossy;
    } else if (no_gain && same_bits) {
      path = Path::Integer;
    } else {
      path = Path::Changed;
    }
  } else {
    converted = gained;
    if (cs != co) converted = convert::convert_channels(cs, co, converted);
    if (rs != ro) {
      if (raised(stop)) return stopped();
      auto resampled = convert::resample(converted, {co, rs, ro, convert::ResamplerKind::Fft});
      if (!resampled) return Failure(ExportCheckError{Step::Resample, resampled.error().to_string()});
      converted = std::move(*resampled);
    }
    if (rate_close && ls == lo) {
      path = lossy ? Path::Lossy : Path::Changed;
      converted = {};
    }
  }

  WaveformVerdict verdict;
  switch (path) {
    case Path::Integer: {
      const auto exact = count_pcm_mismatches(gained, output, bo);
      const auto beyond = count_pcm_mismatches_beyond_1lsb(gained, output, bo);
      verdict = pcm_mismatch_verdict(exact.mismatch_count, beyond);
      a.diff_count = beyond.mismatch_count;
      a.max_diff = static_cast<float>(beyond.max_lsb_diff);
      if (!verdict.passed) issues.push_back("サンプル値不一致（整数レベル）: " + *verdict.message);
      break;
    }
    case Path::Lossy:
    case Path::Changed: {
      const auto c = compare_waveforms(gained, output, co, stop);
      if (raised(stop)) return stopped();
      verdict = path == Path::Lossy ? judge_lossy_waveform(c) : judge_lossless_waveform(c, bo);
      a.max_diff = static_cast<float>(c.rms_error);
      if (!verdict.passed) {
        issues.push_back((path == Path::Lossy ? "波形検証失敗: " : "波形検証失敗（パラメータ変更あり）: ") +
                         *verdict.message);
      }
      break;
    }
    case Path::Converted: {
      const auto c = compare_waveforms(converted, output, co, stop);
      if (raised(stop)) return stopped();
      if (lossy) {
        verdict = judge_lossy_waveform(c);
      } else if (cs == co || rate_close) {
        verdict = judge_lossless_waveform(c, bo);
      } else {
        verdict = judge_resampled_waveform(c);
      }
      a.max_diff = static_cast<float>(c.rms_error);
      if (!verdict.passed) issues.push_back("波形検証失敗（リサンプルあり）: " + *verdict.message);
      break;
    }
  }
  a.within_tolerance = verdict.passed;
  // NaN and infinities pass no comparison, whichever path ran.
  if (const uint64_t bad = count_non_finite(output); bad > 0) {
    a.within_tolerance = false;
    issues.push_back("出力に有限でないサンプル値: " + std::to_string(bad) + " 個");
  }

  r.metadata = verify_metadata_preservation(meta_s, ks, meta_o, ko, ratio);
  r.issues = std::move(issues);
  r.issues.insert(r.issues.end(), r.metadata.issues.begin(), r.metadata.issues.end());
  r.passed = r.metadata.preserved && a.within_tolerance && r.issues.empty();
  return r;
}

}  // namespace audio_core::verify
