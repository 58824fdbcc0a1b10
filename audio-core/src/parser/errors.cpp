/*
 * Builds the display text of both error types: a fixed phrase for the kind, followed by the detail
 * the error carries.
 */
#include "parser/errors.h"

namespace audio_core::parser {

std::string AudioParseError::to_string() const {
  switch (kind) {
    case Kind::FileTooSmall: return "ファイルが小さすぎます";
    case Kind::InvalidHeader: return "無効なヘッダー: " + text;
    case Kind::MissingChunk: return "必須チャンク欠落: " + text;
    case Kind::UnsupportedFormat: return "未対応フォーマット: " + text;
    case Kind::Corrupted: return "ファイル破損: " + text;
  }
  // Reached only with a value outside the enum; a new kind without a case would show its bare
  // text.
  return text;
}

std::string HeaderError::to_string() const {
  switch (kind) {
    case Kind::Io: return "I/Oエラー: " + io.to_string();
    case Kind::InvalidHeader: return "無効なヘッダー: " + text;
    case Kind::MissingChunk: return "必要なチャンクがありません: " + text;
    case Kind::UnsupportedFormat: return "未対応フォーマット: " + text;
  }
  return text;
}

}  // namespace audio_core::parser
