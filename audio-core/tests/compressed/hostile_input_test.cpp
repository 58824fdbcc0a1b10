// Truncated and damaged copies of real files through every reader of
// untrusted bytes: no reader may read outside its buffer (the sanitizer build
// checks that), tags and gapless figures are all-or-nothing, and the header and
// whole-file paths either refuse cleanly or return what the bytes hold.
#include <gtest/gtest.h>

#include "decoder/compressed/whole_file.h"
#include "fixtures.h"
#include "parser/compressed/flac_metadata.h"
#include "parser/compressed/frame_count.h"
#include "parser/compressed/gapless.h"
#include "parser/compressed/in_memory_header.h"
#include "parser/compressed/mp4_tags.h"

namespace {

using namespace compressed_test;
using namespace audio_core::parser::compressed;
using audio_core::decoder::decode_whole_file;

const char* const kFiles[] = {"tags.flac", "foreign.flac", "tags.m4a", "aac.m4a", "tags.ogg",
                              "id3.mp3",   "lame.mp3",     "aac.aac",  "flac.oga"};

void run_pure_readers(Bytes b) {
  (void)read_flac_metadata(b);
  (void)read_mp4_metadata(b);
  (void)read_ogg_comments(b);
  (void)mp4_channel_count(b);
  (void)read_itunsmpb(b);
  (void)read_lame_gapless(b);
  (void)starts_with_mpeg_frame(b);
  MemoryWindow window(b);
  for (StreamFormat f :
       {StreamFormat::Flac, StreamFormat::Mp3, StreamFormat::Adts, StreamFormat::Mp4, StreamFormat::Ogg})
    (void)untrimmed_frame_count(window, f);
}

TEST(CompressedHostile, EveryPrefixOfTheHeadThroughThePureReaders) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = read_file(fixture(name));
    const size_t head = std::min<size_t>(whole.size(), 6000);
    for (size_t n = 0; n <= head; ++n) {
      // A copy of exactly n bytes, so reading past it is caught.
      const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<long>(n));
      run_pure_readers(prefix);
    }
    // The tags never come out partial: a prefix gives the full result or none.
    const auto flac = read_flac_metadata(whole);
    const auto ogg = read_ogg_comments(whole);
    for (size_t n = 0; n <= head; n += 97) {
      const Bytes prefix(whole.data(), n);
      const auto f = read_flac_metadata(prefix);
      if (f && f->title) {
        EXPECT_EQ(f->title, flac->title);
      }
      const auto o = read_ogg_comments(prefix);
      if (o) {
        EXPECT_EQ(o, ogg);
      }
    }
  }
}

TEST(CompressedHostile, FlippedBytesThroughThePureReaders) {
  for (const char* name : kFiles) {
    std::vector<uint8_t> bytes = read_file(fixture(name));
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> copy = bytes;
      for (int k = 0; k < 8; ++k) {
        seed = seed * 1103515245u + 12345u;
        const size_t at = (seed >> 8) % std::min<size_t>(copy.size(), 8192);
        copy[at] = static_cast<uint8_t>(seed >> 24);
      }
      run_pure_readers(copy);
    }
  }
}

TEST(CompressedHostile, TruncatedFilesThroughHeaderAndWholeFileDecoding) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = read_file(fixture(name));
    const auto full = decode_whole_file(whole);
    ASSERT_TRUE(full.has_value());
    for (size_t parts : {2, 3, 5, 10}) {
      const std::vector<uint8_t> cut(whole.begin(),
                                     whole.begin() + static_cast<long>(whole.size() - whole.size() / parts));
      auto header = parse_header_from_bytes(cut);
      auto decoded = decode_whole_file(cut);
      if (decoded) {
        EXPECT_LE(decoded->samples.size(), full->samples.size());
      }
      if (header && decoded) {
        EXPECT_LE(decoded->samples.size(), header->total_samples * header->channels);
      }
    }
    // Garbage after the end changes neither the header nor the samples.
    std::vector<uint8_t> padded = whole;
    for (int i = 0; i < 20000; ++i) padded.push_back(static_cast<uint8_t>(i * 31 + 5));
    const auto header = parse_header_from_bytes(whole);
    const auto padded_header = parse_header_from_bytes(padded);
    ASSERT_TRUE(header.has_value() && padded_header.has_value());
    EXPECT_EQ(padded_header->total_samples, header->total_samples);
    const auto padded_decoded = decode_whole_file(padded);
    ASSERT_TRUE(padded_decoded.has_value());
    EXPECT_EQ(padded_decoded->samples, full->samples);
  }
}

}  // namespace

namespace {

// A FLAC head whose STREAMINFO declares 2^36 - 1 frames of 8 channels, and no
// audio: a declared count is a hint, never the size of an allocation.
TEST(CompressedHostile, ADeclaredFrameCountDoesNotSizeTheOutput) {
  std::vector<uint8_t> b = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
  // 44100 Hz (20 bits), 8 channels (3 bits: 7), 16 bits (5 bits: 15), 36 bits of frames all set.
  const uint64_t packed = (uint64_t{44100} << 44) | (uint64_t{7} << 41) | (uint64_t{15} << 36) |
                          ((uint64_t{1} << 36) - 1);
  for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(packed >> shift));
  b.resize(b.size() + 16, 0);  // MD5
  ASSERT_EQ(b.size(), 42u);
  const auto decoded = decode_whole_file(b);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(), "ファイル破損: No samples decoded");
}

}  // namespace
