// parse_audio_header through the dispatcher: the reply JSON, the error payloads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <httplib.h>

#include <thread>

#include "commands/dispatcher.h"
#include "shell/bridge/bridge_server.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

commands::AppContext& context() {
  static commands::AppContext ctx(2, 2);
  return ctx;
}

std::string temp_file(const std::string& name, const std::string& bytes) {
  auto dir = std::filesystem::temp_directory_path() / ("header-command-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  // The unnamed stream is closed at the end of the statement, so the file is complete when the
  // command opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string canonical_wav() {
  // One second of silence: 44100 frames of 4 bytes make 176400, both the byte rate and the data
  // size. With 44 bytes of headers before it the file has 176444.
  std::string fmt = le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16);
  std::string data(176400, '\0');
  std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(176400) + data;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string json_string(const std::string& s) { return support::json_string(s); }

TEST(ParseAudioHeaderCommand, AnswersTheHeaderJson) {
  const auto path = temp_file("canonical.wav", canonical_wav());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const auto answer = testing::invoke(context(), "parse_audio_header", R"({"path":)" + json_string(path) + "}");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"fileType":"wav","sampleRate":44100,"bitDepth":16,"channels":2,"duration":1.0,)"
                         R"("encoding":"pcm","totalSamples":44100,"dataOffset":44,"loopStartSample":null,)"
                         R"("loopEndSample":null,"channelMask":null,"metadata":null,"fileSize":176444,)"
                         R"("modifiedAt":)" +
                             std::to_string(st.st_mtim.tv_sec) + R"(,"bitRate":1411,"littleEndian":true})");
  const auto again = testing::invoke(context(), "parse_audio_header", R"({"path":)" + json_string(path) + "}");
  EXPECT_EQ(again.text, answer.text);
}

