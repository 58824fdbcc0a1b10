// The engine's diagnostic log keeps the newest 1000 lines and hands each out once.
#include <gtest/gtest.h>

#include "playback/debug_log.h"

namespace audio_core::playback {
namespace {

TEST(DebugLog, KeepsTheNewestThousandLinesAndHandsEachOutOnce) {
  (void)take_debug_logs();
  EXPECT_TRUE(take_debug_logs().empty());
  for (int i = 0; i < 1001; ++i) push_debug_log("line " + std::to_string(i));
  push_debug_log("two\nlines");
  const auto lines = take_debug_logs();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "two\nlines");
  EXPECT_TRUE(take_debug_logs().empty());
}

}  // namespace
}  // namespace audio_core::playback
