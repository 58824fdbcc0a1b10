#include "export/export_file.h"

#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "decoder/compressed/compressed_reader.h"
#include "decoder/compressed/whole_file.h"
#include "decoder/pcm_reader.h"
#include "encoder/byte_output.h"
#include "encoder/metadata_mapping.h"
#include "encoder/output_format.h"
#include "encoder/pcm/aiff_writer.h"
#include "encoder/pcm/wav_writer.h"
#include "convert/pipeline/conversion_pipeline.h"
#include "export/output_paths.h"
#include "export/place_output.h"
#include "encoder/encode_to_bytes.h"
#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/mp4_tags.h"
#include "parser/compressed/path_header.h"
#include "parser/header_parser.h"
#include "parser/id3.h"

namespace tarn2::exporting {

namespace fs = std::filesystem;
namespace parser = audio_core::parser;
namespace encoder = audio_core::encoder;
namespace decoder = audio_core::decoder;
namespace convert = audio_core::convert;
namespace keys = commands::keys;
using commands::error_json_convert;
using commands::error_json_encode;
using commands::error_json_io;
using commands::error_json_message;
using commands::error_json_reader;
using encoder::OutputFormat;
using encoder::OutputSampleFormat;

namespace {

using Failure = tl::unexpected<std::string>;

constexpr size_t kBlockFrames = 65536;
// Enough names for any folder a person fills by hand; beyond it the export fails.
constexpr uint32_t kMaxRenameAttempts = 100000;

// One of the two streaming readers, read through the same call.
struct SourceReader {
  std::unique_ptr<decoder::PcmFileReader> pcm;
  std::unique_ptr<decoder::CompressedReader> compressed;
};

tl::expected<uint64_t, std::string> read_source_chunk(SourceReader& reader, std::span<float> buffer) {
  auto frames = reader.pcm ? reader.pcm->read_frames(buffer) : reader.compressed->read_frames(buffer);
  if (!frames) return tl::unexpected(frames.error().to_string());
  return *frames;
}

tl::expected<SourceReader, std::string> open_reader(const std::string& path, const parser::AudioHeader& header) {
  SourceReader reader;
  if (!audio_core::is_compressed(header.file_type)) {
    auto r = decoder::PcmFileReader::open(path, header);
    if (!r) return Failure(error_json_reader(keys::kAudioReaderCreate, r.error()));
    reader.pcm = std::make_unique<decoder::PcmFileReader>(std::move(*r));
  } else {
    auto r = decoder::CompressedReader::open(path, header);
    if (!r) return Failure(error_json_reader(keys::kAudioCompressedReaderCreate, r.error()));
    reader.compressed = std::make_unique<decoder::CompressedReader>(std::move(*r));
  }
  return reader;
}

std::optional<uint32_t> channel_mask_for(uint16_t channels) {
  if (channels < 3) return std::nullopt;
  return encoder::default_channel_mask(channels);
}

// Streams the source through the pipeline into a WAV or AIFF writer.
template <class Writer, class Finish>
tl::expected<std::unique_ptr<encoder::SeekableOutput>, std::string> stream_pcm(
    SourceReader& reader, convert::ConversionPipeline& pipeline, Writer& writer, uint16_t source_channels,
    Finish&& finish) {
  const size_t frames = pipeline.input_chunk_frames().value_or(kBlockFrames);
  std::vector<float> block(frames * source_channels);
  auto write = [&](const std::vector<float>& samples) -> tl::expected<void, std::string> {
    if (samples.empty()) return {};
    if (auto ok = writer.write_samples(samples); !ok) return Failure(error_json_encode(keys::kExportEncodeWrite, ok.error()));
    return {};
  };
  while (true) {
    auto got = read_source_chunk(reader, block);
    if (!got) return Failure(error_json_message(keys::kAudioDecode, got.error()));
    if (*got == 0) break;
    auto converted = pipeline.process(std::span<const float>(block.data(), *got * source_channels));
    if (!converted) return Failure(error_json_convert(keys::kExportConvert, converted.error()));
    if (auto ok = write(*converted); !ok) return tl::unexpected(ok.error());
  }
  auto rest = pipeline.flush();
  if (!rest) return Failure(error_json_convert(keys::kExportFlush, rest.error()));
  if (auto ok = write(*rest); !ok) return tl::unexpected(ok.error());
  auto out = finish();
  if (!out) return Failure(error_json_encode(keys::kExportFinalize, out.error()));
  if (auto flushed = (*out)->flush(); !flushed) return Failure(error_json_io(keys::kExportFinalize, flushed.error()));
  return std::move(*out);
}

tl::expected<void, std::string> write_streamed(const parser::AudioHeader& header,
                                               SourceReader& reader, const encoder::EncodeJob& job,
                                               const SourceMetadata& metadata,
                                               std::unique_ptr<encoder::BufferedFileOutput> scratch) {
  auto pipeline = convert::ConversionPipeline::create(job, header.sample_rate, header.channels);
  if (!pipeline) return Failure(error_json_convert(keys::kExportPipelineCreate, pipeline.error()));
  const uint32_t out_rate = *job.sample_rate;
  const uint16_t out_channels = *job.channels;
  const auto format = encoder::sample_format_or_default(job.sample_format);
  const bool resampled = out_rate != header.sample_rate;
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(header.sample_rate);

  if (job.format == OutputFormat::Wav) {
    auto writer = encoder::WavWriter::create(std::move(scratch),
                                             {channel_mask_for(out_channels), out_rate, out_channels, format});
    if (!writer) return Failure(error_json_encode(keys::kExportEncoderCreate, writer.error()));
    auto done = stream_pcm(reader, *pipeline, *writer, header.channels, [&] {
      auto chunks = metadata_for_wav_output(metadata);
      if (chunks && resampled) encoder::rescale_wav_metadata_positions(*chunks, ratio);
      return chunks ? std::move(*writer).write_metadata(*chunks) : std::move(*writer).finalize();
    });
    if (!done) return tl::unexpected(done.error());
    return {};
  }
  auto writer = encoder::AiffWriter::create(std::move(scratch), out_rate, out_channels, format);
  if (!writer) return Failure(error_json_encode(keys::kExportEncoderCreate, writer.error()));
  auto done = stream_pcm(reader, *pipeline, *writer, header.channels, [&] {
    auto chunks = metadata_for_aiff_output(metadata);
    if (chunks && resampled) encoder::rescale_aiff_marker_positions(*chunks, ratio);
    return std::move(*writer).finalize(chunks);
  });
  if (!done) return tl::unexpected(done.error());
  return {};
}

tl::expected<void, std::string> write_whole(const std::string& source_path, const parser::AudioHeader& header,
                                            std::optional<std::vector<uint8_t>> bytes, const encoder::EncodeJob& job,
                                            const fs::path& scratch_file) {
  if (!bytes) {
    auto read = parser::compressed::read_whole_file(source_path);
    if (!read) return Failure(error_json_io(keys::kFileRead, read.error()));
    bytes = std::move(*read);
  }
  auto decoded = decoder::decode_whole_file(*bytes);
  if (!decoded) return Failure(commands::error_json_decode(keys::kAudioDecode, decoded.error()));
  bytes.reset();  // the encoded file and the samples are all this file holds from here on
  auto encoded = encoder::encode_to_bytes(decoded->samples, header.sample_rate, header.channels, job);
  if (!encoded) return Failure(error_json_convert(keys::kExportConvert, encoded.error()));
  decoded->samples = {};
  auto out = encoder::BufferedFileOutput::create(scratch_file);
  if (!out) return Failure(error_json_io(keys::kExportEncodeWrite, out.error()));
  if (auto ok = (*out)->write(std::span<const uint8_t>(*encoded)); !ok)
    return Failure(error_json_io(keys::kExportEncodeWrite, ok.error()));
  if (auto ok = (*out)->flush(); !ok) return Failure(error_json_io(keys::kExportEncodeWrite, ok.error()));
  return {};
}

// Puts the scratch file under the output name; "rename" moves on to the next free
// name when another process took this one meanwhile, "skip" leaves it alone.
tl::expected<ExportFileOutcome, std::string> place(const ExportTarget& target) {
  auto staged = StagedFile::stage(target.scratch_file, target.output_path.parent_path());
  if (!staged) return Failure(error_json_io(keys::kFileCopy, staged.error()));
  if (target.policy == ConflictPolicy::Overwrite) {
    auto placed = staged->place(target.output_path, PlaceMode::Replace);
    if (!placed) return Failure(error_json_io(keys::kFileCopy, placed.error()));
    return ExportFileOutcome{ExportFileOutcome::Kind::Completed, target.output_path.string()};
  }
  fs::path path = target.output_path;
  for (uint32_t n = 1; n <= kMaxRenameAttempts; ++n) {
    auto placed = staged->place(path, PlaceMode::KeepExisting);
    if (!placed) return Failure(error_json_io(keys::kFileCopy, placed.error()));
    if (*placed == Placed::Done) return ExportFileOutcome{ExportFileOutcome::Kind::Completed, path.string()};
    if (target.policy == ConflictPolicy::Skip) return ExportFileOutcome{ExportFileOutcome::Kind::Skipped, {}};
    path = rename_candidate(target.output_path, n);
  }
  return Failure(error_json_io(keys::kFileCopy, support::IoError::from_errno(EEXIST)));
}

bool exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

SourceMetadata read_source_metadata(std::span<const uint8_t> bytes, audio_core::AudioFileType type) {
  SourceMetadata out;
  auto tags = [&](std::optional<parser::AudioMetadata> m) {
    if (!m) return;
    out.kind = SourceMetadata::Kind::Tags;
    out.tags = std::move(*m);
  };
  using audio_core::AudioFileType;
  switch (type) {
    case AudioFileType::Wav: {
      if (auto wav = parser::read_wav_metadata(bytes); wav) {
        out.kind = SourceMetadata::Kind::Wav;
        out.wav = std::move(*wav);
      }
      break;
    }
    case AudioFileType::Aiff:
    case AudioFileType::Aifc: {
      if (auto aiff = parser::read_aiff_metadata(bytes); aiff) {
        out.kind = SourceMetadata::Kind::Aiff;
        out.aiff = std::move(*aiff);
      }
      break;
    }
    case AudioFileType::Flac: {
      auto comment = parser::compressed::read_flac_metadata(bytes);
      if (auto riff = parser::read_flac_riff_chunks(bytes); riff) {
        if (!riff->info && comment) riff->info = encoder::audio_metadata_to_wav(*comment).info;
        out.kind = SourceMetadata::Kind::Wav;
        out.wav = std::move(*riff);
      } else if (auto aiff = parser::read_flac_aiff_chunks(bytes); aiff) {
        if (comment) {
          auto from_comment = encoder::audio_metadata_to_aiff(*comment);
          if (!aiff->texts) aiff->texts = std::move(from_comment.texts);
          if (!aiff->id3) aiff->id3 = std::move(from_comment.id3);
        }
        out.kind = SourceMetadata::Kind::Aiff;
        out.aiff = std::move(*aiff);
      } else {
        tags(std::move(comment));
      }
      break;
    }
    case AudioFileType::Ogg: tags(parser::compressed::read_ogg_comments(bytes)); break;
    case AudioFileType::Mp3: tags(parser::read_id3v2_tag(bytes)); break;
    case AudioFileType::Aac:
    case AudioFileType::M4a: {
      auto mp4 = parser::compressed::read_mp4_metadata(bytes);
      tags(mp4 ? std::move(mp4) : parser::read_id3v2_tag(bytes));
      break;
    }
  }
  return out;
}

void strip_metadata(SourceMetadata& m, const MetadataStripOptions& strip) {
  if (!strip.any()) return;
  switch (m.kind) {
    case SourceMetadata::Kind::Wav: {
      auto& w = m.wav;
      if (strip.ixml) w.ixml.reset();
      if (strip.bwf) w.bext.reset();
      if (strip.tags) {
        w.info.reset();
        w.id3.reset();
      }
      if (strip.markers) {
        w.sample.reset();
        w.cue_points.reset();
        w.adtl.reset();
        w.instrument.reset();
      }
      if (strip.other) w.unknown_chunks.clear();
      break;
    }
    case SourceMetadata::Kind::Aiff: {
      auto& a = m.aiff;
      if (strip.tags) {
        a.texts.reset();
        a.id3.reset();
      }
      if (strip.markers) {
        a.markers.reset();
        a.instrument.reset();
      }
      if (strip.other) a.unknown_chunks.clear();
      break;
    }
    case SourceMetadata::Kind::Tags: {
      auto& t = m.tags;
      if (strip.ixml) t.ixml.reset();
      if (strip.bwf) t.broadcast.reset();
      if (strip.tags) {
        // Every text and number, title through sourceForm; the rest stays.
        parser::AudioMetadata kept;
        kept.markers = std::move(t.markers);
        kept.loops = std::move(t.loops);
        kept.instrument = std::move(t.instrument);
        kept.broadcast = std::move(t.broadcast);
        kept.ixml = std::move(t.ixml);
        kept.unknown_chunks = std::move(t.unknown_chunks);
        t = std::move(kept);
      }
      if (strip.markers) {
        t.markers.clear();
        t.loops.clear();
        t.instrument.reset();
      }
      if (strip.other) t.unknown_chunks.clear();
      break;
    }
    case SourceMetadata::Kind::None: break;
  }
}

std::optional<OutputFormat> output_format_for(std::string_view format, const std::string& source_path) {
  if (format != "original") return encoder::output_format_from_extension(format);
  const std::string name = fs::path(source_path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return OutputFormat::Wav;
  const std::string ext = name.substr(dot + 1);
  if (encoder::output_format_from_extension(ext) == std::nullopt) {
    std::string lower = ext;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "aifc" ? OutputFormat::Aiff : OutputFormat::Wav;
  }
  return encoder::output_format_from_extension(ext);
}

std::optional<OutputSampleFormat> sample_format_for(const std::optional<std::string>& bit_depth,
                                                    uint16_t source_bit_depth) {
  if (!bit_depth) {
    switch (source_bit_depth) {
      case 8: return OutputSampleFormat::Int8;
      case 24: return OutputSampleFormat::Int24;
      case 32: return OutputSampleFormat::Int32;
      default: return OutputSampleFormat::Int16;
    }
  }
  const std::string& b = *bit_depth;
  if (b == "8") return OutputSampleFormat::Int8;
  if (b == "16") return OutputSampleFormat::Int16;
  if (b == "24") return OutputSampleFormat::Int24;
  if (b == "32") return OutputSampleFormat::Int32;
  if (b == "32f") return OutputSampleFormat::Float32;
  if (b == "64f") return OutputSampleFormat::Float64;
  return std::nullopt;
}

std::optional<parser::WavMetadata> metadata_for_wav_output(const SourceMetadata& m) {
  switch (m.kind) {
    case SourceMetadata::Kind::Wav: return m.wav;
    case SourceMetadata::Kind::Aiff: return encoder::aiff_metadata_to_wav(m.aiff);
    case SourceMetadata::Kind::Tags: return encoder::audio_metadata_to_wav(m.tags);
    case SourceMetadata::Kind::None: break;
  }
  return std::nullopt;
}

std::optional<parser::AiffMetadata> metadata_for_aiff_output(const SourceMetadata& m) {
  switch (m.kind) {
    case SourceMetadata::Kind::Wav: return encoder::wav_metadata_to_aiff(m.wav);
    case SourceMetadata::Kind::Aiff: return m.aiff;
    case SourceMetadata::Kind::Tags: return encoder::audio_metadata_to_aiff(m.tags);
    case SourceMetadata::Kind::None: break;
  }
  return std::nullopt;
}

tl::expected<ExportFileOutcome, std::string> export_file(const ExportTask& task, const ExportTarget& target) {
  if (!exists(task.source_path)) return Failure(error_json_message(keys::kFileSourceNotFound, task.source_path));
  auto header = parser::parse_header_from_path(task.source_path);
  if (!header) return Failure(commands::error_json_header(keys::kAudioParse, header.error()));
  if (!std::isfinite(task.gain_db)) {
    return Failure(error_json_convert(
        keys::kExportConvert, convert::ConvertError::invalid_parameter("ゲインが有限の値ではありません")));
  }

  // Metadata that cannot be read never fails an export.
  std::optional<std::vector<uint8_t>> bytes;
  if (auto read = parser::compressed::read_whole_file(task.source_path); read) bytes = std::move(*read);
  SourceMetadata metadata = bytes ? read_source_metadata(*bytes, header->file_type) : SourceMetadata{};
  strip_metadata(metadata, task.metadata_strip);

  const auto format = output_format_for(task.format.format, task.source_path);
  if (!format) return Failure(error_json_message(keys::kExportUnsupportedFileType, task.format.format));
  const auto sample_format = sample_format_for(task.format.bit_depth, header->bit_depth);
  if (!sample_format) return Failure(error_json_message(keys::kExportUnknownBitDepth, *task.format.bit_depth));

  encoder::EncodeJob job;
  if (metadata.kind == SourceMetadata::Kind::Wav) {
    job.wav_metadata = metadata.wav;
    job.metadata = parser::wav_metadata_to_audio_metadata(metadata.wav);
    job.source_format = OutputFormat::Wav;
  } else if (metadata.kind == SourceMetadata::Kind::Aiff) {
    job.aiff_metadata = metadata.aiff;
    job.metadata = parser::aiff_metadata_to_audio_metadata(metadata.aiff);
    job.source_format = OutputFormat::Aiff;
  } else if (metadata.kind == SourceMetadata::Kind::Tags) {
    job.metadata = metadata.tags;
  }
  job.sample_rate = task.format.sample_rate.value_or(header->sample_rate);
  job.channels = task.format.channels.value_or(header->channels);
  if (std::fabs(task.gain_db) >= 0.001f) job.gain_db = task.gain_db;
  if (task.format.bit_rate) job.bit_rate = static_cast<uint32_t>(*task.format.bit_rate * 1000u);
  job.resampler = convert::ResamplerKind::Fft;
  job.format = *format;
  job.sample_format = *sample_format;

  auto opened = open_reader(task.source_path, *header);
  if (!opened) return tl::unexpected(opened.error());

  const bool streamed = *format == OutputFormat::Wav || *format == OutputFormat::Aiff;
  if (streamed) {
    bytes.reset();  // streamed files never hold their source whole
    auto scratch = encoder::BufferedFileOutput::create(target.scratch_file);
    if (!scratch) return Failure(error_json_io(keys::kExportOutputCreate, scratch.error()));
    if (auto ok = write_streamed(*header, *opened, job, metadata, std::move(*scratch)); !ok) {
      return tl::unexpected(ok.error());
    }
  } else {
    // The reader was opened only to check that the source can be read.
    opened->pcm.reset();
    opened->compressed.reset();
    if (auto ok = write_whole(task.source_path, *header, std::move(bytes), job, target.scratch_file); !ok) {
      return tl::unexpected(ok.error());
    }
  }
  auto placed = place(target);
  // Staging moves the scratch file when it can; a copy leaves it behind.
  std::error_code ignored;
  fs::remove(target.scratch_file, ignored);
  return placed;
}

}  // namespace tarn2::exporting
