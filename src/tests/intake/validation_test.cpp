// Validation of single files (made with sox and ffmpeg, or byte by byte) and the
// streaming runs with their progress channel, cancelling and keying by channel.
#include <gtest/gtest.h>

#include "commands/file_validation.h"
#include "intake/intake_support.h"
#include "support/json_reader.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using commands::validate_audio_path;
using commands::ValidationOutcome;
using testing::TempDir;

// Checks which outcome audio files get, how a batch is written as JSON, and how streaming runs
// report and end. Sample files come from sox, ffmpeg and hand-built bytes, and are made once and
// shared. Streaming tests start a run through StreamingContext and read its messages per channel
// from a recording shell. To cancel at a known point, they hold a channel, wait for its first
// message, cancel, and release it afterwards.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An AIFF-C file whose compression type no reader handles.
std::string aifc_with_compression(const std::string& type) {
  // Lengths are given explicitly because the literals contain NUL bytes, which would otherwise end
  // them early. The fields are channels, frame count, sample size, rate, compression type and an
  // empty name; type must have four characters.
  std::string comm = std::string("\0\2", 2) + be32(100) + std::string("\0\x10", 2) +
                     std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10) + type + std::string("\0\0", 2);
  // The sound chunk has 8 bytes for its offset and block size, then 100 frames of 2 channels with
  // 2 bytes each, 400 in all. Its size matches the header, so the compression type is what remains
  // to object to.
  std::string body = "AIFC" + std::string("COMM") + be32(static_cast<uint32_t>(comm.size())) + comm + "SSND" +
                     be32(8 + 400) + std::string(8 + 400, '\0');
  return "FORM" + be32(static_cast<uint32_t>(body.size())) + body;
}

struct Fixtures {
  TempDir dir;
  // Uses EXPECT because ASSERT returns from the function, which a constructor doesn't allow. A
  // failing tool is reported and the remaining files are still made.
  Fixtures() {
    const auto& d = dir;
    EXPECT_TRUE(
        testing::run_ok("sox -n -r 44100 -c 2 -b 16 " + testing::shell_quote(d / "ok.wav") + " synth 0.2 sine 440"));
    EXPECT_TRUE(testing::run_ok("ffmpeg -v error -f lavfi -i sine=d=0.3 -ac 2 -c:a aac " +
                                testing::shell_quote(d / "stereo.aac")));
    EXPECT_TRUE(testing::run_ok("ffmpeg -v error -f lavfi -i sine=d=0.3 -ac 6 -c:a aac " +
                                testing::shell_quote(d / "six.m4a")));
    EXPECT_TRUE(testing::run_ok("ffmpeg -v error -f lavfi -i sine=d=0.3 -c:a libopus " +
                                testing::shell_quote(d / "voice.ogg")));
    testing::write_bytes(d / "empty.wav", "");
    testing::write_bytes(d / "text.wav", "these are not the bytes of a sound file at all");
    const std::string ok = testing::read_bytes(d / "ok.wav");
    testing::write_bytes(d / "cut.wav", ok.substr(0, 30));  // ends inside its fmt chunk
    testing::write_bytes(d / "aifc.aif", aifc_with_compression("zzzz"));
    // With the fmt chunk right after the 12-byte RIFF header, its 8-byte chunk header ends at 20,
    // where the low byte of the format code lies.
    std::string float_as_format = ok;
    float_as_format[20] = 0x55;  // a WAVE format code nobody handles
    testing::write_bytes(d / "format.wav", float_as_format);
  }
};

// Made once for the whole suite: the tools take a moment per file.
const Fixtures& fixtures() {
  // Built on the first call, so the first test that needs the files pays for them.
  static const Fixtures made;
  return made;
}

TEST(ValidateAudioPath, GivesEachKindOfFileItsCode) {
  const Fixtures& f = fixtures();
  const std::pair<std::string, ValidationOutcome> cases[] = {
      {f.dir / "ok.wav", ValidationOutcome::valid()},
      {f.dir / "stereo.aac", ValidationOutcome::valid()},
      {f.dir / "empty.wav", ValidationOutcome::cannot_read("empty")},
      {f.dir / "missing.wav", ValidationOutcome::cannot_read("notFound")},
      {f.dir / "text.wav", ValidationOutcome::unsupported("unknownFormat")},
      {f.dir / "cut.wav", ValidationOutcome::cannot_read("corrupted")},
      {f.dir / "aifc.aif", ValidationOutcome::unsupported("aifcCompression")},
      {f.dir / "format.wav", ValidationOutcome::unsupported("waveFormat")},
      {f.dir / "voice.ogg", ValidationOutcome::unsupported("opus")},
      {f.dir / "six.m4a", ValidationOutcome::unsupported("aacMultichannel")},
  };
  for (const auto& [path, expected] : cases) {
    // Kind and code are compared separately, since a code alone doesn't say whether the file was
    // unreadable or unsupported.
    const auto got = validate_audio_path(path);
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(expected.kind)) << path << " " << got.code;
    EXPECT_EQ(got.code, expected.code) << path;
  }
}

