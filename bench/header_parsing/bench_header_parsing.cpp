// Reads the headers of 1,000 generated WAV and AIFF files (with INFO, bext and
// smpl chunks) with our parser and opens the same files with libavformat
// (open + find_stream_info), and prints the ratio of the two times. Also
// counts the bytes read for the header of a WAV whose data chunk is 1 GiB.
//
// Then the same for compressed files made with flac, lame, ffmpeg and oggenc:
// the headers of 200 short FLAC/MP3/M4A/Ogg files against libavformat's probe
// of the same files; for a 10-minute file of each kind (MP3 with and without
// a Xing/Info frame, M4A with its "moov" first and last) the bytes a header
// reads and its time against reading the whole file; and the peak memory of
// a header of a 10-second, a 10-minute and a 60-minute FLAC, each parsed in a
// child process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "parser/byte_source.h"
#include "parser/compressed/path_header.h"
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
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes this process has read through read(2) and pread(2) so far.
uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

bool run(const std::string& command) { return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

struct Compressed {
  const char* name;
  std::string path;
  bool needs_scan;  // the frame count comes from a walk over every frame
};

// A 440 Hz tone of `seconds` in every compressed form, named by `stem`.
std::vector<Compressed> make_compressed(const std::filesystem::path& dir, const std::string& stem, int seconds) {
  const auto wav = dir / (stem + ".wav");
  const auto at = [&](const char* suffix) { return dir / (stem + suffix); };
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  const bool ok =
      run(ff + "-f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) + "' -ac 2 " +
          quoted(wav)) &&
      run("flac -s -f -0 -T TITLE=Bench -o " + quoted(at(".flac")) + " " + quoted(wav)) &&
      run("lame --quiet -b 128 --tt Bench " + quoted(wav) + " " + quoted(at(".mp3"))) &&
      run(ff + "-i " + quoted(at(".mp3")) + " -c copy -write_xing 0 " + quoted(at("-noxing.mp3"))) &&
      run(ff + "-i " + quoted(wav) + " -c:a aac -b:a 128k -metadata title=Bench " + quoted(at("-last.m4a"))) &&
      run(ff + "-i " + quoted(at("-last.m4a")) + " -c copy -movflags +faststart " + quoted(at("-first.m4a"))) &&
      run("oggenc -Q -q 0 -t Bench -o " + quoted(at(".ogg")) + " " + quoted(wav));
  std::filesystem::remove(wav);
  if (!ok) return {};
  return {{"FLAC", at(".flac").string(), false},
          {"MP3 (Xing)", at(".mp3").string(), false},
          {"MP3 (no Xing)", at("-noxing.mp3").string(), true},
          {"M4A (moov first)", at("-first.m4a").string(), false},
          {"M4A (moov last)", at("-last.m4a").string(), false},
          {"Ogg Vorbis", at(".ogg").string(), false}};
}

bool header_ok(const std::string& path) { return audio_core::parser::parse_header_from_path(path).has_value(); }

bool libavformat_probe(const std::string& path) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0) return false;
  avformat_find_stream_info(ctx, nullptr);
  avformat_close_input(&ctx);
  return true;
}

