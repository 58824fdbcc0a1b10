// One file exported and verified: a tagged WAV through WAV and AIFF at another
// rate and gain, checked by ffmpeg and by verification; planted broken outputs
// that verification must fail; and the routine's per-file rules.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/verify.h"
#include "decoder/compressed/whole_file.h"
#include "encoder/encode_to_bytes.h"
#include "export/export_file.h"
#include "export_fixtures.h"
#include "io/file.h"
#include "parser/aiff_chunks.h"
#include "parser/header_parser.h"
#include "parser/wav_chunks.h"

namespace tarn2::exporting {
namespace {

using audio_core::encoder::OutputFormat;
using audio_core::encoder::OutputSampleFormat;
using export_test::TempDir;
namespace fs = std::filesystem;

// Two seconds at 48 kHz: 96000 frames, which is 192000 samples in stereo. The expected sample
// counts further down depend on this value.
constexpr size_t kFrames = 48000 * 2;

// Fills in only the id, the paths and the format name. Rate, channels, bit depth and gain keep
// their defaults, and a test that wants a change sets them on the returned task before exporting.
ExportTask make_task(const fs::path& source, const fs::path& dir, const std::string& name, const std::string& format) {
  ExportTask t;
  t.file_id = "row-1";
  t.source_path = source.string();
  t.output_dir = dir.string();
  t.output_filename = name;
  t.format.format = format;
  return t;
}

// Exports into the folder named by the task, which has to exist by the time of the call. The
// default policy overwrites, so a test may write the same output name repeatedly; a null interrupt
// means that no stop flag is given.
tl::expected<ExportFileOutcome, commands::AppError> run_export(const ExportTask& t, const TempDir&,
                                                               ConflictPolicy policy = ConflictPolicy::Overwrite,
                                                               const std::atomic<bool>* interrupt = nullptr) {
  // The export receives a pointer to this folder, so it has to stay alive until export_file
  // returns.
  const HeldFolder chosen = DestinationFolder::open_chosen(t.output_dir);
  return export_file(t, {t.output_dir, &chosen, "", t.output_filename, policy, interrupt});
}

// The gain is the one claimed for the output, which need not be the one really applied; the
// planted files rely on that. If verification cannot run at all, this records a test failure and
// returns a default result, so the calling test goes on.
commands::VerifyResult verify(const fs::path& source, const fs::path& output, float gain) {
  auto r = commands::verify_exported_file({"row-1", source.string(), output.string(), gain, std::nullopt});
  EXPECT_TRUE(r) << (r ? "" : r.error().render());
  return r ? *r : commands::VerifyResult{};
}

std::string issues(const commands::VerifyResult& r) {
  std::string s;
  for (const auto& i : r.issues) s += i + "\n";
  return s;
}

TEST(ExportFile, TaggedWavToWavAndAiffAtAnotherRateAndGain) {
  TempDir dir;
  const fs::path source = dir / "tagged.wav";
  // A 24-bit source makes the inherited depth visible: 24 differs from the 16 bits that
  // sample_format_for falls back to when it cannot use the source's depth.
  export_test::write_wav(source, 48000, 2, kFrames, OutputSampleFormat::Int24, export_test::tagged_metadata());
  const double source_volume = export_test::ffmpeg_mean_volume(source);

  for (const char* format : {"wav", "aiff"}) {
    SCOPED_TRACE(format);
    auto t = make_task(source, dir.path(), std::string("out.") + format, format);
    // The rate ratio is 44100 / 48000 = 0.91875, so 96000 frames become 88200. Positions stored in
    // the metadata have to shrink by the same ratio or they would point at later audio.
    t.format.sample_rate = 44100;
    t.gain_db = -6.0f;
    auto outcome = run_export(t, dir);
    ASSERT_TRUE(outcome) << outcome.error();
    const fs::path out = outcome->output_path;
    EXPECT_EQ(out, dir / t.output_filename);

    // Independent reader: the frame count of the new rate and the level 6 dB down.
    EXPECT_NEAR(static_cast<double>(export_test::ffmpeg_frames(out)), std::round(kFrames * 44100.0 / 48000.0), 1.0);
    EXPECT_NEAR(export_test::ffmpeg_mean_volume(out), source_volume - 6.0, 0.3);
    auto header = audio_core::parser::parse_header_from_path(out.string());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sample_rate, 44100u);
    EXPECT_EQ(header->bit_depth, 24);  // from the source when no depth is asked for

    const auto bytes = export_test::read_bytes(out);
    if (std::string(format) == "wav") {
      auto meta = audio_core::parser::read_wav_metadata(bytes);
      ASSERT_TRUE(meta);
      // The loop count is checked before the first loop is read; an assertion here ends the test
      // instead of letting it index an empty list.
      ASSERT_TRUE(meta->sample && meta->sample->loops.size() == 1);
      EXPECT_EQ(meta->sample->loops[0].start, 4410u);  // 4800 at 48 kHz
      ASSERT_TRUE(meta->cue_points);
      // 33075 at 44.1 kHz is 0.75 seconds, the same moment as 36000 at 48 kHz.
      EXPECT_EQ((*meta->cue_points)[1].position, 33075u);
      ASSERT_TRUE(meta->bext);
      // The time reference counts samples, so one second has to read 44100 at the new rate instead
      // of 48000.
      EXPECT_EQ(meta->bext->time_reference, 44100u);
      EXPECT_EQ(meta->info->title, "Take <1> & \"2\"");
    } else {
      auto meta = audio_core::parser::read_aiff_metadata(bytes);
      ASSERT_TRUE(meta && meta->texts);
      EXPECT_EQ(meta->texts->name, "Take <1> & \"2\"");
    }

    const auto result = verify(source, out, -6.0f);
    EXPECT_TRUE(result.passed) << issues(result);
    // The preserved count depends on the container: AIFF keeps one item fewer than WAV, and that
    // alone must not make verification fail.
    EXPECT_EQ(result.metadata.preserved_count, std::string(format) == "wav" ? 7u : 6u) << issues(result);
  }
}

TEST(ExportFile, TaggedWavToEveryFormatDecodesInFfmpegAndVerifies) {
  TempDir dir;
  const fs::path source = dir / "tagged.wav";
  export_test::write_wav(source, 48000, 2, kFrames, OutputSampleFormat::Int16, export_test::tagged_metadata());
  const double source_volume = export_test::ffmpeg_mean_volume(source);
  // 96000 frames scaled by 0.91875 give 88200, the length expected of every format in the loop.
  const double expected_frames = std::round(kFrames * 44100.0 / 48000.0);
  for (const char* format : {"wav", "aiff", "flac", "mp3", "aac", "m4a", "ogg"}) {
    SCOPED_TRACE(format);
    auto t = make_task(source, dir.path(), std::string("every.") + format, format);
    t.format.sample_rate = 44100;
    t.gain_db = -6.0f;
    auto outcome = run_export(t, dir);
    ASSERT_TRUE(outcome) << outcome.error();
    const fs::path out = outcome->output_path;
    // ffmpeg trims what the encoders record, except the priming of raw ADTS and
    // the last AAC frame's padding.
    const std::string f = format;
    // Raw AAC may be off by 3072 frames and M4A by 1024, so a decoded AAC length between 85128 and
    // 91272 is accepted. The other formats get a single frame for rounding in the resampler.
    const double slack = f == "aac" ? 2048 + 1024 : f == "m4a" ? 1024 : 1;
    EXPECT_NEAR(static_cast<double>(export_test::ffmpeg_frames(out)), expected_frames, slack);
    // The tolerance is wider than in the WAV and AIFF test because lossy formats are measured here
    // too.
    EXPECT_NEAR(export_test::ffmpeg_mean_volume(out), source_volume - 6.0, 0.5);
    const auto result = verify(source, out, -6.0f);
    EXPECT_TRUE(result.passed) << issues(result);
  }
}

// Streaming must not change a byte: every format (but Ogg, whose stream serial
// is random) equals the same source decoded whole and encoded in memory, with
// the source's chunks and tags, unchanged and converted.
TEST(ExportFile, StreamedOutputsEqualTheWholeFileEncoding) {
  TempDir dir;
  const fs::path source = dir / "tagged.wav";
  auto metadata = export_test::tagged_metadata();
  // Whatever each format does with this software text, the streamed export and the in-memory
  // encoding have to do the same, or the bytes differ.
  metadata.info->software = "Lavf59.27.100";
  export_test::write_wav(source, 48000, 2, kFrames, OutputSampleFormat::Int16, metadata);
  const auto bytes = export_test::read_bytes(source);
  auto decoded = audio_core::decoder::decode_whole_file(bytes);
  ASSERT_TRUE(decoded);
  // The reference job uses the metadata as read back from the written file, not the struct that
  // produced it, so both sides start from what the file really holds.
  const auto read = audio_core::parser::read_wav_metadata(bytes);
  ASSERT_TRUE(read);
  for (const bool convert : {false, true}) {
    for (const char* format : {"wav", "aiff", "flac", "mp3", "aac", "m4a"}) {
      SCOPED_TRACE(std::string(format) + (convert ? " converted" : ""));
      // The converted pass reuses the names of the unconverted one; the overwrite policy lets its
      // output replace the earlier file.
      auto t = make_task(source, dir.path(), std::string("same.") + format, format);
      audio_core::encoder::EncodeJob job;
      job.wav_metadata = *read;
      job.metadata = audio_core::parser::wav_metadata_to_audio_metadata(*read);
      job.source_format = OutputFormat::Wav;
      // The optional is dereferenced without a check, which holds because each name in the loop is
      // a known export format.
      job.format = output_format_for(*support::Named<ExportFormat>(format).value, source.string());
      // The task leaves depth, rate and channels unset and takes them from the source, while the
      // job has to state them. These three values must therefore match the file written above: 16
      // bits, 48000 Hz, stereo.
      job.sample_format = OutputSampleFormat::Int16;
      job.sample_rate = 48000;
      job.channels = 2;
      // Every change has to be made on the task and on the job alike; a setting applied to one
      // side only would show up as a byte difference.
      if (convert) {
        t.format.sample_rate = job.sample_rate = 44100;
        t.format.channels = job.channels = 1;
        t.gain_db = -3.0f;
        job.gain_db = -3.0f;
      }
      auto outcome = run_export(t, dir);
      ASSERT_TRUE(outcome) << outcome.error();
      auto expected = audio_core::encoder::encode_to_bytes(decoded->samples, 48000, 2, job);
      ASSERT_TRUE(expected);
      const auto got = export_test::read_bytes(outcome->output_path);
      // The sizes are compared separately so that a mismatch in length is reported with both
      // numbers. The content check yields just true or false, which keeps whole audio files out of
      // the failure output.
      EXPECT_EQ(got.size(), expected->size());
      EXPECT_TRUE(got == *expected);
    }
  }
}

TEST(ExportFile, AnInterruptedExportStopsAndLeavesNothing) {
  TempDir dir;
  const fs::path source = dir / "s.wav";
  export_test::write_wav(source, 44100, 2, 44100);
  // The output gets a folder of its own because the source lies in the parent; only then can the
  // emptiness check at the end hold.
  fs::create_directories(dir / "out");
  // The flag is set before the export starts, so each run has to notice it by itself. An
  // interruption is reported as a successful return with its own kind, not as an error.
  std::atomic<bool> interrupt{true};
  for (const char* format : {"wav", "flac", "m4a"}) {
    auto t = make_task(source, dir / "out", std::string("x.") + format, format);
    auto outcome = run_export(t, dir, ConflictPolicy::Overwrite, &interrupt);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, ExportFileOutcome::Kind::Interrupted);
  }
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(ExportFile, UnchangedWavTakesTheIntegerPathAndPasses) {
  TempDir dir;
  const fs::path source = dir / "plain.wav";
  export_test::write_wav(source, 44100, 2, 44100, OutputSampleFormat::Int16, export_test::tagged_metadata());
  // With "original" the output format follows the source's extension, here WAV. The task only
  // stores the path as text, so creating the folder afterwards is early enough, as long as it
  // happens before the export opens it.
  auto t = make_task(source, dir / "out", "same.wav", "original");
  fs::create_directories(dir / "out");
  auto outcome = run_export(t, dir);
  ASSERT_TRUE(outcome) << outcome.error();
  const auto r = verify(source, outcome->output_path, 0.0f);
  EXPECT_TRUE(r.passed) << issues(r);
  // These are exact comparisons without a tolerance: with nothing to convert, not a single sample
  // may differ.
  EXPECT_EQ(r.audio.diff_count, 0u);
  EXPECT_EQ(r.audio.max_diff, 0.0f);
  EXPECT_EQ(r.audio.expected_samples, r.audio.output_samples);
  EXPECT_EQ(r.metadata.unexpected_loss_count, 0u);
  EXPECT_TRUE(r.metadata.loops_preserved);
  EXPECT_TRUE(r.metadata.title_match);
}

TEST(ExportFile, PlantedBrokenOutputsFailVerification) {
  TempDir dir;
  const fs::path source = dir / "source.wav";
  export_test::write_wav(source, 48000, 2, kFrames);
  const fs::path silent = dir / "silent.wav";
  export_test::write_wav(silent, 48000, 2, kFrames, OutputSampleFormat::Int16, std::nullopt, 0.0f);
  const fs::path quiet = dir / "quiet.wav";  // the same file 6 dB down, claimed as 0 dB
  export_test::write_wav(quiet, 48000, 2, kFrames, OutputSampleFormat::Int16, std::nullopt, 0.5f);
  const fs::path truncated = dir / "truncated.wav";
  // Half the frames leaves 48000, or 96000 samples. The expected message gives both totals in
  // samples, 192000 and 96000, but their difference in frames: 96000 / 2 channels = 48000.
  export_test::write_wav(truncated, 48000, 2, kFrames / 2);
  const fs::path other = dir / "other.wav";  // another file's content: channels swapped
  {
    auto samples = export_test::tone(kFrames, 2, 48000);
    // The samples are interleaved, so each step swaps one left and right pair. Length and overall
    // level stay the same, and the file can be told apart only because the tone differs between
    // the channels.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
    auto out = audio_core::encoder::BufferedFileOutput::create(other);
    auto w = audio_core::encoder::WavWriter::create(std::move(*out),
                                                    {std::nullopt, 48000, 2, OutputSampleFormat::Int16});
    ASSERT_TRUE(w->write_samples(samples));
    // Finalizing consumes the writer and has to succeed before the file is verified, since only a
    // complete WAV can fail for its content and not for its structure.
    ASSERT_TRUE(std::move(*w).finalize());
  }
  // A silent lossy file claimed as the export: judged on the lossy path, and still failed.
  const fs::path silent_mp3 = dir / "silent.mp3";
  export_test::run("lame --silent -b 192 " + export_test::quoted(silent) + " " + export_test::quoted(silent_mp3));
  // A missing or failing lame would leave no file; stopping here keeps that from looking like a
  // verification result.
  ASSERT_TRUE(fs::exists(silent_mp3));
  struct Case {
    fs::path output;
    float gain;
    const char* issue;
  };
  // The silent file appears twice to reach two kinds of check. At 0 dB the samples are compared as
  // integers, while a claimed gain of -0.5 dB counts as a changed parameter and the waveform is
  // judged by correlation.
  const Case cases[] = {
      {silent, 0.0f, "サンプル値不一致（整数レベル）"},
      {silent, -0.5f, "波形検証失敗（パラメータ変更あり）: 相関が低い"},
      {quiet, 0.0f, "サンプル値不一致（整数レベル）"},
      {truncated, 0.0f, "サンプル数不一致: 期待 192000 / 実際 96000 (差: 48000 フレーム, 許容: 0)"},
      {other, 0.0f, "サンプル値不一致（整数レベル）"},
      {silent_mp3, 0.0f, "波形検証失敗"},
  };
  for (const auto& c : cases) {
    const auto r = verify(source, c.output, c.gain);
    EXPECT_FALSE(r.passed) << c.output;
    ASSERT_FALSE(r.issues.empty()) << c.output;
    // Only the beginning of the first issue is compared, so measured values may follow it, but the
    // expected problem has to be reported ahead of any other. The assertion above makes index 0
    // valid.
    EXPECT_EQ(r.issues[0].rfind(c.issue, 0), 0u) << c.output << "\n" << issues(r);
  }
}

// An MP3 that FFmpeg's muxer wrote carries the encoder tag under its own
// encoder text: its header and an export of it take the frames FFmpeg decodes,
// not the encoder's priming and padding with them.
TEST(ExportFile, AnFfmpegMadeMp3IsReadAndExportedAtTheLengthFfmpegDecodes) {
  TempDir dir;
  const fs::path wav = dir / "source.wav";
  // 54321 is not a multiple of the 1152 samples in an MP3 frame: 47 frames hold 54144, and 177
  // samples are left over. The last frame is therefore padded, and a reader that counted whole
  // frames would report a wrong length.
  export_test::write_wav(wav, 44100, 2, 54321);
  const fs::path mp3 = dir / "ffmpeg.mp3";
  export_test::run("ffmpeg -nostdin -v error -y -i " + export_test::quoted(wav) + " -c:a libmp3lame " +
                   export_test::quoted(mp3));
  ASSERT_TRUE(fs::exists(mp3));
  const uint64_t decoded = export_test::ffmpeg_frames(mp3);
  // Pins what FFmpeg itself decodes before it serves as the reference, so a failure here points at
  // the tool and not at the header parser.
  EXPECT_EQ(decoded, 54321u);
  auto header = audio_core::parser::parse_header_from_path(mp3.string());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->total_samples, decoded);
  EXPECT_DOUBLE_EQ(header->duration, static_cast<double>(decoded) / 44100.0);

