// parse_audio_header through the dispatcher: the reply JSON, the error payloads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/dispatcher.h"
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
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string canonical_wav() {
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
                         R"("modifiedAt":)" + std::to_string(st.st_mtim.tv_sec) +
                             R"(,"bitRate":1411,"littleEndian":true})");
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

  answer = testing::invoke(context(), "parse_audio_header", R"({"path":"/tmp/a\u0000b"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("rustError.audio.headerParse"), std::string::npos) << answer.text;

  answer = testing::invoke(context(), "parse_audio_header", R"({"path":7})");
  EXPECT_EQ(answer.text, "invalid args `path` for command `parse_audio_header`: invalid type: integer `7`, "
                         "expected a string");
}

}  // namespace
}  // namespace tarn2
