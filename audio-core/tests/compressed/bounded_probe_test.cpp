// Header parsing of compressed files reads only what a header needs: the
// result is the one a read of the whole file gives, and a file of a gigabyte
// costs the reads of a small one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>

#include "fixtures.h"
#include "io/file.h"
#include "io/probe_reader.h"
#include "parser/compressed/mp4_atoms.h"
#include "parser/compressed/path_header.h"

namespace {

using namespace compressed_test;
namespace io = audio_core::io;
namespace pc = audio_core::parser::compressed;
using audio_core::parser::AudioHeader;

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(BoundedProbe, PathHeaderIsTheWholeFileHeader) {
  for (const char* name : {"flac.flac",    "s24.flac",  "tags.flac", "foreign.flac", "cover.flac", "flac.oga",
                           "vorbis.ogg",   "tags.ogg",  "lame.mp3",  "notag.mp3",    "mono.mp3",   "id3.mp3",
                           "damaged.mp3",  "cover.mp3", "aac.m4a",   "tags.m4a",     "long.m4a",   "itunes.m4a",
                           "surround.m4a", "aac.aac",   "id3.aac",   "surround.aac"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = read_file(fixture(name));
    auto from_path = pc::parse_compressed_header(fixture(name), bytes.size(), 7);
    auto whole = pc::parse_compressed_bytes(bytes, bytes.size(), 7);
    ASSERT_TRUE(from_path.has_value()) << from_path.error().to_string();
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    EXPECT_EQ(*from_path, *whole);
  }
}

// A copy of a fixture whose interesting part lies a gigabyte into the file:
// the bytes up to `split`, a hole (read back as zeros, taking no disk), then
// the rest. `gap_header` is written at the start of the hole.
std::string with_hole(const std::string& name, const std::vector<uint8_t>& bytes, size_t split,
                      const std::vector<uint8_t>& gap_header) {
  const std::string path = scratch_path(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  const auto put = [&](const uint8_t* data, size_t size, uint64_t at) {
    EXPECT_EQ(::pwrite(fd, data, size, static_cast<off_t>(at)), static_cast<ssize_t>(size));
  };
  put(bytes.data(), split, 0);
  put(gap_header.data(), gap_header.size(), split);
  if (bytes.size() > split) put(bytes.data() + split, bytes.size() - split, split + kGiB);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(split + kGiB + (bytes.size() - split))), 0);
  ::close(fd);
  return path;
}

struct Probed {
  AudioHeader header;
  uint64_t bytes_read = 0;
};

Probed probe_path(const std::string& path) {
  auto fd = io::open_read_only(path);
  EXPECT_TRUE(fd.has_value());
  const uint64_t size = io::file_status(fd->get())->size;
  io::ProbeReader probe(fd->get(), size, size);
  io::FileWindow scan(fd->get(), size);
  auto h = pc::parse_compressed_windows(probe, scan, size, 0);
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().to_string());
  return {h.value_or(AudioHeader{}), probe.bytes_read()};
}

TEST(BoundedProbe, AGigabyteFileCostsTheReadsOfASmallOne) {
  // The audio stops where the hole begins in the FLAC and MP3 copies; their
  // frame counts come from STREAMINFO and the Xing frame. The M4A copy puts a
  // 1 GiB "free" atom between the sample data and the "moov" at the end.
  const std::vector<uint8_t> flac = read_file(fixture("tags.flac"));
  const std::vector<uint8_t> mp3 = read_file(fixture("id3.mp3"));
  const std::vector<uint8_t> m4a = read_file(fixture("tags.m4a"));
  const auto moov = pc::find_atom(m4a, "moov");
  ASSERT_TRUE(moov.has_value());
  const size_t moov_at = static_cast<size_t>(moov->whole.data() - m4a.data());
  ASSERT_EQ(moov_at + moov->whole.size(), m4a.size()) << "moov is not the last atom";
  const uint32_t free_size = static_cast<uint32_t>(kGiB);
  const std::vector<uint8_t> free_atom = {uint8_t(free_size >> 24),
                                          uint8_t(free_size >> 16),
                                          uint8_t(free_size >> 8),
                                          uint8_t(free_size),
                                          'f',
                                          'r',
                                          'e',
                                          'e'};
  const struct {
    const char* small;
    std::string large;
  } cases[] = {
      {"tags.flac", with_hole("large.flac", flac, flac.size(), {})},
      {"id3.mp3", with_hole("large.mp3", mp3, mp3.size(), {})},
      {"tags.m4a", with_hole("large.m4a", m4a, moov_at, free_atom)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.small);
    const Probed small = probe_path(fixture(c.small));
    const Probed large = probe_path(c.large);
    EXPECT_EQ(large.header.total_samples, small.header.total_samples);
    EXPECT_EQ(large.header.sample_rate, small.header.sample_rate);
    EXPECT_EQ(large.header.channels, small.header.channels);
    EXPECT_EQ(large.header.metadata, small.header.metadata);
    ASSERT_TRUE(large.header.metadata.has_value());
    EXPECT_LT(large.bytes_read, 2u * 1024 * 1024);
    // And the path entry agrees with the windows.
    EXPECT_EQ(pc::parse_compressed_header(c.large, kGiB, 0)->total_samples, small.header.total_samples);
  }
}

TEST(ProbeReader, CachesHeadAndTailAndStopsAtItsBudget) {
  std::vector<uint8_t> bytes(1024 * 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  const std::string path = scratch_path("probe-reader.bin");
  write_file(path, bytes);
  auto fd = io::open_read_only(path);
  ASSERT_TRUE(fd.has_value());
  const auto same = [&](std::span<const uint8_t> got, uint64_t at, size_t count) {
    return got.size() == count && std::equal(got.begin(), got.end(), bytes.begin() + static_cast<long>(at));
  };

  io::ProbeReader reader(fd->get(), bytes.size(), 400 * 1024);
  EXPECT_TRUE(same(reader.read(0, 10), 0, 10));
  EXPECT_TRUE(same(reader.read(1000, 4000), 1000, 4000));
  EXPECT_EQ(reader.bytes_read(), io::ProbeReader::kHeadWindow);                      // the head is read once
  EXPECT_TRUE(same(reader.read(bytes.size() - 128, 500), bytes.size() - 128, 128));  // cut at the end
  EXPECT_TRUE(same(reader.read(bytes.size() - 100000, 16), bytes.size() - 100000, 16));
  EXPECT_EQ(reader.bytes_read(), io::ProbeReader::kHeadWindow + io::ProbeReader::kTailWindow);
  EXPECT_TRUE(same(reader.read(500000, 100), 500000, 100));
  EXPECT_TRUE(reader.read(bytes.size(), 1).empty());
  EXPECT_FALSE(reader.over_budget());
  // 256 KiB are spent; a read of 200 KiB more gets what the budget leaves.
  const auto cut = reader.read(300000, 200 * 1024);
  EXPECT_TRUE(same(cut, 300000, 144 * 1024));
  EXPECT_TRUE(reader.over_budget());
  EXPECT_EQ(reader.bytes_read(), 400u * 1024);
  EXPECT_EQ(reader.read_error(), 0);
}

}  // namespace
