#pragma once
// Errors of reading audio files. Their display texts are shown to users and
// become the "detail" of command errors.
#include <string>

#include "support/io_error.h"

namespace audio_core::parser {

// The in-memory header parser and the whole-file sample decoder.
struct AudioParseError {
  enum class Kind { FileTooSmall, InvalidHeader, MissingChunk, UnsupportedFormat, Corrupted };
  Kind kind = Kind::InvalidHeader;
  std::string text;

  static AudioParseError file_too_small() { return {Kind::FileTooSmall, {}}; }
  static AudioParseError invalid_header(std::string t) { return {Kind::InvalidHeader, std::move(t)}; }
  static AudioParseError missing_chunk(std::string t) { return {Kind::MissingChunk, std::move(t)}; }
  static AudioParseError unsupported_format(std::string t) { return {Kind::UnsupportedFormat, std::move(t)}; }
  static AudioParseError corrupted(std::string t) { return {Kind::Corrupted, std::move(t)}; }
  std::string to_string() const;
};

// The header parser that reads a file path.
struct HeaderError {
  enum class Kind { Io, InvalidHeader, MissingChunk, UnsupportedFormat };
  Kind kind = Kind::InvalidHeader;
  std::string text;
  support::IoError io;

  static HeaderError io_error(support::IoError e) { return {Kind::Io, {}, std::move(e)}; }
  static HeaderError invalid_header(std::string t) { return {Kind::InvalidHeader, std::move(t), {}}; }
  static HeaderError missing_chunk(std::string t) { return {Kind::MissingChunk, std::move(t), {}}; }
  static HeaderError unsupported_format(std::string t) { return {Kind::UnsupportedFormat, std::move(t), {}}; }
  std::string to_string() const;
};

}  // namespace audio_core::parser
