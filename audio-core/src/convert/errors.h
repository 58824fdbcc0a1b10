/*
 * Describes failures as plain values on two levels: ConvertError holds an EncodeError or a
 * ResampleError whole, so the inner kind stays readable. In each type kind decides which other
 * field has meaning. The static makers fill that field and leave the rest empty, and to_string
 * reads the same one, putting a prefix in front at each level.
 */
#pragma once
// Errors of resampling, encoding and the conversion pipeline. A conversion error
// nests the text of the error it wraps.
#include <string>

#include "support/io_error.h"

namespace audio_core::convert {

struct ResampleError {
  enum class Kind { InvalidParameter, ResampleFailed };
  Kind kind = Kind::ResampleFailed;
  std::string text;

  static ResampleError invalid_parameter(std::string t) { return {Kind::InvalidParameter, std::move(t)}; }
  static ResampleError resample_failed(std::string t) { return {Kind::ResampleFailed, std::move(t)}; }
  std::string to_string() const {
    // Every kind but InvalidParameter gets the second prefix, so a new enumerator needs its own
    // branch here.
    return (kind == Kind::InvalidParameter ? "無効なパラメータ: " : "リサンプリングエラー: ") + text;
  }
};

struct EncodeError {
  enum class Kind { Io, InvalidParameter, UnsupportedFormat, BufferOverflow };
  Kind kind = Kind::InvalidParameter;
  std::string text;
  support::IoError io;

  // The makers fill the members by position, so reordering or inserting a field changes what each
  // brace sets.
  static EncodeError io_error(support::IoError e) { return {Kind::Io, {}, std::move(e)}; }
  static EncodeError invalid_parameter(std::string t) { return {Kind::InvalidParameter, std::move(t), {}}; }
  static EncodeError unsupported_format(std::string t) { return {Kind::UnsupportedFormat, std::move(t), {}}; }
  static EncodeError buffer_overflow() { return {Kind::BufferOverflow, {}, {}}; }
  std::string to_string() const {
    switch (kind) {
      case Kind::Io: return "I/Oエラー: " + io.to_string();
      case Kind::InvalidParameter: return "無効なパラメータ: " + text;
      case Kind::UnsupportedFormat: return "未対応フォーマット: " + text;
      case Kind::BufferOverflow: return "バッファオーバーフロー";
    }
    return text;
  }
};

struct ConvertError {
  enum class Kind { Encode, InvalidParameter, UnsupportedFormat, Resample };
  Kind kind = Kind::InvalidParameter;
  std::string text;
  // When kind is not Encode this still holds a default EncodeError, which reads as
  // InvalidParameter with empty text; test the outer kind first. The same goes for resample, whose
  // default is ResampleFailed.
  EncodeError encode;
  ResampleError resample;

  static ConvertError from_encode(EncodeError e) { return {Kind::Encode, {}, std::move(e), {}}; }
  static ConvertError invalid_parameter(std::string t) { return {Kind::InvalidParameter, std::move(t), {}, {}}; }
  static ConvertError unsupported_format(std::string t) { return {Kind::UnsupportedFormat, std::move(t), {}, {}}; }
  static ConvertError from_resample(ResampleError e) { return {Kind::Resample, {}, {}, std::move(e)}; }
  std::string to_string() const {
    switch (kind) {
      // The prefixes add up: a wrapped I/O failure reads "エンコードエラー: I/Oエラー: " followed by the text
      // of the IoError.
      case Kind::Encode: return "エンコードエラー: " + encode.to_string();
      case Kind::InvalidParameter: return "無効なパラメータ: " + text;
      case Kind::UnsupportedFormat: return "サポートされていないフォーマット: " + text;
      case Kind::Resample: return "リサンプリングエラー: " + resample.to_string();
    }
    // Reached only if kind holds a value outside the enumerators, as each case above returns.
    return text;
  }
};

}  // namespace audio_core::convert
