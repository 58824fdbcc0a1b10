#pragma once
// The compressed readers' names for the byte windows of io/byte_window.h.
#include "io/byte_window.h"
#include "parser/compressed/bytes.h"

namespace audio_core::parser::compressed {

using io::ByteWindow;
using io::FileWindow;
using io::MemoryWindow;

}  // namespace audio_core::parser::compressed