  for (const char* format : {"wav", "flac"}) {
    SCOPED_TRACE(format);
    auto outcome = run_export(make_task(mp3, dir.path(), std::string("back.") + format, format), dir);
    ASSERT_TRUE(outcome) << outcome.error();
    // No rate is requested, so the exported frame count has to equal the decoded one exactly,
    // without the one-frame slack of the resampling tests.
    EXPECT_EQ(export_test::ffmpeg_frames(outcome->output_path), decoded);
    const auto r = verify(mp3, outcome->output_path, 0.0f);
    EXPECT_TRUE(r.passed) << issues(r);
  }
}

// Our MP3s state their exact length (the encoder tag and the Info frame
// count): verification holds them to it, so a file cut short fails, however
// little is missing, where the compressed formats' 8,192-frame allowance
// would have let it pass.
TEST(ExportFile, AnMp3CutShortFailsVerificationAndTheWholeOnePasses) {
  TempDir dir;
  const fs::path source = dir / "source.wav";
  export_test::write_wav(source, 44100, 2, 88200);
  auto outcome = run_export(make_task(source, dir.path(), "whole.mp3", "mp3"), dir);
  ASSERT_TRUE(outcome) << outcome.error();
  const fs::path whole = outcome->output_path;
  EXPECT_EQ(export_test::ffmpeg_frames(whole), 88200u);
  const auto intact = verify(source, whole, 0.0f);
  EXPECT_TRUE(intact.passed) << issues(intact);
  EXPECT_EQ(intact.audio.output_samples, intact.audio.expected_samples);

  auto bytes = export_test::read_bytes(whole);
  // At a steady bit rate, losing 5% of the bytes costs about 4410 of the 88200 frames. That is
  // well inside an allowance of 8192 frames, so only the exact length can reveal the cut.
  bytes.resize(bytes.size() * 95 / 100);
  const fs::path cut = dir / "cut.mp3";
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  const auto r = verify(source, cut, 0.0f);
  EXPECT_FALSE(r.passed);
  EXPECT_FALSE(r.audio.sample_count_ok);
  ASSERT_FALSE(r.issues.empty());
  // The prefix stops before the actual count, which depends on where decoding of the cut file
  // ends. The expected 176400 is 88200 frames times two channels.
  EXPECT_EQ(r.issues[0].rfind("サンプル数不一致: 期待 176400 / 実際 ", 0), 0u) << issues(r);
  EXPECT_NE(r.issues[0].find("許容: 0)"), std::string::npos) << issues(r);
  // More than one whole MP3 frame has to be missing: 2 channels times 1152 is 2304 samples, so the
  // output must stay below 174096.
  EXPECT_LT(r.audio.output_samples, 176400u - 2 * 1152);

  // Without the encoder tag the length is not known exactly: the allowance stays.
  const fs::path untagged = dir / "untagged.mp3";
  // The -t option keeps lame from writing its tag. The decoded length then differs from the
  // source, and the two checks below show that the count is accepted although it is not equal.
  export_test::run("lame --silent -t -b 192 " + export_test::quoted(source) + " " + export_test::quoted(untagged));
  ASSERT_TRUE(fs::exists(untagged));
  const auto loose = verify(source, untagged, 0.0f);
  EXPECT_TRUE(loose.audio.sample_count_ok) << issues(loose);
  EXPECT_NE(loose.audio.output_samples, loose.audio.expected_samples);
}

