#pragma once
// FFmpeg's own log goes into the audio library's log hook (warnings and errors
// only, at debug level), never to standard error.
#include "audio_log.h"

namespace audio_core::ffmpeg {

// Routes FFmpeg's library log into the hook and caps the size of any one of
// FFmpeg's allocations at 256 MiB; called once by every opener.
void route_ffmpeg_log() noexcept;

}  // namespace audio_core::ffmpeg
