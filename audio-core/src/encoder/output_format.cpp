/*
 * Maps a file extension to an output container by lower-casing it through ICU and comparing it
 * with fixed names, so "WAV" and "wav" agree and an unknown one gives no format.
 */
#include "encoder/output_format.h"

#include <unicode/unistr.h>

#include <string>

namespace audio_core::encoder {

std::optional<OutputFormat> output_format_from_extension(std::string_view extension) {
  std::string lower;
  // The length is passed explicitly because a string_view need not end in a null.
  icu::UnicodeString::fromUTF8(icu::StringPiece(extension.data(), static_cast<int32_t>(extension.size())))
      .toLower()
      .toUTF8String(lower);
  if (lower == "wav") return OutputFormat::Wav;
  if (lower == "aif" || lower == "aiff") return OutputFormat::Aiff;
  if (lower == "flac") return OutputFormat::Flac;
  if (lower == "mp3") return OutputFormat::Mp3;
  if (lower == "aac") return OutputFormat::Aac;
  if (lower == "ogg") return OutputFormat::Ogg;
  if (lower == "m4a") return OutputFormat::M4a;
  return std::nullopt;
}

}  // namespace audio_core::encoder
