/*
 * Turns metadata records into JSON text and back by handing them to the shared codec in support,
 * which works from the tables in metadata.h, so a new field is added there and not here.
 */
#include "parser/metadata.h"

namespace audio_core::parser {

void serialize_audio_metadata(const AudioMetadata& metadata, std::string& out) {
  out += support::write_compact(metadata);
}

std::optional<AudioMetadata> audio_metadata_from_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto read = support::read_from_text<AudioMetadata>(*text);
  if (!read) return std::nullopt;
  // The move hands over chunk bodies and lists without copying them.
  return std::move(*read);
}

AudioMetadata clone_audio_metadata(const AudioMetadata& metadata) { return metadata; }

void serialize_metadata_field(support::JsonOut& out, const std::optional<AudioMetadata>& metadata) {
  out.key("metadata");
  support::Codec<std::optional<AudioMetadata>>::write(out, metadata);
}

void serialize_metadata_summary(support::JsonOut& out, const std::optional<MetadataSummary>& summary) {
  out.key("metadata");
  support::Codec<std::optional<MetadataSummary>>::write(out, summary);
}

}  // namespace audio_core::parser
