/*
 * Pairs the format names of a request with the encoder's containers; lookup reads a name by
 * searching output_format_of for the match, so that switch is the one place where the two enums
 * are tied together.
 */
#include "export/export_request.h"

namespace tarn2::exporting {

using audio_core::encoder::OutputFormat;

std::optional<OutputFormat> output_format_of(ExportFormat format) {
  switch (format) {
    case ExportFormat::Original: return std::nullopt;
    case ExportFormat::Wav: return OutputFormat::Wav;
    case ExportFormat::Aiff: return OutputFormat::Aiff;
    case ExportFormat::Flac: return OutputFormat::Flac;
    case ExportFormat::Mp3: return OutputFormat::Mp3;
    case ExportFormat::Aac: return OutputFormat::Aac;
    case ExportFormat::Ogg: return OutputFormat::Ogg;
    case ExportFormat::M4a: return OutputFormat::M4a;
  }
  return std::nullopt;
}

}  // namespace tarn2::exporting

namespace support {

bool Codec<tarn2::exporting::ExportFormat>::lookup(std::string_view text, tarn2::exporting::ExportFormat& out) {
  using tarn2::exporting::ExportFormat;
  if (text == "original") {
    out = ExportFormat::Original;
    return true;
  }
  // The extension's own rule, so that a request and a file name agree on what names a format.
  const auto format = audio_core::encoder::output_format_from_extension(text);
  if (!format) return false;
  // Inverts output_format_of by trying each candidate. Original is left out because it has no
  // container to compare with.
  for (const ExportFormat f : {ExportFormat::Wav, ExportFormat::Aiff, ExportFormat::Flac, ExportFormat::Mp3,
                               ExportFormat::Aac, ExportFormat::Ogg, ExportFormat::M4a}) {
    if (tarn2::exporting::output_format_of(f) == format) {
      out = f;
      return true;
    }
  }
  // Reached when the extension names a container that none of these formats writes; out keeps its
  // earlier value.
  return false;
}

}  // namespace support