// "No change" meets each format's limits the way the export dialog predicts:
// channels and rate brought into the format's range, not refused.
TEST(ExportFile, NoChangeBringsTheSourceIntoTheFormatsRange) {
  TempDir dir;
  // The first rate and channel count describe the source; the written pair is what the exported
  // file has to contain.
  struct Case {
    const char* format;
    uint32_t rate;
    uint16_t channels;
    uint32_t written_rate;
    uint16_t written_channels;
  };
  // The rows cover both limits. Six channels fold to two for MP3 and M4A but stay six for FLAC and
  // Ogg, and the rate drops to the format's highest, such as 96000 to 48000 for MP3 and 176400 to
  // 96000 for M4A.
  const Case cases[] = {
      {"mp3", 48000, 6, 48000, 2},  {"m4a", 48000, 6, 48000, 2},   {"aac", 44100, 4, 44100, 2},
      {"mp3", 96000, 2, 48000, 2},  {"m4a", 176400, 1, 96000, 1}, {"flac", 48000, 6, 48000, 6},
      {"ogg", 48000, 6, 48000, 6},  {"wav", 48000, 6, 48000, 6},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.format) + "-" + std::to_string(c.rate) + "-" + std::to_string(c.channels);
    SCOPED_TRACE(name);
    const fs::path source = dir / (name + ".wav");
    // Half the rate as a frame count gives half a second of audio for every row.
    export_test::write_wav(source, c.rate, c.channels, c.rate / 2);
    auto outcome = run_export(make_task(source, dir.path(), name + "." + c.format, c.format), dir);
    ASSERT_TRUE(outcome) << outcome.error();
    // ffprobe prints the fields in its own order, rate before channels, whatever order the request
    // lists them in. A stereo MP3 at 48 kHz reads "48000,2".
    const std::string probed = export_test::run(
        "ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate -of csv=p=0 " +
        export_test::quoted(outcome->output_path));
    EXPECT_EQ(probed, std::to_string(c.written_rate) + "," + std::to_string(c.written_channels));
    const auto r = verify(source, outcome->output_path, 0.0f);
    EXPECT_TRUE(r.passed) << issues(r);
  }
  // A count asked for is kept as asked, and refused where the format cannot take it.
  const fs::path six = dir / "six.wav";
  export_test::write_wav(six, 48000, 6, 4800);
  auto asked = make_task(six, dir.path(), "asked.mp3", "mp3");
  // The same six channels that were folded to two when nothing was asked for are now an explicit
  // request, and that alone turns the result into a refusal.
  asked.format.channels = 6;
  auto refused = run_export(asked, dir);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().render().find("MP3 は 1-2 チャンネルのみサポート: 6"), std::string::npos)
      << refused.error();
}

