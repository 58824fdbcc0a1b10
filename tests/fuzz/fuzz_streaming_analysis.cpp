// The whole streaming analysis (loudness, peaks, waveform, silence,
// anomalies) over whatever header the path parser makes of the input. A
// header's claims must never size what the analysers allocate.
#include <cstdint>

#include "analysis/file_analysis.h"
#include "memfd_file.h"
#include "parser/header_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  auto header = audio_core::parser::parse_header_from_path(file.path());
  if (!header) return 0;
  (void)audio_core::analysis::analyze_audio_streaming(file.path(), {}, *header);
  return 0;
}
