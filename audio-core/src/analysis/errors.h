/*
 * Carries a failure as one value whose kind tells which payload counts, the plain text or the
 * sample reader's own error; the factories fill that one and leave the other at its default, and
 * to_string puts the matching Japanese prefix before it.
 */
#pragma once
// The error of the streaming analysis of one file.
#include <string>

#include "decoder/errors.h"

namespace audio_core::analysis {

struct StreamingAnalysisError {
  enum class Kind { HeaderParse, SampleRead, Analysis };
  Kind kind = Kind::Analysis;
  std::string text;
  decoder::SampleReaderError read;

  static StreamingAnalysisError header_parse(std::string t) { return {Kind::HeaderParse, std::move(t), {}}; }
  static StreamingAnalysisError sample_read(decoder::SampleReaderError e) {
    return {Kind::SampleRead, {}, std::move(e)};
  }
  static StreamingAnalysisError analysis(std::string t) { return {Kind::Analysis, std::move(t), {}}; }
  std::string to_string() const {
    switch (kind) {
      case Kind::HeaderParse: return "ヘッダー解析エラー: " + text;
      case Kind::SampleRead: return "サンプル読み込みエラー: " + read.to_string();
      case Kind::Analysis: return "解析エラー: " + text;
    }
    // Reached only by a value outside the enum.
    return text;
  }
};

}  // namespace audio_core::analysis