// A process that is ending stops a verification: between its steps, and inside
// the decoding of a compressed file at its next packet.
TEST(ExportFile, AStopEndsAVerificationWithAnError) {
  TempDir dir;
  const fs::path source = dir / "source.wav";
  export_test::write_wav(source, 48000, 2, kFrames);
  const fs::path mp3 = dir / "source.mp3";
  export_test::run("lame --silent -b 192 " + export_test::quoted(source) + " " + export_test::quoted(mp3));
  ASSERT_TRUE(fs::exists(mp3));
  const std::atomic<bool> stop{true};
  // The source is verified against itself, a pair that passes below without the flag, so the stop
  // is the only possible cause of this error.
  const auto stopped = commands::verify_exported_file({"row-1", source.string(), source.string(), 0.0f, std::nullopt},
                                                      &stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), R"({"code":"rustError.verify.taskJoin","detail":"中断されました"})");
  EXPECT_TRUE(verify(source, source, 0.0f).passed);
  const auto bytes = audio_core::io::read_whole_file(mp3.string());
  ASSERT_TRUE(bytes);
  // The same bytes are decoded with and without the flag; the second call shows that the file
  // itself is decodable.
  EXPECT_FALSE(audio_core::decoder::decode_whole_file(*bytes, &stop));
  EXPECT_TRUE(audio_core::decoder::decode_whole_file(*bytes));
}

