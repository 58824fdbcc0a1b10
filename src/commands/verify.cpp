#include "commands/verify.h"

#include <cmath>
#include <limits>

#include "commands/args.h"
#include "app/error_keys.h"
#include "app/error_payload.h"
#include "convert/channel/channel_map.h"
#include "convert/resample/resample.h"
#include "decoder/compressed/whole_file.h"
#include "parser/compressed/in_memory_header.h"
#include "parser/compressed/path_header.h"
#include "verify/waveform.h"

namespace tarn2::commands {

namespace {

namespace parser = audio_core::parser;
namespace verify = audio_core::verify;
namespace convert = audio_core::convert;
using parser::AudioFileKind;
using Failure = tl::unexpected<AppError>;

uint64_t frame_tolerance(bool rate_close, AudioFileKind output_kind) {
  if (!rate_close) return 2048;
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

}  // namespace

tl::expected<VerifyResult, AppError> verify_exported_file(const ExportLogEntry& entry) {
  // Source first, then output, each read, parsed and decoded in that order.
  auto bytes_s = parser::compressed::read_whole_file(entry.source_path);
  if (!bytes_s) return Failure(app_error(keys::kVerifySourceRead, bytes_s.error()));
  auto bytes_o = parser::compressed::read_whole_file(entry.output_path);
  if (!bytes_o) return Failure(app_error(keys::kVerifyOutputRead, bytes_o.error()));
  auto header_s = parser::compressed::parse_header_from_bytes(*bytes_s);
  if (!header_s) return Failure(app_error(keys::kVerifySourceParse, header_s.error()));
  auto header_o = parser::compressed::parse_header_from_bytes(*bytes_o);
  if (!header_o) return Failure(app_error(keys::kVerifyOutputParse, header_o.error()));
  auto decoded_s = audio_core::decoder::decode_whole_file(*bytes_s);
  if (!decoded_s) return Failure(app_error(keys::kVerifySourceExtract, decoded_s.error()));
  auto decoded_o = audio_core::decoder::decode_whole_file(*bytes_o);
  if (!decoded_o) return Failure(app_error(keys::kVerifyOutputExtract, decoded_o.error()));

  const uint16_t cs = header_s->channels, co = header_o->channels;
  const uint32_t rs = header_s->sample_rate, ro = header_o->sample_rate;
  if (cs == 0 || co == 0 || rs == 0 || ro == 0) {
    return Failure(app_error(keys::kVerifyTaskJoin, cs == 0 || co == 0 ? "チャンネル数が 0 のファイルは検証できません"
                                                                               : "サンプルレートが 0 のファイルは検証できません"));
  }
  const AudioFileKind ks = header_s->file_type, ko = header_o->file_type;
  const uint16_t bo = header_o->bit_depth;
  // Metadata from the bytes already read; then only the samples stay.
  const auto meta_s = verify::read_file_metadata(*bytes_s, ks);
  const auto meta_o = verify::read_file_metadata(*bytes_o, ko);
  bytes_s = {};
  bytes_o = {};

  const std::vector<float>& output = decoded_o->samples;
  const uint64_t ls = decoded_s->samples.size(), lo = output.size();

  // The gain is applied in place: the ungained source is not looked at again.
  const float factor = std::pow(10.0f, entry.gain_db / 20.0f);
  std::vector<float>& gained = decoded_s->samples;
  for (float& x : gained) x *= factor;

  const double ratio = static_cast<double>(ro) / static_cast<double>(rs);
  const bool rate_close = std::fabs(ratio - 1.0) < 0.001;
  const bool same_channels = cs == co;
  const bool same_bits = header_s->bit_depth == bo;
  const bool no_gain = std::fabs(entry.gain_db) < 0.001f;
  const bool lossy = ko == AudioFileKind::Mp3 || ko == AudioFileKind::Aac || ko == AudioFileKind::Ogg;

  VerifyResult r;
  r.file_id = entry.file_id;
  r.source_path = entry.source_path;
  r.output_path = entry.output_path;
  auto& a = r.audio;
  a.source_samples = ls;
  a.output_samples = lo;

  std::vector<std::string> issues;
  const uint64_t expected_frames = saturating_round(ratio * static_cast<double>(ls / cs));
  a.expected_samples = expected_frames * co;
  const uint64_t output_frames = lo / co;
  const uint64_t diff = expected_frames > output_frames ? expected_frames - output_frames : output_frames - expected_frames;
  const uint64_t tolerance = frame_tolerance(rate_close, ko);
  a.sample_count_ok = diff <= tolerance;
  if (!a.sample_count_ok) {
    issues.push_back("サンプル数不一致: 期待 " + std::to_string(a.expected_samples) + " / 実際 " + std::to_string(lo) +
                     " (差: " + std::to_string(diff) + " フレーム, 許容: " + std::to_string(tolerance) + ")");
  }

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
      auto resampled = convert::resample(converted, {co, rs, ro, convert::ResamplerKind::Fft});
      if (!resampled) {
        return Failure(app_error(keys::kAudioResample, resampled.error().to_string()));
      }
      converted = std::move(*resampled);
    }
    if (rate_close && ls == lo) {
      path = lossy ? Path::Lossy : Path::Changed;
      converted = {};
    }
  }

