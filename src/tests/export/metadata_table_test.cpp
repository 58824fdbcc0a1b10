// Every metadata field each source format can carry, alone in a source file,
// exported to every output format without stripping and then verified: the
// verification must pass in every cell. A field the output format has a place
// for must arrive there; one it has no place for must not count as lost.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/verify.h"
#include "encoder/encode_to_bytes.h"
#include "export/export_file.h"
#include "export_fixtures.h"
#include "verify/metadata_check.h"

namespace tarn2::exporting {
namespace {

namespace parser = audio_core::parser;
namespace encoder = audio_core::encoder;
namespace verify = audio_core::verify;
using audio_core::AudioFileKind;
using export_test::TempDir;
namespace fs = std::filesystem;

// The positions used below, a marker at frame 1000 and a loop from 100 to 2000, must lie inside
// the audio, so kFrames has to stay above 2000. At this rate 4410 frames last a tenth of a second,
// which keeps the many encodes and exports short.
constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = 4410;

// The record with field `f` alone set to a value of its kind.
parser::AudioMetadata with_field(verify::MetadataField f) {
  // A field is addressed by its number, so the order of the pointer arrays here has to follow the
  // numbering of verify::MetadataField. Numbers 0 to 53 are covered; a higher one would reach the
  // default branch and index past the end of rest, so a new field needs an entry or a case of its
  // own.
  parser::AudioMetadata m;
  std::optional<std::string>* texts[] = {&m.title,   &m.artist,        &m.album, &m.copyright,
                                         &m.comment, &m.creation_date, &m.genre, &m.software};
  // The value carries the field number, so a text that arrives under the wrong field is told apart
  // from the right one. Field 5 is the creation date and gets a year instead.
  if (f < 8) {
    *texts[f] = f == 5 ? "2026" : "value " + std::to_string(f);
    return m;
  }
  switch (f) {
    case 8: m.track_number = 3; break;
    case 9: m.track_total = 9; break;
    case 10: m.disc_number = 1; break;
    case 11: m.disc_total = 2; break;
    case 27: m.bpm = 120.0f; break;
    case 31: m.compilation = true; break;
    case 49: m.markers = {parser::Marker{1, 1000, "marker", std::nullopt}}; break;
    // The same loop, 100 to 2000, is written again as chunks in wav_with and as two markers in
    // aiff_with; the three have to agree.
    case 50: m.loops = {parser::LoopInfo{parser::LoopType::Forward, 100, 2000, 0}}; break;
    case 51: m.instrument = parser::InstrumentInfo{60, 0, 0, 0, 127, 0, 127}; break;
    case 52: {
      parser::BroadcastInfo b;
      b.description = "broadcast";
      b.time_reference = 4410;
      m.broadcast = b;
      break;
    }
    case 53: m.ixml = "<BWFXML/>"; break;
    default: {
      // Starts at field 12, so field 24 is rest[12], the ISRC. The two null entries stand at 27
      // and 31, the tempo and the compilation flag, which have cases above and never get here;
      // they hold the places so that later fields keep their index.
      std::optional<std::string>* rest[] = {
          &m.album_artist, &m.composer,   &m.lyricist,      &m.performer,    &m.conductor,        &m.arranger,
          &m.producer,     &m.engineer,   &m.technician,    &m.encoded_by,   &m.publisher,        &m.label,
          &m.isrc,         &m.language,   &m.license,       nullptr,         &m.initial_key,      &m.mood,
          &m.grouping,     nullptr,       &m.keywords,      &m.description,  &m.lyrics,           &m.organization,
          &m.location,     &m.contact,    &m.subject,       &m.source_media, &m.archive_location, &m.commissioned,
          &m.cropped,      &m.dimensions, &m.dots_per_inch, &m.lightness,    &m.original_medium,  &m.palette_setting,
          &m.source_form};
      *rest[f - 12] = "value " + std::to_string(f);
    }
  }
  return m;
}

// The RIFF chunks that hold the field in a WAV file.
parser::WavMetadata wav_with(verify::MetadataField f, const parser::AudioMetadata& m) {
  // Stays empty for a field with no branch here, such as the track number. The source file can
  // then get that field only through the general record in job.metadata.
  parser::WavMetadata w;
  static const std::pair<verify::MetadataField, const char*> kExtras[] = {
      {2, "IPRD"},  {19, "IENG"}, {20, "ITCH"}, {32, "IKEY"}, {38, "ISBJ"}, {39, "ISRC"}, {40, "IARL"}, {41, "ICMS"},
      {42, "ICRP"}, {43, "IDIM"}, {44, "IDPI"}, {45, "ILGT"}, {46, "IMED"}, {47, "IPLT"}, {48, "ISRF"}};
  // These fields have no named member in InfoChunk and go into its last member, a list of chunk id
  // and text. Album, field 2, is one of them as IPRD, which is why the next block leaves it out
  // and has a null slot for it.
  for (const auto& [field, id] : kExtras) {
    if (field == f) w.info = parser::InfoChunk{{}, {}, {}, {}, {}, {}, {}, {{id, "value " + std::to_string(f)}}};
  }
  if (f < 8 && f != 2) {
    // The chunk has to exist before the array below takes the addresses of its members.
    w.info = parser::InfoChunk{};
    std::optional<std::string>* slots[] = {&w.info->title,   &w.info->artist,        nullptr,        &w.info->copyright,
                                           &w.info->comment, &w.info->creation_date, &w.info->genre, &w.info->software};
    *slots[f] = "value " + std::to_string(f);
  }
  // The label finds its cue point by id, so both carry 1.
  if (f == 49) {
    w.cue_points = std::vector<parser::CuePoint>{{1, 1000, {'d', 'a', 't', 'a'}, 0, 0, 1000}};
    w.adtl = parser::AdtlChunk{{{1, "marker"}}, {}};
  }
  if (f == 50) w.sample = parser::SampleChunk{0, 0, 22676, 60, 0, 0, 0, {{100, 2000, 0}}, {}};
  if (f == 51) w.instrument = parser::InstChunk{60, 0, 0, 0, 127, 0, 127};
  // Reads m.broadcast without a check, so m must come from with_field with the same f.
  if (f == 52) {
    w.bext = parser::BextChunk{};
    w.bext->description = m.broadcast->description;
    w.bext->time_reference = m.broadcast->time_reference;
  }
  if (f == 53) w.ixml = m.ixml;
  return w;
}

// AIFF carries title, artist, copyright and comment as text chunks, and markers,
// the instrument and its loops.
parser::AiffMetadata aiff_with(verify::MetadataField f) {
  parser::AiffMetadata a;
  parser::AiffTexts texts;
  if (f == 0) texts.name = "value 0";
  if (f == 1) texts.author = "value 1";
  if (f == 3) texts.copyright = "value 3";
  if (f == 4) texts.annotations = {"value 4"};
  // Album, field 2, also passes this test and gets an empty set of texts, as AIFF has no text
  // chunk for it in this table.
  if (f < 5) a.texts = texts;
  if (f == 49) a.markers = std::vector<parser::AiffMarker>{{1, 1000, "marker"}};
  if (f == 50 || f == 51) a.instrument = parser::AiffInstrument{60, 0, 0, 127, 0, 127, 0, {}, {}};
  // An AIFF loop holds marker ids, not frame positions. The loop below names markers 1 and 2, and
  // these put it at 100 and 2000. The instrument must already be set by the line above, since the
  // loop is stored in it.
  if (f == 50) {
    a.markers = std::vector<parser::AiffMarker>{{1, 100, "start"}, {2, 2000, "end"}};
    a.instrument->sustain_loop = parser::AiffLoop{1, 1, 2};
  }
  return a;
}

// One source format: the file suffix, the kind used to look up its fields and read it back, and
// the format to encode. Kind and format are separate because m4a and aac share the kind Aac but
// are encoded differently.
struct Source {
  const char* extension;
  AudioFileKind kind;
  encoder::OutputFormat format;
};

// For each source format and each field its kind supports, one small file is encoded and written,
// then exported to all seven outputs. Each export goes through export_file and then
// verify_exported_file, as separate steps. Failed cells are gathered rather than asserted, so one
// run shows the whole table.
TEST(MetadataTable, EverySourceFieldToEveryOutputFormatVerifies) {
  TempDir dir;
  const Source sources[] = {{"wav", AudioFileKind::Wav, encoder::OutputFormat::Wav},
                            {"aiff", AudioFileKind::Aiff, encoder::OutputFormat::Aiff},
                            {"flac", AudioFileKind::Flac, encoder::OutputFormat::Flac},
                            {"mp3", AudioFileKind::Mp3, encoder::OutputFormat::Mp3},
                            {"ogg", AudioFileKind::Ogg, encoder::OutputFormat::Ogg},
                            {"m4a", AudioFileKind::Aac, encoder::OutputFormat::M4a},
                            {"aac", AudioFileKind::Aac, encoder::OutputFormat::Aac}};
  const auto samples = export_test::tone(kFrames, 2, kRate);
  std::vector<std::string> failures;
  size_t cells = 0;
  for (const Source& source : sources) {
    for (verify::MetadataField f : verify::metadata_support_for_kind(source.kind).fields) {
      const auto m = with_field(f);
      encoder::EncodeJob job;
      job.format = source.format;
      job.metadata = m;
      // WAV and AIFF sources also get their native chunks, and source_format says which kind these
      // are. The other formats are written from job.metadata alone.
      if (source.kind == AudioFileKind::Wav) {
        job.wav_metadata = wav_with(f, m);
        job.source_format = encoder::OutputFormat::Wav;
      } else if (source.kind == AudioFileKind::Aiff) {
        job.aiff_metadata = aiff_with(f);
        job.source_format = encoder::OutputFormat::Aiff;
      }
      // Encoded once per field; the seven exports below all read this same source. A failure here
      // ends the test, as no cell of the row could be judged.
      auto bytes = encoder::encode_to_bytes(samples, kRate, 2, job);
      ASSERT_TRUE(bytes);
      const std::string field(verify::metadata_field_name(f));
      // A field our own writer of this format does not store is not a source field.
      if (!verify::has_metadata_field(verify::read_file_metadata(*bytes, source.kind), f)) continue;
      // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
      // before the first export opens the path.
      const fs::path path = dir / (field + "." + source.extension);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      for (const char* output : {"wav", "aiff", "flac", "mp3", "ogg", "m4a", "aac"}) {
        // Counted before the export, so cells that fail are part of the total.
        ++cells;
        ExportTask t;
        t.file_id = "row";
        t.source_path = path.string();
        t.output_dir = (dir / "out").string();
        // Field, source and output are all in the name, so no two cells share a file in the common
        // out folder.
        t.output_filename = field + "-from-" + source.extension + "." + output;
        t.format.format = output;
        // The folder must exist before open_chosen below can hold it.
        fs::create_directories(dir / "out");
        const std::string cell = std::string(source.extension) + " " + field + " -> " + output;
        const HeldFolder chosen = DestinationFolder::open_chosen(t.output_dir);
        auto outcome = export_file(t, {t.output_dir, &chosen, "", t.output_filename, ConflictPolicy::Overwrite, nullptr});
        if (!outcome) {
          failures.push_back(cell + ": " + outcome.error().render());
          continue;
        }
        // Verifies the path the export reports, not the one that was asked for.
        auto result = commands::verify_exported_file({"row", path.string(), outcome->output_path, 0.0f, std::nullopt});
        if (!result) {
          failures.push_back(cell + ": " + result.error().render());
          continue;
        }
        if (!result->passed) {
          std::string issues;
          for (const auto& i : result->issues) issues += " [" + i + "]";
          failures.push_back(cell + ":" + issues);
        }
      }
    }
  }
  // Guards against a table that passes because it is nearly empty: fields that do not read back
  // from the source are skipped silently. With seven cells per field, more than 420 cells means at
  // least 61 source fields were really exported.
  EXPECT_GT(cells, 7u * 60u);
  std::string all;
  for (const auto& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cells << " cells fail:\n" << all;
}

}  // namespace
}  // namespace tarn2::exporting