TEST(ExportFile, FlacSourceCarriesItsWavChunksAndCommentTitleIntoWav) {
  TempDir dir;
  const fs::path wav = dir / "cues.wav";
  // The WAV gets cue points and no title, so the title found after the export can only have come
  // from the FLAC comment.
  audio_core::parser::WavMetadata cues;
  cues.cue_points = export_test::tagged_metadata().cue_points;
  export_test::write_wav(wav, 48000, 2, 48000, OutputSampleFormat::Int16, cues);
  // The reference encoder keeps the cue chunk in a "riff" APPLICATION block.
  const fs::path flac = dir / "cues.flac";
  export_test::run("flac -s --keep-foreign-metadata -T 'TITLE=Comment title' -o " + export_test::quoted(flac) + " " +
                   export_test::quoted(wav));
  ASSERT_TRUE(fs::exists(flac));
  auto outcome = run_export(make_task(flac, dir.path(), "back.wav", "wav"), dir);
  ASSERT_TRUE(outcome) << outcome.error();
  auto meta = audio_core::parser::read_wav_metadata(export_test::read_bytes(outcome->output_path));
  ASSERT_TRUE(meta);
  ASSERT_TRUE(meta->cue_points);
  EXPECT_EQ(meta->cue_points->size(), 2u);
  ASSERT_TRUE(meta->info);
  EXPECT_EQ(meta->info->title, "Comment title");
  EXPECT_EQ(export_test::ffmpeg_frames(outcome->output_path), 48000u);
}