  verify::WaveformVerdict verdict;
  switch (path) {
    case Path::Integer: {
      const auto exact = verify::count_pcm_mismatches(gained, output, bo);
      const auto beyond = verify::count_pcm_mismatches_beyond_1lsb(gained, output, bo);
      verdict = verify::pcm_mismatch_verdict(exact.mismatch_count, beyond);
      a.diff_count = beyond.mismatch_count;
      a.max_diff = static_cast<float>(beyond.max_lsb_diff);
      if (!verdict.passed) issues.push_back("サンプル値不一致（整数レベル）: " + *verdict.message);
      break;
    }
    case Path::Lossy:
    case Path::Changed: {
      const auto c = verify::compare_waveforms(gained, output, co);
      verdict = path == Path::Lossy ? verify::judge_lossy_waveform(c) : verify::judge_lossless_waveform(c, bo);
      a.max_diff = static_cast<float>(c.rms_error);
      if (!verdict.passed) {
        issues.push_back((path == Path::Lossy ? "波形検証失敗: " : "波形検証失敗（パラメータ変更あり）: ") +
                         *verdict.message);
      }
      break;
    }
    case Path::Converted: {
      const auto c = verify::compare_waveforms(converted, output, co);
      if (lossy) {
        verdict = verify::judge_lossy_waveform(c);
      } else if (cs == co || rate_close) {
        verdict = verify::judge_lossless_waveform(c, bo);
      } else {
        verdict = verify::judge_resampled_waveform(c);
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

  r.metadata = verify::verify_metadata_preservation(meta_s, ks, meta_o, ko, ratio);
  r.issues = std::move(issues);
  r.issues.insert(r.issues.end(), r.metadata.issues.begin(), r.metadata.issues.end());
  r.passed = r.metadata.preserved && a.within_tolerance && r.issues.empty();
  return r;
}

tl::expected<std::vector<VerifyResult>, AppError> verify_exported_files(const std::vector<ExportLogEntry>& entries) {
  std::vector<VerifyResult> results;
  results.reserve(entries.size());
  for (const auto& entry : entries) {
    auto r = verify_exported_file(entry);
    if (!r) return tl::unexpected(std::move(r.error()));
    results.push_back(std::move(*r));
  }
  return results;
}

void verify_export(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto entries = args.required<std::vector<ExportLogEntry>>("entries");
  if (!entries) return reply.err(entries.error());
  auto done = ctx.runtime().run_blocking([entries = std::move(*entries)] { return verify_exported_files(entries); });
  if (!done) return reply.err(app_error(keys::kVerifyTaskJoin, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(support::write_compact(**done));
}

}  // namespace tarn2::commands