template <typename F>
double best_of(int runs, F f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!f()) return -1;
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Runs `work` in a child; its peak resident set in KiB, or -1.
template <typename F>
long child_peak_kib(F work) {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

int compressed_benchmarks(const std::filesystem::path& dir) {
  const auto short_files = make_compressed(dir, "short", 10);
  const auto long_files = make_compressed(dir, "long", 600);
  if (short_files.empty() || long_files.empty()) {
    std::fprintf(stderr, "could not make the compressed files (flac, lame, ffmpeg, oggenc)\n");
    return 1;
  }

  // 200 short files: 50 copies each of the FLAC, MP3, M4A and Ogg tones.
  std::vector<std::string> paths;
  for (const Compressed& c : short_files) {
    if (c.needs_scan || c.name == std::string("M4A (moov first)")) continue;
    for (int i = 0; i < 50; ++i) {
      const auto copy = dir / ("copy" + std::to_string(i) + "-" + std::filesystem::path(c.path).filename().string());
      std::filesystem::copy_file(c.path, copy);
      paths.push_back(copy.string());
    }
  }
  for (const auto& p : paths) (void)header_ok(p);  // warm the page cache
  const double ours = best_of(1, [&] { return std::all_of(paths.begin(), paths.end(), header_ok); });
  const double reference = best_of(1, [&] { return std::all_of(paths.begin(), paths.end(), libavformat_probe); });
  if (ours < 0 || reference < 0) {
    std::fprintf(stderr, "a compressed header failed\n");
    return 1;
  }
  std::printf("headers of %zu FLAC/MP3/M4A/Ogg files: ours %.1f ms, libavformat's probe %.1f ms, ratio %.2fx faster\n",
              paths.size(), ours * 1000, reference * 1000, reference / ours);

  // "whole read": reading the file into memory; "whole header": that read and
  // the same header taken from the bytes in memory, which is what a header
  // cost when it read the whole file.
  std::printf(
      "10-minute files: header against the whole file (goal: at most 0.05x the time where no frame scan "
      "is needed)\n");
  std::printf("  %-17s %9s %11s %9s %10s %12s %8s %10s %10s\n", "file", "size", "header read", "header", "whole read",
              "whole header", "bytes x", "x read", "x header");
  for (const Compressed& c : long_files) {
    namespace pc = audio_core::parser::compressed;
    const uint64_t size = std::filesystem::file_size(c.path);
    (void)pc::read_whole_file(c.path);  // warm
    const uint64_t before = bytes_read_so_far();
    if (!header_ok(c.path)) {
      std::fprintf(stderr, "header of %s failed\n", c.path.c_str());
      return 1;
    }
    const uint64_t header_bytes = bytes_read_so_far() - before;
    const double header = best_of(5, [&] { return header_ok(c.path); });
    const double whole = best_of(3, [&] { return pc::read_whole_file(c.path).has_value(); });
    const double whole_header = best_of(3, [&] {
      const auto bytes = pc::read_whole_file(c.path);
      return bytes && pc::parse_compressed_bytes(*bytes, bytes->size(), 0).has_value();
    });
    std::printf("  %-17s %6.1f MB %8.1f KB %6.2f ms %7.2f ms %9.2f ms %8.4f %10.3f %10.3f%s\n", c.name, size / 1e6,
                header_bytes / 1e3, header * 1000, whole * 1000, whole_header * 1000,
                static_cast<double>(header_bytes) / static_cast<double>(size), header / whole, header / whole_header,
                c.needs_scan ? "  (frame scan)" : "");
  }

  // Peak memory of one header, against holding the file whole.
  const auto flac60 = dir / "hour.flac";
  if (!run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=3600' -ac 2 "
           "-c:a flac -compression_level 0 " +
           quoted(flac60))) {
    std::fprintf(stderr, "could not make the 60-minute FLAC\n");
    return 1;
  }
  const std::string flacs[] = {short_files[0].path, long_files[0].path, flac60.string()};
  std::printf("peak resident memory of a FLAC header (goal: flat): ");
  for (const std::string& f : flacs) {
    const long kib = child_peak_kib([&] { return header_ok(f); });
    std::printf("%.1f MB: %ld KiB; ", std::filesystem::file_size(f) / 1e6, kib);
  }
  const long whole_kib = child_peak_kib(
      [&] { return audio_core::parser::compressed::read_whole_file(flacs[2]).has_value(); });
  std::printf("holding the 60-minute file whole: %ld KiB\n", whole_kib);
  return 0;
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  const auto dir = std::filesystem::temp_directory_path() / ("bench-header-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    const bool wav = i % 2 == 0;
    const std::string path =
        (dir / (std::string(wav ? "f" : "a").append(std::to_string(i)).append(wav ? ".wav" : ".aiff"))).string();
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

  std::printf(
      "headers of 1000 WAV/AIFF files: ours %.1f ms, libavformat %.1f ms, ratio %.1fx faster "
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

  const int result = compressed_benchmarks(dir);
  std::filesystem::remove_all(dir);
  return result;
}
