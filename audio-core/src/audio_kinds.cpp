/*
 * Translates the container, kind and encoding enums to fixed texts and back. Each switch covers
 * its whole enum, and the return after it serves only values outside the enumerators. The parsers
 * differ in strictness: file_type_from_text matches exactly and can fail, while the other two
 * ignore ASCII case and fall back to a default. Returned views point at string literals, so they
 * stay valid for the life of the program.
 */
#include "audio_kinds.h"

#include <string>

namespace audio_core {
namespace {

// Touches only A to Z, whatever the locale; the bytes of non-ASCII UTF-8 characters pass
// unchanged.
std::string ascii_lower(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

}  // namespace

std::string_view file_type_text(AudioFileType type) {
  switch (type) {
    case AudioFileType::Wav: return "wav";
    case AudioFileType::Aiff: return "aiff";
    case AudioFileType::Aifc: return "aifc";
    case AudioFileType::Flac: return "flac";
    case AudioFileType::Mp3: return "mp3";
    case AudioFileType::Aac: return "aac";
    case AudioFileType::M4a: return "m4a";
    case AudioFileType::Ogg: return "ogg";
  }
  return "wav";
}

std::optional<AudioFileType> file_type_from_text(std::string_view text) {
  // Searching through file_type_text keeps both directions in agreement. A new container must also
  // join this list, or its text is not recognised.
  for (const AudioFileType t : {AudioFileType::Wav, AudioFileType::Aiff, AudioFileType::Aifc, AudioFileType::Flac,
                                AudioFileType::Mp3, AudioFileType::Aac, AudioFileType::M4a, AudioFileType::Ogg}) {
    if (file_type_text(t) == text) return t;
  }
  return std::nullopt;
}

// Expects the extension without its dot: ".flac" matches nothing and becomes Wav.
AudioFileKind file_kind_from_extension(std::string_view word) {
  const std::string lower = ascii_lower(word);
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

// Goes through the text form, so the extension table alone decides the grouping: Aifc becomes
// "aifc" and then Aiff.
AudioFileKind file_kind_of(AudioFileType type) { return file_kind_from_extension(file_type_text(type)); }

std::string_view encoding_text(AudioEncoding e) {
  switch (e) {
    case AudioEncoding::Pcm: return "pcm";
    case AudioEncoding::Float: return "float";
    case AudioEncoding::Flac: return "flac";
    case AudioEncoding::Mp3: return "mp3";
    case AudioEncoding::Aac: return "aac";
    case AudioEncoding::Vorbis: return "vorbis";
    case AudioEncoding::Opus: return "opus";
  }
  return "pcm";
}

// Differs from encoding_text only in the capital letter; encoding_from_text reads either form,
// since it lowers the case first.
std::string_view encoding_name(AudioEncoding e) {
  switch (e) {
    case AudioEncoding::Pcm: return "Pcm";
    case AudioEncoding::Float: return "Float";
    case AudioEncoding::Flac: return "Flac";
    case AudioEncoding::Mp3: return "Mp3";
    case AudioEncoding::Aac: return "Aac";
    case AudioEncoding::Vorbis: return "Vorbis";
    case AudioEncoding::Opus: return "Opus";
  }
  return "Pcm";
}

AudioEncoding encoding_from_text(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "float" || lower == "ieee_float") return AudioEncoding::Float;
  if (lower == "flac") return AudioEncoding::Flac;
  if (lower == "mp3") return AudioEncoding::Mp3;
  if (lower == "aac") return AudioEncoding::Aac;
  if (lower == "vorbis") return AudioEncoding::Vorbis;
  if (lower == "opus") return AudioEncoding::Opus;
  // "pcm" has no test of its own and ends here with the unknown words, so a caller cannot tell
  // them apart.
  return AudioEncoding::Pcm;
}

}  // namespace audio_core