TEST(ExportFile, PerFileRules) {
  EXPECT_EQ(output_format_for(ExportFormat::Original, "/a/b.wav"), OutputFormat::Wav);
  EXPECT_EQ(output_format_for(ExportFormat::Original, "/a/b.AIF"), OutputFormat::Aiff);
  EXPECT_EQ(output_format_for(ExportFormat::Original, "/a/b.aifc"), OutputFormat::Aiff);
  // Without a usable extension the format falls back to WAV. That covers a name with no dot, a
  // name whose only dot is the leading one, and an extension such as opus that has no output
  // format.
  EXPECT_EQ(output_format_for(ExportFormat::Original, "/a/noext"), OutputFormat::Wav);
  EXPECT_EQ(output_format_for(ExportFormat::Original, "/a/.hidden"), OutputFormat::Wav);
  EXPECT_EQ(output_format_for(ExportFormat::Original, "/a/b.opus"), OutputFormat::Wav);
  EXPECT_EQ(output_format_for(ExportFormat::Original, "/a/b.flac"), OutputFormat::Flac);
  // An explicitly chosen format wins over the source's extension.
  EXPECT_EQ(output_format_for(ExportFormat::Wav, "/a/b.mp3"), OutputFormat::Wav);

  // The names a request may send: an output extension in any letter case, "original" only as written.
  using Format = support::Named<ExportFormat>;
  EXPECT_EQ(Format("WAV").value, ExportFormat::Wav);
  EXPECT_EQ(Format("aif").value, ExportFormat::Aiff);
  EXPECT_EQ(Format("M4a").value, ExportFormat::M4a);
  EXPECT_EQ(Format("original").value, ExportFormat::Original);
  // A source ending in aifc maps to AIFF, yet the same word is no valid request. Matching is on
  // the whole text, so a trailing space is refused as well.
  for (const char* unknown : {"aifc", "Original", "", "wav "})
    EXPECT_EQ(Format(unknown).value, std::nullopt) << unknown;
  // The text is kept even when it names nothing, so the error for an unsupported format can quote
  // what was sent.
  EXPECT_EQ(Format("aifc").text, "aifc");

  using Depth = support::Named<OutputSampleFormat>;
  EXPECT_EQ(sample_format_for(std::nullopt, 32), OutputSampleFormat::Int32);
  // Source depths with no matching output format, here 64 and 0, fall back to 16 bits. A requested
  // depth takes precedence over the source's.
  EXPECT_EQ(sample_format_for(std::nullopt, 64), OutputSampleFormat::Int16);
  EXPECT_EQ(sample_format_for(std::nullopt, 0), OutputSampleFormat::Int16);
  EXPECT_EQ(sample_format_for(Depth("32f").value, 16), OutputSampleFormat::Float32);
  EXPECT_EQ(Depth("12").value, std::nullopt);
  EXPECT_EQ(Depth("32F").value, std::nullopt);

  SourceMetadata m;
  m.kind = SourceMetadata::Kind::Wav;
  m.wav = export_test::tagged_metadata();
  // The second and third flags together remove the info and bext chunks and leave the sample and
  // cue data alone. The next call works on the already stripped struct and uses the fourth flag to
  // remove those two as well.
  strip_metadata(m, {false, true, true, false, false});
  EXPECT_FALSE(m.wav.info || m.wav.bext);
  EXPECT_TRUE(m.wav.sample && m.wav.cue_points);
  strip_metadata(m, {false, false, false, true, false});
  EXPECT_FALSE(m.wav.sample || m.wav.cue_points);
}

