#pragma once
// The metadata half of export verification: what each format can carry, which
// fields that both formats carry were lost on the way, whether the loops survived
// as far as the formats allow, and whether title, artist and copyright are equal.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/header.h"
#include "parser/metadata.h"

namespace audio_core::verify {

// One field of AudioMetadata, numbered in the record's order (unknown chunks excluded).
using MetadataField = uint8_t;
inline constexpr MetadataField kMetadataFieldCount = 54;

// "Title", "Artist", ... "Ixml".
std::string_view metadata_field_name(MetadataField field);
bool has_metadata_field(const parser::AudioMetadata& metadata, MetadataField field);

enum class LoopCapability { None = 0, Single = 1, Multiple = 2 };

struct MetadataSupport {
  std::vector<MetadataField> fields;  // ascending
  LoopCapability loops = LoopCapability::None;
};

MetadataSupport metadata_support_for_kind(parser::AudioFileKind kind);

enum class LoopExpectation { NoSourceLoops = 0, LoopsLost = 1, SingleLoopPreserved = 2, FullPreservation = 3 };
std::string_view loop_expectation_name(LoopExpectation expectation);

struct MetadataVerification {
  bool preserved = true;
  bool title_match = true;
  bool artist_match = true;
  bool copyright_match = true;
  uint64_t preserved_count = 0;
  uint64_t unexpected_loss_count = 0;
  std::vector<std::string> unexpected_loss_fields;  // in field order
  bool loops_preserved = true;
  std::vector<std::string> issues;
};

// The file's metadata from its bytes, read by the reader of its kind; never fails.
parser::AudioMetadata read_file_metadata(std::span<const uint8_t> bytes, parser::AudioFileKind kind);

bool metadata_verdict(uint64_t lost_count, LoopExpectation expectation, uint64_t source_loops, uint64_t output_loops,
                      bool first_loop_matches);

// `rate_ratio` is output rate / source rate: loop positions of the source are
// moved to the output's rate before they are compared (within one frame).
MetadataVerification verify_metadata_preservation(const parser::AudioMetadata& source,
                                                  parser::AudioFileKind source_kind,
                                                  const parser::AudioMetadata& output,
                                                  parser::AudioFileKind output_kind, double rate_ratio = 1.0);
}  // namespace audio_core::verify

namespace support {

template <>
struct RecordTraits<audio_core::verify::MetadataVerification> {
  using R = audio_core::verify::MetadataVerification;
  static constexpr std::string_view name = "MetadataVerification";
  static inline const auto fields = std::make_tuple(
      required("preserved", &R::preserved), required("titleMatch", &R::title_match),
      required("artistMatch", &R::artist_match), required("copyrightMatch", &R::copyright_match),
      required("preservedCount", &R::preserved_count), required("unexpectedLossCount", &R::unexpected_loss_count),
      required("unexpectedLossFields", &R::unexpected_loss_fields), required("loopsPreserved", &R::loops_preserved),
      required("issues", &R::issues));
};

}  // namespace support
