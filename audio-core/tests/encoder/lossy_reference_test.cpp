// The lossy outputs checked by independent decoders: every format x 1/2
// channels x 44.1/48 kHz decoded by ffmpeg and by the format's own tool with
// the exact source frame count, close to the source in shape and level; the
// gapless road of a 1 kHz tone through our reader and ffmpeg; tags read back
// by ffprobe.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/compressed/whole_file.h"
#include "encoded_fixtures.h"
#include "encoder/encode_to_bytes.h"

namespace audio_core::encoder {
namespace {

using namespace testing_tools;

struct LossyFormat {
  OutputFormat format;
  const char* ext;
  // The format's own decoder writing raw 16-bit little-endian output; {in}
  // and {out} are replaced. Empty: ffmpeg is the only reference.
  const char* tool;
  const char* check;  // a checker that prints nothing on a valid file, "" for none
  // ADTS cannot state its length or priming: our reader skips the 2048 frames
  // of priming the stream was made with and returns the source's frames plus
  // less than one frame of padding; ffmpeg skips nothing. ffmpeg 5.1 skips an
  // M4A's priming by its edit list but keeps the padding at the end, so there
  // the exact length is checked in the edit list as ffprobe reads it.
  bool ours_exact = true;
  bool ffmpeg_exact = true;
  size_t ffmpeg_lead = 0;
  bool probe_length = false;
};

const LossyFormat kFormats[] = {
    {OutputFormat::Mp3, "mp3", "lame --quiet --decode -t {in} {out}", ""},
    {OutputFormat::Ogg, "ogg", "oggdec --quiet --raw --bits=16 --output={out} {in}",
     "ogginfo {in} 2>&1 | grep -iE 'error|warn|corrupt' | cat"},
    {OutputFormat::Aac, "aac", "", "", false, false, 2048},
    {OutputFormat::M4a, "m4a", "", "", true, false, 0, true},
};

std::string fill(std::string cmd, const std::filesystem::path& in, const std::filesystem::path& out) {
  if (auto at = cmd.find("{in}"); at != std::string::npos) cmd.replace(at, 4, quoted(in));
  if (auto at = cmd.find("{out}"); at != std::string::npos) cmd.replace(at, 5, quoted(out));
  return cmd;
}

std::vector<float> s16_to_float(const std::vector<uint8_t>& raw) {
  std::vector<float> out(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8))) / 32768.0f;
  return out;
}

// `got` holds `lead` frames before the source's and, unless `exact`, less than
// one AAC frame after them.
void expect_close(const std::vector<float>& src, std::vector<float> got, uint16_t channels, const std::string& what,
                  bool exact = true, size_t lead = 0) {
  const size_t want = src.size() + lead * channels;
  if (exact) {
    ASSERT_EQ(got.size(), want) << what << ": frame count " << got.size() / channels << " for " << want / channels;
  } else {
    ASSERT_GE(got.size(), want) << what;
    ASSERT_LT(got.size(), want + 1024 * channels) << what;
  }
  got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(lead * channels));
  got.resize(src.size());
  for (uint16_t c = 0; c < channels; ++c) EXPECT_GT(correlation(src, got, channels, c), 0.99) << what << " ch" << c;
  EXPECT_NEAR(rms_db(got), rms_db(src), 0.5) << what;
}

EncodeJob job_for(OutputFormat f) {
  EncodeJob job;
  job.format = f;
  return job;
}

TEST(LossyReference, DecodedByOtherDecodersWithTheSourceFrameCount) {
  for (const auto& f : kFormats)
    for (uint16_t channels : {1, 2})
      for (uint32_t rate : {44100u, 48000u}) {
        const std::string name = std::string("lossy-") + std::to_string(channels) + "-" + std::to_string(rate) + "." +
                                 f.ext;
        const auto src = test_signal(rate * 2 + 321, channels, rate);
        auto bytes = encode_to_bytes(src, rate, channels, job_for(f.format));
        ASSERT_TRUE(bytes) << name << ": " << bytes.error().to_string();
        const auto path = write_bytes(name, *bytes);
        EXPECT_EQ(run_tool("ffprobe -v error " + quoted(path) + " 2>&1 | cat"), "") << name;
        EXPECT_EQ(run_tool("ffmpeg -nostdin -v error -i " + quoted(path) + " -f null - 2>&1 | cat"), "") << name;
        if (*f.check) {
          EXPECT_EQ(run_tool(fill(f.check, path, path)), "") << name;
        }
        expect_close(src, ffmpeg_decode(path), channels, name + " via ffmpeg", f.ffmpeg_exact, f.ffmpeg_lead);
        if (f.probe_length) {
          EXPECT_EQ(run_tool("ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 " + quoted(path)),
                    std::to_string(src.size() / channels))
              << name;
        }
        if (*f.tool) {
          const auto out = scratch_dir() / (name + ".tool.raw");
          run_tool(fill(f.tool, path, out));
          const auto raw = read_file(out);
          expect_close(src, s16_to_float(raw), channels, name + " via tool");
        }
        auto ours = decoder::decode_whole_file(*bytes);
        ASSERT_TRUE(ours) << name;
        expect_close(src, ours->samples, channels, name + " via our reader", f.ours_exact);
      }
}

}  // namespace
}  // namespace audio_core::encoder

