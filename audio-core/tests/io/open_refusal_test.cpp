// Every reader opens its path through one door that refuses a FIFO, a
// directory or a device at once instead of waiting on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "decoder/compressed/compressed_reader.h"
#include "decoder/pcm_reader.h"
#include "ffmpeg/demuxer.h"
#include "parser/byte_builder.h"
#include "parser/compressed/path_header.h"
#include "parser/header_parser.h"

namespace {

using namespace std::chrono_literals;

// Runs fn on its own thread: if the open were to block, the test fails after
// a generous wait instead of hanging the suite (the stuck thread is left behind).
std::string within_a_while(std::function<std::string()> fn) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  std::thread([done, fn = std::move(fn)] { done->set_value(fn()); }).detach();
  if (result.wait_for(60s) != std::future_status::ready) return "still waiting after 60 s";
  return result.get();
}

std::string fifo_path() {
  const auto path = test_bytes::temp_dir() / "pipe.wav";
  std::filesystem::remove(path);
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path.string();
}

TEST(SafeOpen, RefusesWhatIsNotARegularFileAtOnceOnEveryReader) {
  // Files of /proc and /sys pass for regular but are kernel interfaces that may block for ever.
  const std::string paths[] = {fifo_path(), test_bytes::temp_dir().string(), "/dev/null", "/proc/self/status",
                               "/sys/kernel/uevent_seqnum"};
  audio_core::parser::AudioHeader pcm;
  pcm.channels = 2;
  pcm.bit_depth = 16;
  pcm.total_samples = 100;
  audio_core::parser::AudioHeader mp3 = pcm;
  mp3.file_type = audio_core::AudioFileType::Mp3;
  mp3.encoding = audio_core::AudioEncoding::Mp3;

  for (const auto& path : paths) {
    EXPECT_EQ(within_a_while([&] { return audio_core::parser::parse_header_from_path(path).error().to_string(); }),
              "I/Oエラー: not a regular file")
        << path;
    EXPECT_EQ(within_a_while([&] { return audio_core::decoder::PcmFileReader::open(path, pcm).error().to_string(); }),
              "I/Oエラー: not a regular file")
        << path;
    EXPECT_EQ(
        within_a_while([&] { return audio_core::decoder::CompressedReader::open(path, mp3).error().to_string(); }),
        "I/Oエラー: not a regular file")
        << path;
    EXPECT_EQ(within_a_while([&] { return audio_core::parser::compressed::read_whole_file(path).error().to_string(); }),
              "not a regular file")
        << path;
    EXPECT_EQ(
        within_a_while([&] { return audio_core::ffmpeg::Demuxer::open_file(path, {"mp3", {}}).error().io.to_string(); }),
        "not a regular file")
        << path;
  }
}

TEST(SafeOpen, OpeningForWritingPassesTheSameDoorAndCreatesAPrivateFile) {
  for (const auto& path : {fifo_path(), std::string("/proc/self/status")}) {
    auto refused = audio_core::io::open_or_create_private(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().to_string(), "not a regular file") << path;
  }
  const auto fresh = test_bytes::temp_dir() / "fresh.db";
  std::filesystem::remove(fresh);
  const mode_t mask = ::umask(0);
  auto made = audio_core::io::open_or_create_private(fresh.string());
  ::umask(mask);
  ASSERT_TRUE(made);
  struct stat st {};
  ASSERT_EQ(::fstat(made->get(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::write(made->get(), "ok", 2), 2);
}

TEST(SafeOpen, StillReadsARegularFileAfterTheNonBlockingOpen) {
  const auto path = test_bytes::write_temp("regular.bin", test_bytes::Bytes(70000, 7));
  auto fd = audio_core::io::open_read_only(path);
  ASSERT_TRUE(fd);
  std::vector<uint8_t> out(70000);
  auto got = audio_core::io::read_fully(fd->get(), out);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 70000u);
  EXPECT_EQ(out.back(), 7);
}

}  // namespace
