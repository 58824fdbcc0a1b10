#pragma once
// The kinds every reader and writer shares: the container a file was read as,
// the coarse file kind that picks a sample reader, and the sample encoding.
// They sit below the parser and the decoder so neither has to include the other
// to name them; their text forms live here and in the JSON codecs only.
#include <optional>
#include <string_view>

namespace audio_core {

// The container as the header names it.
enum class AudioFileType { Wav, Aiff, Aifc, Flac, Mp3, Aac, M4a, Ogg };

// "wav", "aiff", "aifc", "flac", "mp3", "aac", "m4a", "ogg".
std::string_view file_type_text(AudioFileType type);
// The exact text form back; anything else is no type.
std::optional<AudioFileType> file_type_from_text(std::string_view text);

// The coarse kind that chooses between the PCM and the compressed reader.
enum class AudioFileKind { Wav = 0, Aiff = 1, Flac = 2, Mp3 = 3, Aac = 4, Ogg = 5 };

// Lower-cases the word and picks the kind; every unknown word is Wav.
AudioFileKind file_kind_from_extension(std::string_view word);
// "wav", "aiff", "flac", "mp3", "aac", "ogg".
std::string_view file_kind_text(AudioFileKind kind);
// AIFF-C is read as AIFF and M4A as AAC.
AudioFileKind file_kind_of(AudioFileType type);
inline bool is_compressed(AudioFileType type) {
  return type != AudioFileType::Wav && type != AudioFileType::Aiff && type != AudioFileType::Aifc;
}

enum class AudioEncoding { Pcm = 0, Float = 1, Flac = 2, Mp3 = 3, Aac = 4, Vorbis = 5, Opus = 6 };

// "pcm", "float", "flac", "mp3", "aac", "vorbis", "opus".
std::string_view encoding_text(AudioEncoding encoding);
// "Pcm", "Float", ... as error texts print them.
std::string_view encoding_name(AudioEncoding encoding);
// A header's or the cache's encoding text: lower-cased and compared with the
// text forms, "ieee_float" read as Float; anything else is Pcm.
AudioEncoding encoding_from_text(std::string_view text);

}  // namespace audio_core
