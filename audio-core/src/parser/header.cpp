#include "parser/header.h"

#include <algorithm>

namespace audio_core::parser {

AudioFileKind file_kind_from_extension(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (lower == "aif" || lower == "aiff" || lower == "aifc") return AudioFileKind::Aiff;
  if (lower == "flac") return AudioFileKind::Flac;
  if (lower == "mp3") return AudioFileKind::Mp3;
  if (lower == "aac" || lower == "m4a") return AudioFileKind::Aac;
  if (lower == "ogg") return AudioFileKind::Ogg;
  return AudioFileKind::Wav;
}

std::string_view file_kind_text(AudioFileKind kind) {
  switch (kind) {
    case AudioFileKind::Wav: return "wav";
    case AudioFileKind::Aiff: return "aiff";
    case AudioFileKind::Flac: return "flac";
    case AudioFileKind::Mp3: return "mp3";
    case AudioFileKind::Aac: return "aac";
    case AudioFileKind::Ogg: return "ogg";
  }
  return "wav";
}

std::string header_to_json(const AudioHeader& header) { return support::write_compact(header); }

}  // namespace audio_core::parser
