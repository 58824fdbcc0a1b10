#pragma once
// Errors of opening or reading compressed files (MP3, AAC, M4A, Ogg, FLAC).
#include <string>

#include "support/io_error.h"

namespace audio_core::decoder {

struct CompressedReaderError {
  enum class Kind { Io, UnsupportedFormat };
  Kind kind = Kind::UnsupportedFormat;
  std::string text;
  support::IoError io;

  static CompressedReaderError io_error(support::IoError e) { return {Kind::Io, {}, std::move(e)}; }
  static CompressedReaderError unsupported_format(std::string t) { return {Kind::UnsupportedFormat, std::move(t), {}}; }
  std::string to_string() const {
    if (kind == Kind::Io) return "I/Oエラー: " + io.to_string();
    return "非対応フォーマット: " + text;
  }
};

}  // namespace audio_core::decoder
