#include "ffmpeg/log_hook.h"

#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace audio_core::ffmpeg {
namespace {

constexpr size_t kLargestAllocation = size_t{256} << 20;

void ffmpeg_log_callback(void* avcl, int level, const char* fmt, va_list args) {
  // Warnings and errors only: FFmpeg's informational chatter would drown ours.
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int print_prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &print_prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) log_event(LogLevel::Debug, "audio_core::ffmpeg", text);
}

}  // namespace

void route_ffmpeg_log() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(ffmpeg_log_callback);
    // FFmpeg sizes some tables from counts in the file; one allocation above
    // this is refused (the open or decode then fails) instead of reserving
    // gigabytes for a few bytes of input.
    av_max_alloc(kLargestAllocation);
  });
}

}  // namespace audio_core::ffmpeg
