// The error payload: exact bytes of the compact form and the nested detail texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "analysis/errors.h"
#include "app/error_keys.h"
#include "app/error_payload.h"
#include "app/runtime.h"
#include "convert/errors.h"
#include "decoder/errors.h"
#include "parser/errors.h"
#include "support/io_error.h"

namespace tarn2::commands {
namespace {

using audio_core::convert::ConvertError;
using audio_core::convert::EncodeError;
using audio_core::convert::ResampleError;

TEST(ErrorPayload, CodeOnlyHasNoDetailMember) {
  EXPECT_EQ(app_error(keys::kFileDirNotFound), R"j({"code":"rustError.file.dirNotFound"})j");
}

TEST(ErrorPayload, DetailIsEscapedOnce) {
  EXPECT_EQ(app_error(keys::kFileRead, "a\"b\\c\nd\x01/日本"),
            "{\"code\":\"rustError.file.read\",\"detail\":\"a\\\"b\\\\c\\nd\\u0001/日本\"}");
  // An empty detail is still written as a member, so it stays distinct from the call without a
  // detail, which leaves the member out.
  EXPECT_EQ(app_error(keys::kFileRead, ""), R"j({"code":"rustError.file.read","detail":""})j");
  // A path with invalid UTF-8 is replaced, never a crash or raw bytes.
  EXPECT_EQ(app_error(keys::kFileRead, "/tmp/\xff.wav"),
            "{\"code\":\"rustError.file.read\",\"detail\":\"/tmp/\xEF\xBF\xBD.wav\"}");
}

TEST(ErrorPayload, NestedAndSystemTexts) {
  const auto io = support::IoError::from_errno(ENOENT);
  EXPECT_EQ(app_error(keys::kFileOpen, io),
            R"j({"code":"rustError.file.open","detail":"No such file or directory (os error 2)"})j");
  // Each wrapping layer puts its own prefix before the inner text: first the encode error, then
  // the I/O error, then the system message with its errno.
  EXPECT_EQ(
      app_error(keys::kExportConvert, ConvertError::from_encode(EncodeError::io_error(io))),
      R"j({"code":"rustError.export.convert","detail":"エンコードエラー: I/Oエラー: No such file or directory (os error 2)"})j");
  // The prefix appears twice because the outer and the inner error both contribute the same words.
  EXPECT_EQ(app_error(keys::kExportConvert, ConvertError::from_resample(ResampleError::resample_failed("x"))),
            R"j({"code":"rustError.export.convert","detail":"リサンプリングエラー: リサンプリングエラー: x"})j");
  EXPECT_EQ(app_error(keys::kAudioStreaming, audio_core::analysis::StreamingAnalysisError::sample_read(
                                                 audio_core::decoder::SampleReaderError::unsupported_format("opus"))),
            R"j({"code":"rustError.audio.streaming","detail":"サンプル読み込みエラー: 非対応フォーマット: opus"})j");
  EXPECT_EQ(app_error(keys::kAudioHeaderParse, audio_core::parser::HeaderError::missing_chunk("data")),
            R"j({"code":"rustError.audio.headerParse","detail":"必要なチャンクがありません: data"})j");
  EXPECT_EQ(app_error(keys::kAudioDecode, audio_core::parser::AudioParseError::file_too_small()),
            R"j({"code":"rustError.audio.decode","detail":"ファイルが小さすぎます"})j");
  EXPECT_EQ(time_convert_error(),
            R"j({"code":"rustError.file.timeConvert","detail":"second time provided was later than self"})j");
  // A panic message with a quotation mark is escaped in the task text and again in the payload.
  const JoinError join{7, JoinError::Kind::PanickedWithMessage, "say \"hi\""};
  // Traced through both passes: the quote before hi is first written as \" in the task text, then
  // the payload escapes that backslash and that quote separately, which gives \\\".
  EXPECT_EQ(app_error(keys::kThread, join),
            R"j({"code":"rustError.thread","detail":"task 7 panicked with message \"say \\\"hi\\\"\""})j");
  EXPECT_EQ(app_error(keys::kThread, JoinError{3, JoinError::Kind::Cancelled, {}}),
            R"j({"code":"rustError.thread","detail":"task 3 was cancelled"})j");
}

TEST(ErrorPayload, KeysHaveTheirFixedShape) {
  // The set drops duplicates, so a key repeated within a list or present in both would bring the
  // count below 81.
  std::set<std::string_view> all(keys::kPageKeys.begin(), keys::kPageKeys.end());
  all.insert(keys::kLogOnlyKeys.begin(), keys::kLogOnlyKeys.end());
  EXPECT_EQ(all.size(), 81u);
  for (auto key : all) {
    ASSERT_EQ(key.rfind("rustError.", 0), 0u) << key;
    // Two dots mean a group and a name, as in rustError.file.read; the two exceptions have no
    // group, as in rustError.thread.
    const auto dots = std::count(key.begin(), key.end(), '.');
    if (key == keys::kThread || key == keys::kPanic) {
      EXPECT_EQ(dots, 1) << key;
    } else {
      EXPECT_EQ(dots, 2) << key;
    }
  }
}

}  // namespace
}  // namespace tarn2::commands
