#pragma once
// The error of the streaming sample readers (the PCM reader, the compressed
// reader and the analysis sources built on them).
#include <string>

#include "support/io_error.h"

namespace audio_core::decoder {

struct SampleReaderError {
  enum class Kind { Io, UnsupportedFormat };
  Kind kind = Kind::UnsupportedFormat;
  std::string text;
  support::IoError io;

  static SampleReaderError io_error(support::IoError e) { return {Kind::Io, {}, std::move(e)}; }
  static SampleReaderError unsupported_format(std::string t) { return {Kind::UnsupportedFormat, std::move(t), {}}; }
  std::string to_string() const {
    if (kind == Kind::Io) return "I/Oエラー: " + io.to_string();
    return "非対応フォーマット: " + text;
  }
};

// The compressed reader's own name for it.
using CompressedReaderError = SampleReaderError;

}  // namespace audio_core::decoder