TEST(ParseAudioHeaderCommand, FailuresAreHeaderParseErrors) {
  auto answer = testing::invoke(context(), "parse_audio_header", R"({"path":"/nonexistent/x.wav"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            R"x({"code":"rustError.audio.headerParse","detail":"I/Oエラー: No such file or directory (os error 2)"})x");

  const auto text_file = temp_file("notes.txt", "hello, this is not audio");
  answer = testing::invoke(context(), "parse_audio_header", R"({"path":)" + json_string(text_file) + "}");
  EXPECT_EQ(answer.text,
            R"({"code":"rustError.audio.headerParse","detail":"無効なヘッダー: 未対応のファイルフォーマットです"})");

  // In the raw string the escape stays as written, so it is the JSON reader that turns it into a
  // NUL inside the path. Only the error code is checked, not the detail.
  answer = testing::invoke(context(), "parse_audio_header", R"({"path":"/tmp/a\u0000b"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("rustError.audio.headerParse"), std::string::npos) << answer.text;

  // A value of the wrong type is answered with a plain sentence, not the JSON error payload of the
  // failures above.
  answer = testing::invoke(context(), "parse_audio_header", R"({"path":7})");
  EXPECT_EQ(answer.text,
            "invalid args `path` for command `parse_audio_header`: invalid type: integer `7`, "
            "expected a string");
}

std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }

// The size field counts the body without its pad byte: "x" is written with size 1 but takes two
// bytes, so the next chunk starts at an even offset.
std::string riff(const std::string& id, const std::string& body) {
  return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string aiff(const std::string& id, const std::string& body) {
  return id + be32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string wav_file(const std::string& chunks) {
  return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}
std::string form(const std::string& type, const std::string& chunks) {
  return "FORM" + be32(static_cast<uint32_t>(chunks.size() + 4)) + type + chunks;
}
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) + le16(channels * bits / 8) +
         le16(bits);
}
// COMM with a 48000 Hz rate.
std::string comm(uint16_t channels, uint16_t bits, const std::string& compression) {
  // The rate as an 80-bit float: exponent 16398 less the bias 16383 is 15, so the mantissa's
  // leading bit is worth 2^15 and its top 16 bits, 0xBB80, read as 48000.
  std::string rate = be16(16398) + be32(0xBB800000) + be32(0);
  // The frame count is left at 0, so the expected totals below have to come from the size of the
  // sound data. A compression type is followed by an empty name, a length byte and a pad, making
  // the chunk 24 bytes instead of 18.
  return be16(channels) + be32(0) + be16(bits) + rate + compression + (compression.empty() ? "" : std::string(2, '\0'));
}

// Runs each case through a real server on a local port, so the reply text is checked as it arrives
// over HTTP, with its ok or err wrapper.
class HeaderOverBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<shell::bridge::BridgeServer>(ctx_, "token");
    ctx_.set_shell(server_.get());
    // Port 0 lets the system pick a free port. Binding before the thread starts means the port is
    // known when the client is made.
    port_ = server_->bind(0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(10, 0);
  }
  void TearDown() override {
    // The order matters: stop() lets listen() return, join() waits for that, and only then is the
    // context's pointer to the server cleared.
    server_->stop();
    thread_.join();
    ctx_.set_shell(nullptr);
  }

  // The reply body for a file holding `bytes`, with the file's time set to 1700000000.
  std::string header_of(const std::string& name, const std::string& bytes) {
    const auto path = temp_file(name, bytes);
    // The first entry, the access time, is left alone; the second fixes the modification time so
    // that modifiedAt can be part of an exact expected reply.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    auto r = client_->Post("/invoke/parse_audio_header", {{"X-Tarn-Token", "token"}},
                           R"({"path":)" + json_string(path) + "}", "application/json");
    return r ? r->body : "no answer";
  }

  // Declared first so that it is destroyed last, after the server built on it.
  commands::AppContext ctx_{2, 2};
  std::unique_ptr<shell::bridge::BridgeServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(HeaderOverBridge, AnswersTheExactHeaderForEachLayout) {
  const std::string stereo16 = fmt(1, 2, 44100, 16);
  // 22 counts the extension bytes after it: valid bits 2, mask 4, format 2 and tail 14. The tail
  // needs its explicit length because it holds zero bytes.
  const std::string ext_float = fmt(0xFFFE, 2, 48000, 32) + le16(22) + le16(32) + le32(3) + le16(3) +
                                std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  // One loop, from 100 to 900, far past the two frames of data: the expected reply repeats the
  // numbers without clamping them.
  const std::string smpl = std::string(28, '\0') + le32(1) + le32(0) + le32(0) + le32(1) + le32(100) + le32(900) +
                           le32(0) + le32(0);
  // The title's quote checks JSON escaping, and its closing NUL must not reach the reply. Bodies
  // of 7 and 3 bytes also need padding.
  const std::string info = riff("LIST", "INFO" + riff("INAM", std::string("Tit\"le\0", 7)) + riff("ISFT", "sox"));
  const std::string mark = be16(2) + be16(1) + be32(10) + std::string(2, '\0') + be16(2) + be32(20) +
                           std::string(2, '\0');
  // The loop names markers 1 and 2, not positions; the markers above put them at 10 and 20.
  const std::string inst = std::string(8, '\0') + be16(1) + be16(1) + be16(2) + std::string(6, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;
  };
  // The offsets can be checked by adding up chunks. In loop.aiff, 12 + COMM 26 + MARK 26 + INST 28
  // + NAME 12 + two ANNO of 12 + 16 bytes of SSND headers is 144, and only the first ANNO becomes
  // the comment. data-first.wav puts the data before the format with an odd-sized chunk between
  // them, and sowt.aifc has big-endian headers but little-endian samples.
  const Case cases[] = {
      {"canonical.wav", wav_file(riff("fmt ", stereo16) + riff("data", std::string(40, '\0'))),
       R"({"ok":{"fileType":"wav","sampleRate":44100,"bitDepth":16,"channels":2,"duration":0.00022675736961451248,)"
       R"("encoding":"pcm","totalSamples":10,"dataOffset":44,"loopStartSample":null,"loopEndSample":null,)"
       R"("channelMask":null,"metadata":null,"fileSize":84,"modifiedAt":1700000000,"bitRate":1411,"littleEndian":true}})"},
      {"data-first.wav", wav_file(riff("data", std::string(8, '\0')) + riff("odd ", "x") + riff("fmt ", stereo16)),
       R"({"ok":{"fileType":"wav","sampleRate":44100,"bitDepth":16,"channels":2,"duration":0.000045351473922902495,)"
       R"("encoding":"pcm","totalSamples":2,"dataOffset":20,"loopStartSample":null,"loopEndSample":null,)"
       R"("channelMask":null,"metadata":null,"fileSize":62,"modifiedAt":1700000000,"bitRate":1411,"littleEndian":true}})"},
      {"float.wav", wav_file(riff("fmt ", ext_float) + riff("smpl", smpl) + riff("data", std::string(16, '\0')) + info),
       R"({"ok":{"fileType":"wav","sampleRate":48000,"bitDepth":32,"channels":2,"duration":0.000041666666666666665,)"
       R"("encoding":"float","totalSamples":2,"dataOffset":136,"loopStartSample":100,"loopEndSample":900,)"
       R"("channelMask":3,"metadata":{"title":"Tit\"le","software":"sox"},"fileSize":192,"modifiedAt":1700000000,)"
       R"("bitRate":3072,"littleEndian":true}})"},
      {"sowt.aifc", form("AIFC", aiff("COMM", comm(1, 16, "sowt")) + aiff("SSND", std::string(8 + 6, '\0'))),
       R"({"ok":{"fileType":"aifc","sampleRate":48000,"bitDepth":16,"channels":1,"duration":0.0000625,)"
       R"("encoding":"pcm","totalSamples":3,"dataOffset":60,"loopStartSample":null,"loopEndSample":null,)"
       R"("channelMask":null,"metadata":null,"fileSize":66,"modifiedAt":1700000000,"bitRate":768,"littleEndian":true}})"},
      {"loop.aiff",
       form("AIFF", aiff("COMM", comm(2, 24, "")) + aiff("MARK", mark) + aiff("INST", inst) + aiff("NAME", "Name") +
                        aiff("ANNO", "one") + aiff("ANNO", "two") + aiff("SSND", std::string(8 + 12, '\0'))),
       R"({"ok":{"fileType":"aiff","sampleRate":48000,"bitDepth":24,"channels":2,"duration":0.000041666666666666665,)"
       R"("encoding":"pcm","totalSamples":2,"dataOffset":144,"loopStartSample":10,"loopEndSample":20,)"
       R"("channelMask":null,"metadata":{"title":"Name","comment":"one"},"fileSize":156,"modifiedAt":1700000000,)"
       R"("bitRate":2304,"littleEndian":false}})"},
      {"ulaw.aifc", form("AIFC", aiff("COMM", comm(1, 16, "ulaw")) + aiff("SSND", std::string(10, '\0'))),
       R"({"err":"{\"code\":\"rustError.audio.headerParse\",\"detail\":\"未対応フォーマット: AIFC圧縮タイプ 'ulaw' は未対応です\"}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(header_of(c.name, c.bytes), c.reply) << c.name;
}

}  // namespace
}  // namespace tarn2
