/*
 * Checks the untrimmed frame counts of compressed streams, meaning counts that still include
 * encoder priming and padding. Most expectations come from ffprobe's packet count or the known
 * length of the source, and several counts are taken both from memory and through a file
 * descriptor, which must agree. Synthetic and damaged inputs cover 64-bit MP4 sizes,
 * resynchronising and headers cut short.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"
#include "mp4_builder.h"
#include "parser/compressed/frame_count.h"
#include "parser/compressed/gapless.h"
#include "parser/compressed/mp4_track.h"

namespace {

using namespace compressed_test;
using namespace audio_core::parser::compressed;

std::optional<uint64_t> count_in_memory(const std::string& path, StreamFormat format) {
  const std::vector<uint8_t> bytes = read_file(path);
  MemoryWindow window(bytes);
  return untrimmed_frame_count(window, format);
}

std::optional<uint64_t> count_from_file(const std::string& path, StreamFormat format) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_GE(fd, 0);
  // Seeking to the end yields the file size and leaves the descriptor positioned there, not at the
  // start.
  FileWindow window(fd, static_cast<uint64_t>(::lseek(fd, 0, SEEK_END)));
  auto count = untrimmed_frame_count(window, format);
  ::close(fd);
  return count;
}

// If ffprobe fails its text is empty and stoull throws, which gtest reports as a failure of the
// test.
uint64_t packets(const std::string& path) { return std::stoull(ffprobe_stream(path, "nb_read_packets")); }

TEST(CompressedFrameCount, AgreesWithTheStreamsAndTheirSource) {
  struct Case {
    const char* name;
    StreamFormat format;
    uint64_t per_packet;  // 0: the count is the source's frame count
  };
  const Case cases[] = {
      {"flac.flac", StreamFormat::Flac, 0},   {"flac.oga", StreamFormat::Ogg, 0},
      {"vorbis.ogg", StreamFormat::Ogg, 0},   {"lame.mp3", StreamFormat::Mp3, 1152},
      {"notag.mp3", StreamFormat::Mp3, 1152}, {"mono.mp3", StreamFormat::Mp3, 1152},
      {"aac.aac", StreamFormat::Adts, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& path = fixture(c.name);
    // MP3 and ADTS frames have a fixed length, so the expected count is packets times 1152 or
    // 1024, padding included. FLAC and Vorbis state the exact length, 66150.
    const uint64_t expected = c.per_packet == 0 ? kSourceFrames : packets(path) * c.per_packet;
    EXPECT_EQ(count_in_memory(path, c.format), expected);
    EXPECT_EQ(count_from_file(path, c.format), expected);
  }
}

TEST(Mp4FrameCount, SampleTableLessEditListIsTheSource) {
  for (const auto& [name, source_frames] :
       {std::pair{"aac.m4a", kSourceFrames}, std::pair{"long.m4a", uint64_t{3969000}}}) {
    SCOPED_TRACE(name);
    const std::string& path = fixture(name);
    const std::vector<uint8_t> bytes = read_file(path);
    const auto delay = read_itunsmpb(bytes);
    ASSERT_TRUE(delay.has_value());
    EXPECT_EQ(delay->delay, 1024u);  // FFmpeg's AAC encoder priming
    const auto total = count_from_file(path, StreamFormat::Mp4);
    ASSERT_TRUE(total.has_value());
    // For "aac.m4a" the sample table holds 67174 frames, and 67174 - 1024 = 66150. The long file
    // is 90 s * 44100 = 3969000.
    EXPECT_EQ(*total - delay->delay, source_frames);
    EXPECT_EQ(count_in_memory(path, StreamFormat::Mp4), total);
  }
}

TEST(Mp4FrameCount, MoovAfterAMdatWithA64BitSize) {
  ByteVec file = ftyp();
  // mdat with size 1 and a 64-bit size after the type.
  ByteVec mdat = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  // The 64-bit size counts its own 16-byte header: 16 + 100 = 116. Taking the 1 in the short field
  // as the size would keep the walk from reaching moov.
  put_be(mdat, 16 + 100, 8);
  mdat.resize(mdat.size() + 100, 0xAB);
  append(file, mdat);
  // 10 * 2048 + 100 = 20580 units; halving them for 24000 / 48000 gives the 10290 frames expected
  // below.
  append(file, atom("moov", sound_trak({}, 48000, mp4a(0, 2, 24000), stts({{10, 2048}, {1, 100}}))));
  MemoryWindow window(file);
  // 20580 units at 48 kHz media clock, 24 kHz audio.
  EXPECT_EQ(untrimmed_frame_count(window, StreamFormat::Mp4), 10290u);
}

// The damage leaves the first frame and its tag alone, so the count has to come from the tag and
// not from a scan.
TEST(Mp3FrameCount, DamagedMiddleFrameKeepsTheStatedCount) {
  EXPECT_EQ(count_from_file(fixture("damaged.mp3"), StreamFormat::Mp3),
            count_from_file(fixture("lame.mp3"), StreamFormat::Mp3));
}

TEST(Mp3FrameCount, ScanResynchronisesOverDamageAndStopsAtGarbage) {
  std::vector<uint8_t> bytes = read_file(fixture("notag.mp3"));
  const uint64_t whole = packets(fixture("notag.mp3")) * 1152;
  // Damage one frame in the middle (its header too) and add garbage at the end.
  size_t at = 0;
  // Ends on the first frame that starts at or after the half, so the overwrite begins exactly at a
  // header.
  while (at < bytes.size() / 2) {
    const auto header = parse_mpeg_frame_header(std::span<const uint8_t>(bytes).subspan(at, 4));
    ASSERT_TRUE(header.has_value());
    at += header->length;
  }
  for (size_t i = at; i < at + 100; ++i) bytes[i] = 0x55;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<uint8_t>(i * 13));
  MemoryWindow window(bytes);
  const auto count = mp3_frames(window);
  ASSERT_TRUE(count.has_value());
  // Exactly one frame is lost: the scan must find the very next header after the damage and count
  // nothing in the garbage.
  EXPECT_EQ(*count, whole - 1152);
}

TEST(CompressedFrameCount, HostileInputsGiveNoCountOrAPlainOne) {
  const std::vector<uint8_t> zeros(5000, 0);
  // Not an empty input but 5000 zero bytes, with no valid header for any of the five formats.
  MemoryWindow empty(zeros);
  for (StreamFormat f :
       {StreamFormat::Flac, StreamFormat::Mp3, StreamFormat::Adts, StreamFormat::Mp4, StreamFormat::Ogg})
    EXPECT_EQ(untrimmed_frame_count(empty, f), std::nullopt);
  // A FLAC STREAMINFO cut short, an Ogg first page alone.
  std::vector<uint8_t> flac = read_file(fixture("flac.flac"));
  // Leaves the 4-byte marker, the 4-byte block header and 12 of STREAMINFO's 34 bytes, which ends
  // before the total sample count.
  flac.resize(20);
  MemoryWindow short_flac(flac);
  EXPECT_EQ(untrimmed_frame_count(short_flac, StreamFormat::Flac), std::nullopt);
  std::vector<uint8_t> ogg = read_file(fixture("vorbis.ogg"));
  // Cuts inside the first page: its 28-byte header and 12 of the 30 bytes of the Vorbis
  // identification packet remain.
  ogg.resize(40);
  MemoryWindow short_ogg(ogg);
  EXPECT_EQ(untrimmed_frame_count(short_ogg, StreamFormat::Ogg), std::nullopt);
}

}  // namespace
