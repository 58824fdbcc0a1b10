// Reads the headers of 1,000 generated WAV and AIFF files (with INFO, bext and
// smpl chunks) with our parser and opens the same files with libavformat
// (open + find_stream_info), and prints the ratio of the two times. Also
// counts the bytes read for the header of a WAV whose data chunk is 1 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "parser/byte_source.h"
#include "parser/header_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

void le16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
void be16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void be32(Bytes& b, uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}
void str(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

void riff_chunk(Bytes& out, const std::string& id, const Bytes& body) {
  str(out, id);
  le32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
}

void aiff_chunk(Bytes& out, const std::string& id, const Bytes& body) {
  str(out, id);
  be32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
}

Bytes make_wav(int n, uint64_t data_bytes) {
  Bytes fmt;
  le16(fmt, 1), le16(fmt, 2), le32(fmt, 48000), le32(fmt, 192000), le16(fmt, 4), le16(fmt, 16);
  Bytes info;
  str(info, "INFO");
  for (const char* id : {"INAM", "IART", "ICMT", "ISFT"}) {
    Bytes text;
    str(text, std::string(id) + " text of file " + std::to_string(n));
    text.push_back(0);
    riff_chunk(info, id, text);
  }
  Bytes bext(602, 0);
  const std::string desc = "description " + std::to_string(n);
  std::copy(desc.begin(), desc.end(), bext.begin());
  Bytes smpl(36, 0);
  smpl[28] = 1;
  Bytes loop(24, 0);
  loop[8] = 10, loop[12] = 200;
  smpl.insert(smpl.end(), loop.begin(), loop.end());

  Bytes body;
  str(body, "WAVE");
  riff_chunk(body, "fmt ", fmt);
  riff_chunk(body, "bext", bext);
  riff_chunk(body, "LIST", info);
  riff_chunk(body, "smpl", smpl);
  riff_chunk(body, "data", Bytes(data_bytes, 0));
  Bytes file;
  str(file, "RIFF");
  le32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes make_aiff(int n, uint32_t frames) {
  Bytes comm;
  be16(comm, 2), be32(comm, frames), be16(comm, 16);
  const uint8_t rate48k[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
  comm.insert(comm.end(), rate48k, rate48k + 10);
  Bytes ssnd(8, 0);
  ssnd.resize(8 + uint64_t{frames} * 4);
  Bytes name;
  str(name, "name of file " + std::to_string(n));
  Bytes mark;
  be16(mark, 2);
  be16(mark, 1), be32(mark, 10), mark.push_back(0), mark.push_back(0);
  be16(mark, 2), be32(mark, 200), mark.push_back(0), mark.push_back(0);
  Bytes inst(20, 0);
  inst[9] = 1, inst[11] = 1, inst[13] = 2;
  Bytes body;
  str(body, "AIFF");
  aiff_chunk(body, "COMM", comm);
  aiff_chunk(body, "NAME", name);
  aiff_chunk(body, "MARK", mark);
  aiff_chunk(body, "INST", inst);
  aiff_chunk(body, "SSND", ssnd);
  Bytes file;
  str(file, "FORM");
  be32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  const auto dir = std::filesystem::temp_directory_path() / ("bench-header-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    const bool wav = i % 2 == 0;
    const std::string path = (dir / ((wav ? "f" : "a") + std::to_string(i) + (wav ? ".wav" : ".aiff"))).string();
    write_file(path, wav ? make_wav(i, 48000 * 4 / 10) : make_aiff(i, 4800));
    paths.push_back(path);
  }

  // Warm the page cache for both readers alike.
  for (const auto& p : paths) (void)audio_core::parser::parse_header_from_path(p);

  size_t with_metadata = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto& p : paths) {
    auto h = audio_core::parser::parse_header_from_path(p);
    if (!h) {
      std::fprintf(stderr, "parse failed: %s: %s\n", p.c_str(), h.error().to_string().c_str());
      return 1;
    }
    with_metadata += h->metadata.has_value() || h->loop_start_sample.has_value();
  }
  const double ours = seconds_since(start);

  start = std::chrono::steady_clock::now();
  for (const auto& p : paths) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, p.c_str(), nullptr, nullptr) != 0) {
      std::fprintf(stderr, "libavformat could not open %s\n", p.c_str());
      return 1;
    }
    avformat_find_stream_info(ctx, nullptr);
    avformat_close_input(&ctx);
  }
  const double reference = seconds_since(start);

  std::printf("headers of 1000 WAV/AIFF files: ours %.1f ms, libavformat %.1f ms, ratio %.1fx faster "
              "(goal: at least 5x); %zu headers carried metadata or loops\n",
              ours * 1000, reference * 1000, reference / ours, with_metadata);

  // A WAV whose data chunk is 1 GiB (sparse), with a LIST chunk after the data.
  const std::string large = (dir / "large.wav").string();
  {
    Bytes head = make_wav(0, 0);
    const uint64_t data_size = uint64_t{1} << 30;
    head.resize(head.size() - 4);  // the data chunk's size field is rewritten below
    le32(head, static_cast<uint32_t>(data_size));
    Bytes tail;
    Bytes info;
    str(info, "INFO");
    Bytes text;
    str(text, "after the data");
    text.push_back(0);
    riff_chunk(info, "INAM", text);
    riff_chunk(tail, "LIST", info);
    const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + data_size)) !=
            static_cast<ssize_t>(tail.size())) {
      std::fprintf(stderr, "could not write %s\n", large.c_str());
      return 1;
    }
    ::close(fd);
  }
  auto fd = audio_core::parser::open_read_only(large);
  auto status = audio_core::parser::file_status(fd->get());
  audio_core::parser::FileSource source(fd->get());
  auto h = audio_core::parser::parse_wav_header(source, status->size, status->modified_at);
  std::printf("header of a WAV with a 1 GiB data chunk: %llu bytes read (%s)\n",
              static_cast<unsigned long long>(source.bytes_read()),
              h && h->metadata ? "LIST after the data found" : "LIST not found");

  std::filesystem::remove_all(dir);
  return 0;
}