TEST(ValidationProgress, KeepsTheBatchOrderAndNamesTheInvalidFiles) {
  const std::string json = commands::validation_progress_json(
      {"/a/ok.wav", "/a/bad<img src=x>.wav", "/a/dir/", "/a/x\xff.wav"},
      {ValidationOutcome::valid(), ValidationOutcome::unsupported("unknownFormat"),
       ValidationOutcome::cannot_read("io"), ValidationOutcome::cannot_read("empty")},
      4, 10, false);
  auto parsed = support::parse_json_text(json);
  ASSERT_TRUE(parsed);
  // The byte 0xFF is not valid UTF-8 and must become the replacement character, or the JSON would
  // be invalid. The index is 2 because the valid first path isn't listed.
  EXPECT_EQ((*parsed)["invalidFiles"][2], "/a/x\xEF\xBF\xBD.wav");
  // The name is normally the last path component. A path ending in a slash has none, so the whole
  // path is used.
  EXPECT_EQ((*parsed)["invalidFileDetails"][1]["name"], "/a/dir/");
  EXPECT_EQ((*parsed)["invalidFileDetails"][2]["name"], "x\xEF\xBF\xBD.wav");
  EXPECT_EQ((*parsed)["validFiles"].size(), 1u);
  EXPECT_EQ((*parsed)["invalidFileDetails"][0],
            support::Json({{"name", "bad<img src=x>.wav"}, {"kind", "unsupported"}, {"code", "unknownFormat"}}));
  // The keys in their fixed order.
  size_t at = 0;
  for (const char* key : {"validFiles", "invalidFiles", "invalidFileDetails", "done", "progress", "total"}) {
    const size_t found = json.find(std::string("\"") + key + "\":");
    EXPECT_GE(found, at) << key;
    at = found;
  }
  EXPECT_NE(json.find(R"("done":false,"progress":4,"total":10})"), std::string::npos);
}

// The shell is declared after the context and so destroyed first. The destructor therefore
// detaches it while both still exist.
struct StreamingContext {
  commands::AppContext ctx{2, 2};
  testing::RecordingShell shell;
  StreamingContext() { ctx.set_shell(&shell); }
  ~StreamingContext() { ctx.set_shell(nullptr); }

  testing::Answer start(const std::vector<std::string>& paths, size_t batch, uint64_t channel) {
    std::string args = R"({"paths":[)";
    for (size_t i = 0; i < paths.size(); ++i) args.append(i ? "," : "").append(support::json_string(paths[i]));
    return testing::invoke(ctx, "validate_audio_files_streaming",
                           args + R"(],"batchSize":)" + std::to_string(batch) + R"(,"onProgress":"__CHANNEL__:)" +
                               std::to_string(channel) + "\"}");
  }
};

TEST(StreamingValidation, ReportsEachBatchInOrderAndEndsWithOneDone) {
  const Fixtures& f = fixtures();
  std::vector<std::string> paths(120, f.dir / "ok.wav");
  // Index 77 falls into the second batch, 50 to 99, which leaves 49 valid files there. The 120
  // files make batches of 50, 50 and 20.
  paths[77] = f.dir / "text.wav";
  StreamingContext s;
  auto answer = s.start(paths, 50, 1);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  auto messages = s.shell.wait_done(1, 3);
  ASSERT_EQ(messages.size(), 3u);
  const uint64_t progress[] = {50, 100, 120};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i].index, i);
    EXPECT_EQ(messages[i].window, "main");
    EXPECT_EQ(messages[i].body["progress"], progress[i]);
    EXPECT_EQ(messages[i].body["total"], 120);
    EXPECT_EQ(messages[i].body["done"], i == 2);
  }
  EXPECT_EQ(messages[1].body["validFiles"].size(), 49u);
  EXPECT_EQ(messages[1].body["invalidFileDetails"][0]["code"], "unknownFormat");
  EXPECT_EQ(messages[1].body["invalidFileDetails"][0]["name"], "text.wav");
}

