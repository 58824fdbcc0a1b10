/*
 * Checks that messages from FFmpeg and from the audio code reach an installed log hook with the
 * expected target and level. The hook stores a copy of each event under a mutex. The test parses
 * and decodes a damaged file, tries to open a missing one, and then searches the stored events.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "decoder/compressed/compressed_reader.h"
#include "decoder/compressed/whole_file.h"
#include "ffmpeg/log_hook.h"
#include "fixtures.h"
#include "parser/compressed/path_header.h"

namespace {

using namespace audio_core::ffmpeg;
using audio_core::log_event;
using audio_core::LogLevel;
using audio_core::set_log_hook;

struct Event {
  LogLevel level;
  std::string target;
  std::string message;
};

std::mutex g_mutex;
std::vector<Event> g_events;

void capture(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_mutex);
  // The views are copied into strings because the events are read long after the call that passed
  // them.
  g_events.push_back({level, std::string(target), std::string(message)});
}

bool seen(std::string_view target, std::string_view text_start, LogLevel level) {
  std::lock_guard lock(g_mutex);
  for (const Event& e : g_events)
    if (e.target == target && e.message.rfind(text_start, 0) == 0 && e.level == level) return true;
  return false;
}

// Clears old events before the hook goes in. The destructor removes the hook even when an ASSERT
// leaves the test early, so later tests do not log into it.
struct HookScope {
  HookScope() {
    std::lock_guard lock(g_mutex);
    g_events.clear();
    set_log_hook(capture);
  }
  ~HookScope() { set_log_hook(nullptr); }
};

TEST(FfmpegLog, LibraryMessagesAndOurWarningsReachTheHook) {
  HookScope scope;
  // FFmpeg's complaints about the damaged frame arrive as our debug events.
  const std::string& damaged = compressed_test::fixture("damaged.mp3");
  auto header = audio_core::parser::compressed::parse_compressed_header(damaged, 1, 0);
  ASSERT_TRUE(header.has_value());
  auto decoded = audio_core::decoder::decode_whole_file(compressed_test::read_file(damaged));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(seen("audio_core::ffmpeg", "", LogLevel::Debug));
  EXPECT_TRUE(seen("audio_core::decoder::compressed", "[MP3 Gapless] enc_delay=576, dec_delay=529, total_delay=1105",
                   LogLevel::Debug));
  audio_core::parser::AudioHeader m4a;
  m4a.file_type = audio_core::AudioFileType::M4a;
  auto missing = audio_core::decoder::CompressedReader::open(compressed_test::scratch_path("gone.m4a"), m4a);
  EXPECT_FALSE(missing.has_value());
  EXPECT_TRUE(
      seen("audio_core::decoder::compressed_reader", "AAC/M4A ギャップレス情報の読み込みに失敗: ", LogLevel::Warn));
}

}  // namespace