TEST(ExportFile, FailuresAreErrorPayloadsAndLeaveTheOldFile) {
  TempDir dir;
  const fs::path source = dir / "s.wav";
  export_test::write_wav(source, 44100, 1, 1000);
  // The failing tasks below, apart from the first, aim at this existing file under the overwrite
  // policy, so it survives only if a failure never reaches the replacement step.
  std::ofstream(dir / "keep.wav") << "old content";

  auto missing = make_task(dir / "missing.wav", dir.path(), "x.wav", "wav");
  auto r = run_export(missing, dir);
  ASSERT_FALSE(r);
  // The path is pasted into the expected JSON unescaped, which works as long as the temporary path
  // has no quotation mark, backslash or control character.
  EXPECT_EQ(r.error(),
            R"({"code":"rustError.file.sourceNotFound","detail":")" + (dir / "missing.wav").string() + "\"}");

  auto bad_format = make_task(source, dir.path(), "keep.wav", "aifc");
  EXPECT_EQ(run_export(bad_format, dir).error(), R"({"code":"rustError.export.unsupportedFileType","detail":"aifc"})");
  auto bad_depth = make_task(source, dir.path(), "keep.wav", "wav");
  bad_depth.format.bit_depth = "12";
  EXPECT_EQ(run_export(bad_depth, dir).error(), R"({"code":"rustError.export.unknownBitDepth","detail":"12"})");
  auto bad_channels = make_task(source, dir.path(), "keep.wav", "wav");
  bad_channels.format.channels = 9;
  auto refused = run_export(bad_channels, dir);
  ASSERT_FALSE(refused);
  // Only the start of the payload is compared, which fixes the error code and leaves the wording
  // of the detail open.
  EXPECT_EQ(refused.error().render().rfind(R"({"code":"rustError.export.pipelineCreate")", 0), 0u) << refused.error();
  auto infinite = make_task(source, dir.path(), "keep.wav", "wav");
  infinite.gain_db = INFINITY;
  EXPECT_FALSE(run_export(infinite, dir));

  // Nothing replaced the old file, and no staging file was left beside it.
  std::ifstream in(dir / "keep.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old content");
  // Staging files are recognised by this part of their name, so the check has to follow the name
  // if the export ever changes it.
  for (const auto& f : export_test::files_below(dir.path())) {
    EXPECT_EQ(f.filename().string().find(".tarn2-export-"), std::string::npos) << f;
  }
}

TEST(ExportFile, KeepExistingPoliciesNeverReplaceAFileThatAppeared) {
  TempDir dir;
  const fs::path source = dir / "s.wav";
  export_test::write_wav(source, 44100, 1, 1000);
  // The target appears after the job resolved its path.
  std::ofstream(dir / "late.wav") << "someone else's";
  auto t = make_task(source, dir.path(), "late.wav", "wav");
  // Skipping is a successful outcome with its own kind, so a caller has to look at the kind and
  // not just at whether the call succeeded.
  auto skipped = run_export(t, dir, ConflictPolicy::Skip);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->kind, ExportFileOutcome::Kind::Skipped);
  auto renamed = run_export(t, dir, ConflictPolicy::Rename);
  ASSERT_TRUE(renamed);
  // The number goes between the stem and the extension: late.wav becomes late_1.wav, and the
  // outcome reports the name really used, not the requested one.
  EXPECT_EQ(renamed->output_path, (dir / "late_1.wav").string());
  std::ifstream in(dir / "late.wav");
  // Read after both exports, so neither the skip nor the rename may have touched the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

}  // namespace
}  // namespace tarn2::exporting