TEST(StreamingValidation, ArgumentsAreCheckedAndAnEmptyRunStillEnds) {
  StreamingContext s;
  // With no files there is no batch to report, but the page still needs a message with done set to
  // know the run is over.
  auto zero = s.start({}, 0, 5);
  ASSERT_TRUE(zero.ok);
  auto messages = s.shell.wait_done(5);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].body["total"], 0);
  EXPECT_EQ(messages[0].body["done"], true);

  // A left-out batchSize is an error that names the field, unlike an explicit 0, which is
  // accepted.
  auto missing = testing::invoke(s.ctx, "validate_audio_files_streaming",
                                 R"({"paths":[],"onProgress":"__CHANNEL__:6"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("batchSize"), std::string::npos);

  const Fixtures& f = fixtures();
  std::vector<std::string> paths(60, f.dir / "ok.wav");
  ASSERT_TRUE(s.start(paths, 0, 7).ok);  // 0 means batches of 50
  auto batches = s.shell.wait_done(7, 2);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].body["progress"], 50);
}

TEST(StreamingValidation, CancellingOneChannelLeavesTheOtherRunAlone) {
  const Fixtures& f = fixtures();
  std::vector<std::string> paths(150, f.dir / "ok.wav");
  StreamingContext s;
  s.shell.hold(10);  // the first page is slow to take its first message
  ASSERT_TRUE(s.start(paths, 50, 10).ok);
  // Waiting for the first message fixes the point at which the run is cancelled: one batch of 50
  // reported. Channel 11 then runs to its end while channel 10 is held.
  s.shell.wait_count(10, 1);
  ASSERT_TRUE(s.start(paths, 50, 11).ok);
  auto other = s.shell.wait_done(11, 3);
  ASSERT_EQ(other.size(), 3u);

  auto cancel = testing::invoke(s.ctx, "cancel_validation_task", R"({"onProgress":"__CHANNEL__:10"})");
  EXPECT_EQ(cancel.text, "null");
  // Released after the cancel; the other way round the run could go on to its next batch first.
  s.shell.release(10);
  auto first = s.shell.wait_done(10, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].body["done"], true);
  // The closing message repeats the progress reached, 50 of 150, and carries no files of its own.
  EXPECT_EQ(first[1].body["progress"], 50);
  EXPECT_EQ(first[1].body["validFiles"].size(), 0u);
  EXPECT_EQ(first[1].index, 1u);
}

TEST(StreamingValidation, ANewRequestOnTheSameChannelOrAPlainCancelEndsTheOldRunOnce) {
  const Fixtures& f = fixtures();
  std::vector<std::string> paths(150, f.dir / "ok.wav");
  StreamingContext s;
  s.shell.hold(20);
  ASSERT_TRUE(s.start(paths, 50, 20).ok);
  s.shell.wait_count(20, 1);
  // Without onProgress the cancel isn't tied to one channel, so it reaches the run on channel 20
  // as well.
  ASSERT_TRUE(testing::invoke(s.ctx, "cancel_validation_task", "{}").ok);  // every run of the page
  s.shell.release(20);
  auto ended = s.shell.wait_done(20, 2);
  size_t done_count = 0;
  // Of the two messages, the first batch and the closing one, exactly one may say done, or the
  // page would finish the run twice.
  for (const auto& m : ended) done_count += m.body["done"] == true ? 1 : 0;
  EXPECT_EQ(done_count, 1u);
  EXPECT_EQ(ended.size(), 2u);
}

// This command reduces the outcome to true or false, so a damaged file is a normal "false" answer
// without a code.
TEST(ValidateAudioFile, AnswersWhetherTheFileIsValid) {
  const Fixtures& f = fixtures();
  commands::AppContext ctx(1, 1);
  EXPECT_EQ(
      testing::invoke(ctx, "validate_audio_file", R"({"path":)" + support::json_string(f.dir / "ok.wav") + "}").text,
      "true");
  EXPECT_EQ(
      testing::invoke(ctx, "validate_audio_file", R"({"path":)" + support::json_string(f.dir / "cut.wav") + "}").text,
      "false");
}

}  // namespace
}  // namespace tarn2
