/*
 * Turns one source file into one output file. export_file parses the header, collects metadata
 * from the parts of the source that hold it, settles format, rate and channels, and streams the
 * audio through a ConversionPipeline into a PCM writer or a block encoder. Both routes share pump
 * and write into a staged file in the held destination folder. The output has to be finished,
 * synced and let go of before place gives it its name under the conflict policy. Failures travel
 * as AppError values whose key tells the step; an interrupt is an outcome, not an error.
 */
#include "export/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "convert/pipeline/conversion_pipeline.h"
#include "decoder/sample_reader.h"
#include "encoder/byte_output.h"
#include "encoder/encode_to_bytes.h"
#include "encoder/metadata_mapping.h"
#include "encoder/output_format.h"
#include "encoder/pcm/aiff_writer.h"
#include "encoder/pcm/wav_writer.h"
#include "export/output_paths.h"
#include "export/place_output.h"
#include "parser/byte_source.h"
#include "parser/chunk_metadata_file.h"
#include "parser/compressed/flac_comment.h"
#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/mp4_tags.h"
#include "parser/header_parser.h"
#include "parser/id3.h"
#include "parser/sniff.h"

namespace tarn2::exporting {

namespace fs = std::filesystem;
namespace parser = audio_core::parser;
namespace encoder = audio_core::encoder;
namespace decoder = audio_core::decoder;
namespace convert = audio_core::convert;
namespace keys = commands::keys;
using commands::app_error;
using commands::AppError;
using encoder::OutputFormat;
using encoder::OutputSampleFormat;

namespace {

using Failure = tl::unexpected<AppError>;

// Used when the pipeline asks for no input size of its own, and again as the slack in
// write_encoded's frame estimate.
constexpr size_t kBlockFrames = 65536;
// Enough names for any folder a person fills by hand; beyond it the export fails.
constexpr uint32_t kMaxRenameAttempts = 100000;

using SourceReader = decoder::SampleReader;

// Counts frames, not floats: one frame is one sample for each channel. Zero means the end of the
// stream.
tl::expected<uint64_t, std::string> read_source_chunk(SourceReader& reader, std::span<float> buffer) {
  auto frames = reader.read_frames(buffer);
  if (!frames) return tl::unexpected(frames.error().to_string());
  return *frames;
}

// The error key depends on whether the header's file type is compressed, so a codec that fails to
// open is reported apart from a PCM reader that does.
tl::expected<SourceReader, AppError> open_reader(const std::string& path, const parser::AudioHeader& header) {
  auto reader = decoder::open_sample_reader(path, header);
  if (!reader) {
    const auto key = audio_core::is_compressed(header.file_type) ? keys::kAudioCompressedReaderCreate
                                                                 : keys::kAudioReaderCreate;
    return Failure(app_error(key, reader.error()));
  }
  return std::move(*reader);
}

// Mono and stereo carry no mask; from three channels up the WAV header gets the default layout for
// that count.
std::optional<uint32_t> channel_mask_for(uint16_t channels) {
  if (channels < 3) return std::nullopt;
  return encoder::default_channel_mask(channels);
}

// The source's next block, filled whole unless the stream ends: the conversion
// sees the same blocks however the reader happens to split its reads.
tl::expected<uint64_t, std::string> fill_block(SourceReader& reader, std::span<float> block, uint16_t channels) {
  uint64_t frames = 0;
  // `channels` must not be zero. A stereo block of 131072 floats wants 65536 frames; if the first
  // read gives 40000, the next one gets the span from float 80000 on, with room for 25536 frames.
  const uint64_t want = block.size() / channels;
  while (frames < want) {
    auto got = read_source_chunk(reader, block.subspan(frames * channels));
    if (!got) return tl::unexpected(got.error());
    // A short read alone does not end the block, only an empty one does. The partial count is then
    // returned, and the next call gives 0, which ends pump's loop.
    if (*got == 0) break;
    frames += *got;
  }
  return frames;
}

// Interrupted is a value rather than an error, so callers can leave the output unfinished without
// reporting a failure.
enum class Pumped { Done, Interrupted };

// Streams the source through the pipeline into `push`, block by block; stops at
// the next block once `interrupt` is raised.
template <class Push>
tl::expected<Pumped, AppError> pump(SourceReader& reader, convert::ConversionPipeline& pipeline,
                                    uint16_t source_channels, const std::atomic<bool>* interrupt, Push&& push) {
  // A pipeline that names an input size gets blocks of exactly that many frames, except for a
  // shorter last one.
  const size_t frames = pipeline.input_chunk_frames().value_or(kBlockFrames);
  std::vector<float> block(frames * source_channels);
  auto write = [&](std::span<const float> samples) -> tl::expected<void, AppError> {
    // A block may convert to no output at all; the writers and encoders are then not called.
    if (samples.empty()) return {};
    return push(samples);
  };
  while (true) {
    // Checked once per block, before reading. A flag raised during the last block is still seen on
    // the turn that would find the end, but one raised during the flush below is not, and the file
    // completes.
    if (interrupt != nullptr && interrupt->load()) return Pumped::Interrupted;
    auto got = fill_block(reader, block, source_channels);
    if (!got) return Failure(app_error(keys::kAudioDecode, got.error()));
    if (*got == 0) break;
    // The converted samples are the pipeline's buffers, reused for every block.
    auto converted = pipeline.convert(std::span<const float>(block.data(), *got * source_channels));
    if (!converted) return Failure(app_error(keys::kExportConvert, converted.error()));
    if (auto ok = write(*converted); !ok) return tl::unexpected(ok.error());
  }
  // Gives out what the pipeline still holds after the last block. Without it the end of the sound
  // could be missing, and it has to go through the same `push` after all other samples.
  auto rest = pipeline.flush();
  if (!rest) return Failure(app_error(keys::kExportFlush, rest.error()));
  if (auto ok = write(*rest); !ok) return tl::unexpected(ok.error());
  return Pumped::Done;
}

// WAV and AIFF: the writers with the metadata converted for them.
tl::expected<Pumped, AppError> write_pcm(const parser::AudioHeader& header, SourceReader& reader,
                                         const encoder::EncodeJob& job, const SourceMetadata& metadata,
                                         encoder::SeekableOutput& out, const std::atomic<bool>* interrupt) {
  auto pipeline = convert::ConversionPipeline::create(job, header.sample_rate, header.channels);
  if (!pipeline) return Failure(app_error(keys::kExportPipelineCreate, pipeline.error()));
  // Both values are dereferenced unchecked: the job must arrive with rate and channels set, as
  // export_file does.
  const uint32_t out_rate = *job.sample_rate;
  const uint16_t out_channels = *job.channels;
  const auto format = encoder::sample_format_or_default(job.sample_format);
  const bool resampled = out_rate != header.sample_rate;
  // Output rate over source rate: 96000 to 48000 gives 0.5. It is used to move metadata positions,
  // which count source frames, to the new rate.
  const double ratio = static_cast<double>(out_rate) / static_cast<double>(header.sample_rate);
  // The writer owns this thin wrapper while `out` stays with the caller, who still has to sync it
  // after the writer is gone.
  const auto borrowed = [&] { return std::make_unique<encoder::BorrowedOutput>(out); };

  // The part WAV and AIFF share. `finish` consumes the writer by moving from it, so it may run
  // once, after the last sample.
  auto stream = [&](auto& writer, auto&& finish) -> tl::expected<Pumped, AppError> {
    auto pumped = pump(reader, *pipeline, header.channels, interrupt,
                       [&](std::span<const float> samples) -> tl::expected<void, AppError> {
                         if (auto ok = writer.write_samples(samples); !ok)
                           return Failure(app_error(keys::kExportEncodeWrite, ok.error()));
                         return {};
                       });
    // An error or an interrupt returns before `finish`, so no header or metadata is completed for
    // a file that will not be placed.
    if (!pumped || *pumped == Pumped::Interrupted) return pumped;
    auto done = finish();
    if (!done) return Failure(app_error(keys::kExportFinalize, done.error()));
    // Finishing hands the output back; flushing it here makes a late write error count as a failed
    // finalize instead of being lost.
    if (auto flushed = (*done)->flush(); !flushed) return Failure(app_error(keys::kExportFinalize, flushed.error()));
    return Pumped::Done;
  };
  if (job.format == OutputFormat::Wav) {
    auto writer = encoder::WavWriter::create(borrowed(),
                                             {channel_mask_for(out_channels), out_rate, out_channels, format});
    if (!writer) return Failure(app_error(keys::kExportEncoderCreate, writer.error()));
    return stream(*writer, [&] {
      // Metadata goes in after the samples. Positions are rescaled only if the rate changed, on a
      // converted copy, so the caller's metadata keeps its source positions. With no metadata the
      // writer is simply finalized.
      auto chunks = metadata_for_wav_output(metadata);
      if (chunks && resampled) encoder::rescale_wav_metadata_positions(*chunks, ratio);
      return chunks ? std::move(*writer).write_metadata(*chunks) : std::move(*writer).finalize();
    });
  }
  auto writer = encoder::AiffWriter::create(borrowed(), out_rate, out_channels, format);
  if (!writer) return Failure(app_error(keys::kExportEncoderCreate, writer.error()));
  return stream(*writer, [&] {
    // Unlike the WAV branch, one finalize call serves both cases, since it takes the optional
    // itself.
    auto chunks = metadata_for_aiff_output(metadata);
    if (chunks && resampled) encoder::rescale_aiff_marker_positions(*chunks, ratio);
    return std::move(*writer).finalize(chunks);
  });
}

// The compressed formats: their encoders, fed block by block.
tl::expected<Pumped, AppError> write_encoded(const parser::AudioHeader& header, SourceReader& reader,
                                             const encoder::EncodeJob& job, encoder::SeekableOutput& out,
                                             const std::atomic<bool>* interrupt) {
  // The limit applies only when the channel count changes: 6 to 2 passes, 10 to 2 is refused, and
  // 10 to 10 goes on to the encoder, which has to judge it.
  if (*job.channels != header.channels &&
      (header.channels < 1 || header.channels > 8 || *job.channels < 1 || *job.channels > 8)) {
    return Failure(
        app_error(keys::kExportConvert, convert::ConvertError::invalid_parameter(
                                            "サポートされていないチャンネル数: " + std::to_string(header.channels) +
                                            " → " + std::to_string(*job.channels))));
  }
  // The pipeline keeps its job: give it only what it reads, not the metadata.
  encoder::EncodeJob conversion;
  conversion.sample_rate = job.sample_rate;
  conversion.channels = job.channels;
  conversion.gain_db = job.gain_db;
  conversion.resampler = job.resampler;
  auto pipeline = convert::ConversionPipeline::create(conversion, header.sample_rate, header.channels);
  if (!pipeline) return Failure(app_error(keys::kExportPipelineCreate, pipeline.error()));

  encoder::EncoderTarget target;
  target.sample_rate = *job.sample_rate;
  target.channels = *job.channels;
  target.resampled = target.sample_rate != header.sample_rate;
  if (target.resampled) target.ratio = static_cast<double>(target.sample_rate) / header.sample_rate;
  // An upper bound: the conversion gives at most one block more than the ratio says.
  const uint64_t source_frames = reader.expected_frames();
  // Worked through: 100001 source frames from 96000 to 48000 give 50000.5, rounded up to 50001,
  // plus 65536, so 115537 frames.
  target.frames = static_cast<uint64_t>(std::ceil(static_cast<double>(source_frames) * target.ratio)) + kBlockFrames;
  // The encoder gets the full job, tags and bit rate included, while the pipeline above got the
  // reduced one.
  auto enc = encoder::make_block_encoder(out, job, target);
  if (!enc) return Failure(app_error(keys::kExportConvert, convert::ConvertError::from_encode(enc.error())));
  auto pumped = pump(
      reader, *pipeline, header.channels, interrupt,
      [&](std::span<const float> samples) -> tl::expected<void, AppError> {
        if (auto ok = (*enc)->push(samples); !ok)
          return Failure(app_error(keys::kExportConvert, convert::ConvertError::from_encode(ok.error())));
        return {};
      });
  if (!pumped || *pumped == Pumped::Interrupted) return pumped;
  // Reached only when all samples were pushed; the encoder writes out what it still holds and
  // completes the container here.
  if (auto ok = (*enc)->finish(); !ok)
    return Failure(app_error(keys::kExportConvert, convert::ConvertError::from_encode(ok.error())));
  return Pumped::Done;
}

// Renames the finished staged file to its name; "rename" moves on to the next
// free name when another process took this one meanwhile, "skip" leaves it alone.
tl::expected<ExportFileOutcome, AppError> place(StagedFile& staged, const ExportTarget& target) {
  // Serves only to build the path reported back. The rename itself goes through the staged file
  // and takes the bare name.
  const fs::path folder = target.output_dir / target.subdir;
  // Overwrite needs a single attempt, because an existing file of that name is replaced.
  if (target.policy == ConflictPolicy::Overwrite) {
    auto placed = staged.place(target.file_name, PlaceMode::Replace);
    if (!placed) return Failure(app_error(keys::kFileCopy, placed.error()));
    return ExportFileOutcome{ExportFileOutcome::Kind::Completed, (folder / target.file_name).string()};
  }
  fs::path name = target.file_name;
  // Tries the wanted name first, then the candidates for 1, 2 and so on. KeepExisting reports a
  // taken name instead of replacing the file, so each turn both tests and claims the name.
  for (uint32_t n = 1; n <= kMaxRenameAttempts; ++n) {
    auto placed = staged.place(name.string(), PlaceMode::KeepExisting);
    if (!placed) return Failure(app_error(keys::kFileCopy, placed.error()));
    if (*placed == Placed::Done) return ExportFileOutcome{ExportFileOutcome::Kind::Completed, (folder / name).string()};
    // Under "skip" the first collision ends the export with an empty path; the converted data is
    // given up.
    if (target.policy == ConflictPolicy::Skip) return ExportFileOutcome{ExportFileOutcome::Kind::Skipped, {}};
    // Built from the original name each time, not from the last candidate, so that suffixes do not
    // pile up.
    name = rename_candidate(target.file_name, n);
  }
  // All attempts found their name taken, which is reported as the system's own "file exists"
  // error.
  return Failure(app_error(keys::kFileCopy, support::IoError::from_errno(EEXIST)));
}

// Reads [offset, offset + size) of the file into `image`; false on a short read.
bool append_range(audio_core::parser::FileSource& source, uint64_t offset, uint64_t size, std::vector<uint8_t>& image) {
  // The image grows before the read, so after a false return it still ends in `size` bytes that
  // may not have been filled. Callers must not take its length as proof of a full read.
  const size_t at = image.size();
  image.resize(at + size);
  return source.read_exact_at(offset, std::span<uint8_t>(image.data() + at, size)).kind ==
         parser::ReadOutcome::Kind::Complete;
}

// The parts of a compressed file where its tags live, without its audio: the
// FLAC metadata blocks, the ID3v2 tag in front, as much of an Ogg stream as
// its comment reader looks at, or every top-level MP4 box but "mdat". Offsets inside are not kept,
// and the tag readers need none.
constexpr uint64_t kMaxMetadataBytes = uint64_t{64} << 20;

// Gives an empty image for a type without a known place for tags, or when none is found;
// read_source_metadata then has nothing to parse.
std::vector<uint8_t> metadata_image(audio_core::parser::FileSource& source, uint64_t size,
                                    audio_core::AudioFileType type) {
  std::vector<uint8_t> image;
  std::array<uint8_t, 16> head{};
  // Refuses reads past the end of the file or longer than `head`, which is what ends the FLAC and
  // MP4 walks at the end of the file.
  const auto read_head = [&](uint64_t at, size_t n) {
    return n <= head.size() && at + n <= size &&
           source.read_exact_at(at, std::span<uint8_t>(head.data(), n)).kind == parser::ReadOutcome::Kind::Complete;
  };
  using audio_core::AudioFileType;
  if (type == AudioFileType::Flac) {
    // Starts behind the four-byte stream marker. Only the block headers are read in this loop; the
    // bodies are stepped over and fetched in one read afterwards.
    uint64_t at = 4;
    while (read_head(at, 4) && at < kMaxMetadataBytes) {
      // The length is 24 bits, big-endian, without the 4-byte header: a first block of 34 bytes
      // moves `at` from 4 to 42.
      at += 4 + ((uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3]);
      // The top bit marks the last metadata block. It is tested after the step, so that block's
      // body is still part of the range.
      if (head[0] & 0x80) break;
    }
    // A damaged length can carry `at` beyond the file or the cap, hence the three-way minimum.
    append_range(source, 0, std::min({at, size, kMaxMetadataBytes}), image);
    return image;
  }
  if (type == AudioFileType::Ogg) {
    append_range(source, 0, std::min<uint64_t>(size, parser::compressed::kOggCommentBytes), image);
    return image;
  }
  // A leading ID3v2 tag wins over the box walk below, so an AAC or M4A file that starts with one
  // yields just that tag. The extent is cut to the file's size.
  if (const uint64_t tag = read_head(0, 10) ? parser::id3v2_tag_extent(std::span(head).first(10)) : 0; tag != 0) {
    append_range(source, 0, std::min(size, tag), image);
    return image;
  }
  // An MP3 without a leading tag ends here with an empty image.
  if (type != AudioFileType::M4a && type != AudioFileType::Aac) return image;
  for (uint64_t at = 0; read_head(at, 8);) {
    uint64_t box = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
    // A 32-bit size of 1 means the real size follows the type as 64 bits, and 0 means the box runs
    // to the end of the file. If the longer header cannot be read, the size stays 1 and the test
    // below ends the walk.
    if (box == 1 && read_head(at, 16)) {
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | head[i];
    } else if (box == 0) {
      box = size - at;
    }
    // No box can be smaller than its own 8-byte header, and a 64-bit size of 0 would leave `at`
    // standing still.
    if (box < 8) break;
    // The audio box is stepped over unread. Boxes behind it still count, since the "moov" box with
    // the tags may come after the audio.
    const bool media = std::equal(head.begin() + 4, head.begin() + 8, "mdat");
    if (!media &&
        (image.size() + box > kMaxMetadataBytes || !append_range(source, at, std::min(box, size - at), image)))
      break;
    at += box;
  }
  return image;
}

// The source's metadata, read without reading its audio: WAV and AIFF through
// the chunk walker, the other formats from the parts that hold their tags.
SourceMetadata read_source_metadata_from_file(const std::string& path, audio_core::AudioFileType type) {
  // A file that cannot be opened or measured gives Kind::None, not an error, so the export goes on
  // without metadata.
  auto fd = parser::open_read_only(path);
  if (!fd) return {};
  auto status = parser::file_status(fd->get());
  if (!status) return {};
  // The source borrows the descriptor, so `fd` has to outlive it.
  parser::FileSource source(fd->get());
  SourceMetadata out;
  using audio_core::AudioFileType;
  if (type == AudioFileType::Wav) {
    if (auto wav = parser::read_wav_metadata(source, status->size); wav) {
      out.kind = SourceMetadata::Kind::Wav;
      out.wav = std::move(*wav);
    }
    return out;
  }
  if (type == AudioFileType::Aiff || type == AudioFileType::Aifc) {
    if (auto aiff = parser::read_aiff_metadata(source, status->size); aiff) {
      out.kind = SourceMetadata::Kind::Aiff;
      out.aiff = std::move(*aiff);
    }
    return out;
  }
  // The image stands in for the whole file here, which lets the in-memory reader below serve both
  // cases.
  const auto image = metadata_image(source, status->size, type);
  return read_source_metadata(image, type);
}

bool exists(const std::string& path) {
  // c_str() would end at an embedded NUL, and stat would then answer for a different, shorter
  // path.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

SourceMetadata read_source_metadata(std::span<const uint8_t> bytes, audio_core::AudioFileType type) {
  SourceMetadata out;
  // An empty result leaves the kind at None, so "no tags" and "unreadable tags" look the same to
  // callers.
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
      // A comment without a title or an artist is carried too.
      auto comment = parser::compressed::read_flac_metadata(bytes);
      if (!comment) comment = parser::compressed::read_flac_comment(bytes);
      // A FLAC that carries RIFF or AIFF chunks is treated as that kind of source, so the chunks
      // can go back into a WAV or AIFF. RIFF is looked for first, and the comment fills only an
      // absent INFO list.
      if (auto riff = parser::read_flac_riff_chunks(bytes); riff) {
        if (!riff->info && comment) riff->info = encoder::audio_metadata_to_wav(*comment).info;
        out.kind = SourceMetadata::Kind::Wav;
        out.wav = std::move(*riff);
      } else if (auto aiff = parser::read_flac_aiff_chunks(bytes); aiff) {
        if (comment) {
          auto from_comment = encoder::audio_metadata_to_aiff(*comment);
          // Texts and ID3 are filled in separately: chunks with texts of their own but no ID3 keep
          // the texts and take just the ID3 made from the comment.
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
      // Falls back to ID3v2 when there are no MP4 tags, as with a raw AAC stream that has a tag in
      // front.
      tags(mp4 ? std::move(mp4) : parser::read_id3v2_tag(bytes));
      break;
    }
  }
  return out;
}

// Edits in place and leaves `kind` alone, even if nothing remains. Options for parts a kind does
// not hold, such as iXML for AIFF, have no effect there.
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
        // Works by keeping rather than clearing: a field added to AudioMetadata is dropped with
        // the tags unless it is moved across here. Fields reset above arrive empty, and markers
        // and unknown chunks are carried over first, then judged by their own options below.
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

OutputFormat output_format_for(ExportFormat format, const std::string& source_path) {
  // A named format decides at once; the source's extension matters only for "original".
  if (auto named = output_format_of(format)) return *named;
  const std::string name = fs::path(source_path).filename().string();
  const size_t dot = name.rfind('.');
  // A leading dot alone is no extension: ".flac" is a hidden file's name and gives WAV.
  if (dot == std::string::npos || dot == 0) return OutputFormat::Wav;
  const std::string ext = name.substr(dot + 1);
  if (auto own = encoder::output_format_from_extension(ext)) return *own;
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "aifc" ? OutputFormat::Aiff : OutputFormat::Wav;
}

namespace {

// The ranges of the dialog's format table: WAV, AIFF, FLAC and Ogg Vorbis take the
// widest, MP3 and the AAC family two channels and their own top rates.
constexpr FormatRange kWideRange{1, 8, 8000, 192000};
constexpr FormatRange kMp3Range{1, 2, 8000, 48000};
constexpr FormatRange kAacRange{1, 2, 8000, 96000};

// The switch has no default label, so compilers that check enum switches can point at a format
// added without a range.
std::optional<FormatRange> range_of(OutputFormat format) {
  switch (format) {
    case OutputFormat::Wav:
    case OutputFormat::Aiff:
    case OutputFormat::Flac:
    case OutputFormat::Ogg: return kWideRange;
    case OutputFormat::Mp3: return kMp3Range;
    case OutputFormat::Aac:
    case OutputFormat::M4a: return kAacRange;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FormatRange> format_range_for(ExportFormat format, const std::string& source_path) {
  // Relies on each format other than Original having an output format; the result is dereferenced
  // unchecked.
  if (format != ExportFormat::Original) return range_of(*output_format_of(format));
  // The dialog names the source's format by the text after the last "." of
  // the file name (the whole name without one), in lower case, and clamps
  // only what its table names: "aif" and "aifc" are not there.
  std::string name = fs::path(source_path).filename().string();
  // Differs from output_format_for: "take.aifc" is written as AIFF there but finds no range here,
  // so its rate and channels stay the source's. Keep the two lookups apart.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [text, named] : {std::pair{"wav", OutputFormat::Wav}, std::pair{"aiff", OutputFormat::Aiff},
                                    std::pair{"flac", OutputFormat::Flac}, std::pair{"ogg", OutputFormat::Ogg},
                                    std::pair{"mp3", OutputFormat::Mp3}, std::pair{"aac", OutputFormat::Aac},
                                    std::pair{"m4a", OutputFormat::M4a}}) {
    if (name == text) return range_of(named);
  }
  return std::nullopt;
}

uint16_t output_channels_for(std::optional<uint16_t> asked, uint16_t source_channels,
                             const std::optional<FormatRange>& range) {
  // An asked value skips the range altogether; if the format cannot take it, a later step has to
  // fail.
  if (asked) return *asked;
  if (!range) return source_channels;
  // Six channels bound for MP3 become 2; a stereo source stays at 2.
  return std::clamp(source_channels, range->min_channels, range->max_channels);
}

uint32_t output_rate_for(std::optional<uint32_t> asked, uint32_t source_rate, const std::optional<FormatRange>& range) {
  if (asked) return *asked;
  if (!range) return source_rate;
  // For MP3 a 96000 Hz source becomes 48000 and a 4000 Hz one 8000, while 44100 passes unchanged.
  return std::clamp(source_rate, range->min_rate, range->max_rate);
}

// Depths not listed fall to 16 bits, so a 20-bit source gives Int16. Only the depth is looked at:
// a 32-bit float source gives Int32.
OutputSampleFormat sample_format_for(std::optional<OutputSampleFormat> asked, uint16_t source_bit_depth) {
  if (asked) return *asked;
  switch (source_bit_depth) {
    case 8: return OutputSampleFormat::Int8;
    case 24: return OutputSampleFormat::Int24;
    case 32: return OutputSampleFormat::Int32;
    default: return OutputSampleFormat::Int16;
  }
}

// Metadata of the same kind is copied as it is; other kinds are converted, and None gives no
// value, which makes write_pcm finalize without metadata.
std::optional<parser::WavMetadata> metadata_for_wav_output(const SourceMetadata& m) {
  switch (m.kind) {
    case SourceMetadata::Kind::Wav: return m.wav;
    case SourceMetadata::Kind::Aiff: return encoder::aiff_metadata_to_wav(m.aiff);
    case SourceMetadata::Kind::Tags: return encoder::audio_metadata_to_wav(m.tags);
    case SourceMetadata::Kind::None: break;
  }
  return std::nullopt;
}

// The mirror of the WAV case: here AIFF is copied and the other two kinds are converted.
std::optional<parser::AiffMetadata> metadata_for_aiff_output(const SourceMetadata& m) {
  switch (m.kind) {
    case SourceMetadata::Kind::Wav: return encoder::wav_metadata_to_aiff(m.wav);
    case SourceMetadata::Kind::Aiff: return m.aiff;
    case SourceMetadata::Kind::Tags: return encoder::audio_metadata_to_aiff(m.tags);
    case SourceMetadata::Kind::None: break;
  }
  return std::nullopt;
}

// Everything that can be refused from the request or the source is checked before the staged file
// is made, so those failures put nothing in the destination folder.
tl::expected<ExportFileOutcome, AppError> export_file(const ExportTask& task, const ExportTarget& target) {
  if (!exists(task.source_path)) return Failure(app_error(keys::kFileSourceNotFound, task.source_path));
  auto header = parser::parse_header_from_path(task.source_path);
  if (!header) return Failure(commands::app_error(keys::kAudioParse, header.error()));
  // NaN would fail the threshold test further down and pass silently as "no gain", so it has to be
  // caught here together with infinity.
  if (!std::isfinite(task.gain_db)) {
    return Failure(
        app_error(keys::kExportConvert, convert::ConvertError::invalid_parameter("ゲインが有限の値ではありません")));
  }

  // Metadata that cannot be read never fails an export.
  SourceMetadata metadata = read_source_metadata_from_file(task.source_path, header->file_type);
  strip_metadata(metadata, task.metadata_strip);

  const auto& asked_format = task.format.format;
  // An unrecognised format keeps its request text, which goes into the error.
  if (!asked_format.value) return Failure(app_error(keys::kExportUnsupportedFileType, asked_format.text));
  const auto& asked_depth = task.format.bit_depth;
  // No depth asked means follow the source; a depth asked but not recognised is an error, not a
  // fallback.
  if (asked_depth && !asked_depth->value) return Failure(app_error(keys::kExportUnknownBitDepth, asked_depth->text));
  const OutputFormat format = output_format_for(*asked_format.value, task.source_path);
  const OutputSampleFormat sample_format = sample_format_for(asked_depth ? asked_depth->value : std::nullopt,
                                                             header->bit_depth);

  encoder::EncodeJob job;
  // Chunk metadata goes into the job twice, in its own form and in the general one, so an encoder
  // can use either. Plain tags have just the general form and leave source_format as it was.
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
  // "No change" writes what the dialog showed: a source beyond what the
  // format takes (six channels to MP3) is brought into its range, not refused.
  const auto range = format_range_for(*asked_format.value, task.source_path);
  job.sample_rate = output_rate_for(task.format.sample_rate, header->sample_rate, range);
  job.channels = output_channels_for(task.format.channels, header->channels, range);
  // A gain closer to zero than 0.001 dB counts as none: 0.0005 leaves gain_db unset, -3 sets it.
  if (std::fabs(task.gain_db) >= 0.001f) job.gain_db = task.gain_db;
  // The request counts in thousands: 192 becomes 192000.
  if (task.format.bit_rate) job.bit_rate = static_cast<uint32_t>(*task.format.bit_rate * 1000u);
  job.resampler = convert::ResamplerKind::Fft;
  job.format = format;
  job.sample_format = sample_format;

  // Opened before the folder is touched, so a source that cannot be decoded creates no staged
  // file.
  auto opened = open_reader(task.source_path, *header);
  if (!opened) return tl::unexpected(opened.error());

  // The folder is held from here on: every later step is relative to it.
  auto folder = find_below(*target.chosen_folder, target.subdir, DestinationFolder::Create::No);
  if (!folder) return Failure(app_error(keys::kExportOutputCreate, folder.error()));
  auto staged = folder->stage();
  if (!staged) return Failure(app_error(keys::kExportOutputCreate, staged.error()));
  // The descriptor moves to `out`, which does the writing; `staged` is kept for the rename at the
  // end.
  auto out = encoder::BufferedFileOutput::adopt(staged->take_fd());
  const bool pcm = format == OutputFormat::Wav || format == OutputFormat::Aiff;
  // The PCM route takes the metadata as an argument and converts it itself, while the encoders
  // find theirs in the job.
  auto written = pcm ? write_pcm(*header, *opened, job, metadata, *out, target.interrupt)
                     : write_encoded(*header, *opened, job, *out, target.interrupt);
  if (!written) return tl::unexpected(written.error());
  // Returns before place, so an interrupted export leaves the output name as it was.
  if (*written == Pumped::Interrupted) return ExportFileOutcome{ExportFileOutcome::Kind::Interrupted, {}};
  // Syncing comes before the rename, so that a write error surfaces while a file already under the
  // output name is still untouched.
  if (auto synced = out->sync(); !synced) return Failure(app_error(keys::kExportEncodeWrite, synced.error()));
  // Lets go of the output before the rename; nothing may be written after the sync.
  out.reset();
  return place(*staged, target);
}

}  // namespace tarn2::exporting
