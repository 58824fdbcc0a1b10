// Files made by sox and ffmpeg at test time, read by our header parser and PCM
// reader, and checked against what ffprobe says and what ffmpeg decodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "decoder/pcm_reader.h"
#include "parser/byte_builder.h"
#include "parser/header_parser.h"

using namespace audio_core;

namespace {

// Makes short WAV and AIFF files with sox and ffmpeg, parses each header with the project's parser
// and compares the fields with ffprobe, then requires the samples read through PcmFileReader to
// equal ffmpeg's decoding. Tool calls go through run, which returns standard output as raw bytes,
// so probe text and sample data share one path. Exit codes are not checked: a tool that produces
// nothing shows up later as a header that fails to parse, an empty field or a size mismatch.
std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

// Appends by the byte count fread gives, so NUL bytes in binary sample output survive. Standard
// error is discarded, which keeps tool messages out of the result.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

bool have(const char* tool) { return !run(std::string("command -v ") + tool).empty(); }

// With nw=1 the section wrappers are left out, so the text is plain key=value lines such as
// "channels=2".
std::map<std::string, std::string> ffprobe_stream(const std::string& path) {
  const std::string text = run(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=sample_rate,channels,bits_per_sample,duration_ts -of default=nw=1 " +
      shell_quote(path));
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return fields;
}

std::vector<float> ffmpeg_samples(const std::string& path) {
  const std::string raw = run("ffmpeg -v error -i " + shell_quote(path) + " -f f32le -c:a pcm_f32le -");
  // Four bytes make one float, and the division drops an incomplete tail. The copy takes the f32le
  // bytes as they are, so it relies on a little-endian host.
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

struct Made {
  const char* name;
  const char* command;  // {out} is replaced by the file path
  const char* file_type;
  const char* encoding;
  bool little_endian;
};

}  // namespace

TEST(ReferenceTools, HeadersAndSamplesMatchFfprobeAndFfmpeg) {
  if (!have("sox") || !have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "sox/ffmpeg not installed";
  const Made cases[] = {
      {"wav s16", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.3 sine 440 sine 660", "wav", "pcm", true},
      {"wav s24 extensible", "sox -n -r 48000 -c 2 -b 24 {out} synth 0.25 sine 1000", "wav", "pcm", true},
      {"wav u8", "sox -n -r 8000 -c 1 -b 8 {out} synth 0.5 sine 300", "wav", "pcm", true},
      {"wav s32 six channels", "sox -n -r 32000 -c 6 -b 32 {out} synth 0.1 sine 500", "wav", "pcm", true},
      {"wav float", "sox -n -r 96000 -c 1 -e floating-point -b 32 {out} synth 0.2 sine 200 gain -3", "wav", "float",
       true},
      {"wav double", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.2:r=44100 -c:a pcm_f64le -y {out}", "wav", "float",
       true},
      {"wav with info",
       "ffmpeg -v error -f lavfi -i sine=f=440:d=0.2:r=22050 -metadata title=Hello -c:a pcm_s16le -y {out}", "wav",
       "pcm", true},
      {"aiff s16", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.3 sine 440", "aiff", "pcm", false},
      {"aiff s24", "sox -n -r 48000 -c 1 -b 24 {out} synth 0.3 sine 440", "aiff", "pcm", false},
      {"aiff s8", "sox -n -r 11025 -c 1 -b 8 {out} synth 0.3 sine 440", "aiff", "pcm", false},
      {"aifc sowt", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.2:r=22050 -ac 2 -c:a pcm_s16le -y {out}", "aifc", "pcm",
       true},
      {"aifc none", "sox -n -r 22050 -c 2 -b 16 -t aifc {out} synth 0.2 sine 440", "aifc", "pcm", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = c.name;
    // rfind(prefix, 0) == 0 tests for a prefix, so the case name decides the extension and with it
    // the container the tool writes. "aifc sowt" gets .aiff; its little-endian codec is what makes
    // the expected type aifc.
    const char* ext = name.rfind("wav", 0) == 0 ? ".wav" : name.rfind("aifc none", 0) == 0 ? ".aifc" : ".aiff";
    const std::string path = (test_bytes::temp_dir() / ("made" + std::to_string(index++) + ext)).string();
    std::string command = c.command;
    // Every command must contain {out}: without it find gives npos and replace throws.
    command.replace(command.find("{out}"), 5, shell_quote(path));
    run(command);
    auto header = parser::parse_header_from_path(path);
    ASSERT_TRUE(header) << c.name << ": " << header.error().to_string() << " (" << command << ")";
    auto probe = ffprobe_stream(path);
    EXPECT_EQ(audio_core::file_type_text(header->file_type), c.file_type) << c.name;
    EXPECT_EQ(audio_core::encoding_text(header->encoding), c.encoding) << c.name;
    EXPECT_EQ(header->little_endian, c.little_endian) << c.name;
    // Indexing the map with an absent key yields an empty string, so a field ffprobe did not
    // report fails the comparison.
    EXPECT_EQ(std::to_string(header->sample_rate), probe["sample_rate"]) << c.name;
    EXPECT_EQ(std::to_string(header->channels), probe["channels"]) << c.name;
    EXPECT_EQ(std::to_string(header->bit_depth), probe["bits_per_sample"]) << c.name;
    // Samples are counted per channel: 0.3 s at 44100 Hz is 13230, for stereo as well.
    EXPECT_EQ(std::to_string(header->total_samples), probe["duration_ts"]) << c.name;
    EXPECT_EQ(std::to_string(header->total_samples) + "\n", run("soxi -s " + shell_quote(path))) << c.name;
    if (std::string(c.name) == "wav with info") {
      ASSERT_TRUE(header->metadata) << c.name;
      EXPECT_EQ(header->metadata->title, "Hello");
    }

    auto reader = decoder::PcmFileReader::open(path, *header);
    ASSERT_TRUE(reader) << c.name;
    std::vector<float> ours, block(1000 * header->channels);
    while (true) {
      auto n = reader->read_frames(block);
      ASSERT_TRUE(n) << c.name << ": " << n.error().to_string();
      if (*n == 0) break;
      // Only the first *n frames of the block belong to this read; on a short read the rest may be
      // left from an earlier one.
      ours.insert(ours.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(*n * header->channels));
    }
    const auto theirs = ffmpeg_samples(path);
    // Must be fatal, because the loop below indexes theirs by the size of ours.
    ASSERT_EQ(ours.size(), theirs.size()) << c.name;
    size_t differ = 0;
    // Exact comparison without tolerance, counted so that a bad decode gives one failure instead
    // of thousands.
    for (size_t i = 0; i < ours.size(); ++i) differ += ours[i] != theirs[i];
    EXPECT_EQ(differ, 0u) << c.name;
  }
}