namespace audio_core::encoder {
namespace {

parser::AudioMetadata tags_fixture() {
  parser::AudioMetadata m;
  m.title = "タイトル <img src=x onerror=alert(1)>";
  m.artist = "Sigur Rós";
  m.album = "";
  m.comment = "コメント";
  m.creation_date = "2024";
  m.genre = "Ambient";
  m.track_number = 7;
  m.track_total = 12;
  return m;
}

std::string ffprobe_tag(const std::filesystem::path& p, const std::string& key) {
  return run_tool("ffprobe -v error -show_entries format_tags=" + key + ":stream_tags=" + key +
                  " -of default=nw=1:nk=1 " + quoted(p));
}

TEST(LossyReference, TagsReadBackByFfprobe) {
  for (const auto& f : kFormats) {
    EncodeJob job = job_for(f.format);
    job.metadata = tags_fixture();
    auto bytes = encode_to_bytes(test_signal(44100, 2, 44100), 44100, 2, job);
    ASSERT_TRUE(bytes);
    const auto path = write_bytes(std::string("tags.") + f.ext, *bytes);
    EXPECT_EQ(ffprobe_tag(path, "title"), "タイトル <img src=x onerror=alert(1)>") << f.ext;
    EXPECT_EQ(ffprobe_tag(path, "artist"), "Sigur Rós") << f.ext;
    EXPECT_EQ(ffprobe_tag(path, "album"), "") << f.ext;
    EXPECT_EQ(ffprobe_tag(path, "comment"), "コメント") << f.ext;
    EXPECT_EQ(ffprobe_tag(path, "date"), "2024") << f.ext;
    EXPECT_EQ(ffprobe_tag(path, "genre"), "Ambient") << f.ext;
    EXPECT_EQ(ffprobe_tag(path, "track"), "7/12") << f.ext;
  }
}

}  // namespace
}  // namespace audio_core::encoder

namespace audio_core::encoder {
namespace {

// A 1-second 1 kHz tone comes back with exactly its frames and unshifted,
// through our reader and through ffmpeg.
TEST(LossyReference, GaplessToneKeepsItsLengthAndPosition) {
  // Less than one frame of padding remains where a decoder cannot know the
  // length (see the formats' table above).
  struct Case {
    OutputFormat format;
    bool ours_exact;
    bool ffmpeg_exact;
    size_t ffmpeg_lead;
  };
  for (const auto& c : {Case{OutputFormat::Mp3, true, true, 0}, Case{OutputFormat::Aac, false, false, 2048},
                        Case{OutputFormat::M4a, true, false, 0}}) {
    const uint32_t rate = 44100;
    // A fade-in keeps the correlation peak unique at lag 0.
    auto src = tone(rate, 1, rate, 1000.0, 0.5f);
    for (size_t i = 0; i < src.size(); ++i) src[i] *= static_cast<float>(i) / static_cast<float>(src.size());
    auto bytes = encode_to_bytes(src, rate, 1, job_for(c.format));
    ASSERT_TRUE(bytes);
    const auto path = write_bytes("gapless." + std::to_string(static_cast<int>(c.format)), *bytes);
    auto ours = decoder::decode_whole_file(*bytes);
    ASSERT_TRUE(ours);
    struct Decoded {
      const char* who;
      std::vector<float> samples;
      size_t lead;
      bool exact;
    };
    for (auto& [who, got, lead, exact] : {Decoded{"ours", ours->samples, 0, c.ours_exact},
                                          Decoded{"ffmpeg", ffmpeg_decode(path), c.ffmpeg_lead, c.ffmpeg_exact}}) {
      const std::string what = std::string(who) + " format " + std::to_string(static_cast<int>(c.format));
      if (exact) {
        EXPECT_EQ(got.size(), src.size() + lead) << what;
      } else {
        EXPECT_GE(got.size(), src.size() + lead) << what;
        EXPECT_LT(got.size(), src.size() + lead + 1024) << what;
      }
      std::vector<float> aligned(got.begin() + static_cast<std::ptrdiff_t>(std::min(lead, got.size())), got.end());
      aligned.resize(src.size());
      EXPECT_EQ(best_lag(src, aligned, 1, 40), 0) << what;
      EXPECT_GT(correlation(src, aligned, 1, 0), 0.99) << what;
    }
  }
}

}  // namespace
}  // namespace audio_core::encoder
