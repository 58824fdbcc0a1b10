// The one opener: which reader a header's file type gets, the frames it
// promises, and a seek that lands on the same samples a read from the start gives.
#include <gtest/gtest.h>

#include <atomic>

#include "compressed/fixtures.h"
#include "decoder/sample_reader.h"
#include "parser/header_parser.h"

namespace {

using audio_core::decoder::open_sample_reader;
using audio_core::decoder::SampleReader;

// Opens WAV, AIFF and compressed files through open_sample_reader and checks that the reader
// agrees with the parsed header on channels and length. A full read from the start then serves as
// the reference for seeks: after each seek, read_rest drains the reader, and its output must equal
// the tail of that reference.
std::vector<float> read_rest(SampleReader& reader) {
  std::vector<float> out, block(1000 * reader.channels());
  for (;;) {
    auto n = reader.read_frames(block);
    EXPECT_TRUE(n.has_value());
    // EXPECT_TRUE does not leave the function, so a failed read has to end the loop here before *n
    // is used.
    if (!n || *n == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(*n * reader.channels()));
  }
  return out;
}

TEST(SampleReaderOpener, PicksTheReaderByFileTypeAndSeeksToTheSameSamples) {
  const std::string aiff = compressed_test::scratch_path("opener.aiff");
  compressed_test::run("sox '" + compressed_test::fixture("source.wav") + "' '" + aiff + "'");
  struct Case {
    std::string path;
    bool compressed;
  };
  const Case cases[] = {{compressed_test::fixture("source.wav"), false}, {aiff, false},
                        {compressed_test::fixture("lame.mp3"), true},    {compressed_test::fixture("aac.m4a"), true},
                        {compressed_test::fixture("aac.aac"), true},     {compressed_test::fixture("vorbis.ogg"), true},
                        {compressed_test::fixture("flac.flac"), true}};
  const std::atomic<bool> keep_going{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto header = audio_core::parser::parse_header_from_path(c.path);
    ASSERT_TRUE(header.has_value());
    auto reader = open_sample_reader(c.path, *header);
    ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
    EXPECT_EQ(reader->compressed(), c.compressed);
    EXPECT_EQ(reader->channels(), header->channels);
    EXPECT_EQ(reader->expected_frames(), header->total_samples);
    const std::vector<float> whole = read_rest(*reader);
    EXPECT_EQ(whole.size(), header->total_samples * header->channels);

    // Back to a frame in the middle, then forward past it, from a read position behind it.
    const uint64_t ch = header->channels;
    // The first seek goes back from the end of the file. Line by line after that, the half-way
    // seek below sets the starting point: 12345 is reached backwards from 15000, and 50000
    // forwards from 6172.
    for (const uint64_t frame : {uint64_t{30000}, uint64_t{12345}, uint64_t{50000}}) {
      ASSERT_TRUE(reader->seek_to_frame(frame, keep_going).has_value());
      const std::vector<float> rest = read_rest(*reader);
      // The equal sizes keep std::equal inside whole. The subtraction is unsigned, so every
      // fixture needs at least 50000 frames.
      ASSERT_EQ(rest.size(), whole.size() - frame * ch) << frame;
      EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<long>(frame * ch))) << frame;
      ASSERT_TRUE(reader->seek_to_frame(frame / 2, keep_going).has_value());
    }
  }
}

}  // namespace
