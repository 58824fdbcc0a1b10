/*
 * Builds the named audio fixtures on demand and supplies the reference values tests compare with.
 * A request goes through a cache to a recipe, which either runs a command-line encoder or patches
 * the bytes of another fixture, requesting that one first. The cache and the directory are shared
 * by the whole process, and a recursive lock is held while a recipe runs. Failing commands are
 * recorded as test failures and not thrown, so callers still get a path or whatever output there
 * was.
 */
#include "fixtures.h"

#include "mp4_builder.h"
#include "parser/compressed/frame_count.h"
#include "parser/compressed/mp4_atoms.h"
#include "parser/sniff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace compressed_test {
namespace {

namespace fs = std::filesystem;

// Removes the fixture directory when the test process ends.
struct Directory {
  std::string path;
  ~Directory() {
    // The error_code overload reports file system errors here instead of throwing them, as an
    // exception leaving a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The static is built once, on the first call, and creates the directory then. TARN2_TEST_TMP
// names the root unless it is unset or empty, in which case the system's temporary directory is
// used. The process id keeps test processes running side by side apart: id 42 gives
// "compressed-42".
const std::string& directory() {
  static const Directory dir{[] {
    const char* base = std::getenv("TARN2_TEST_TMP");
    fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    fs::path dir = root / ("compressed-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir.string();
  }()};
  return dir.path;
}

// For use in shell commands. The path must not contain a single quote, which would end the quoting
// early.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Lowest byte first: 1000 (0x3E8) in four bytes becomes E8 03 00 00.
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field states the body without its padding, and an odd body is followed by one zero byte
// so that the next chunk starts at an even offset. The 7-byte inst body is stored with size 7 but
// takes 8 + 7 + 1 = 16 bytes. The id must have four characters.
void put_chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body) {
  out.insert(out.end(), id, id + 4);
  put_le(out, body.size(), 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
}

// A WAV of the source samples with smpl (one forward loop 1000..9000, unity
// note 60), inst (note 62, fine tune -5, gain -3) and cue chunks.
void make_foreign_wav(const std::string& path) {
  std::vector<uint8_t> src = read_file(fixture("source.wav"));
  // The sox WAV has fmt then data; take the samples from its data chunk.
  size_t pos = 12;
  std::vector<uint8_t> fmt, data;
  while (pos + 8 <= src.size()) {
    // The top byte is widened to unsigned before the shift; as an int, a value of 128 or more
    // would be shifted into the sign bit.
    const uint32_t size = src[pos + 4] | (src[pos + 5] << 8) | (src[pos + 6] << 16) | (uint32_t(src[pos + 7]) << 24);
    // The end is clamped to the file, so a size larger than what is left yields a shorter body and
    // no read past the end.
    std::vector<uint8_t> body(src.begin() + pos + 8, src.begin() + std::min<size_t>(src.size(), pos + 8 + size));
    if (std::memcmp(&src[pos], "fmt ", 4) == 0) fmt = body;
    if (std::memcmp(&src[pos], "data", 4) == 0) data = body;
    // Steps over the padding byte of an odd chunk too, as put_chunk writes it.
    pos += 8 + size + (size % 2);
  }
  // Nine 32-bit fields come first, the eighth being the loop count, followed by 24 bytes per loop:
  // 36 + 24 = 60 bytes here.
  std::vector<uint8_t> smpl;
  put_le(smpl, 0, 4);
  put_le(smpl, 0, 4);
  // The sample period in nanoseconds, 1000000000 / 44100 with the fraction dropped.
  put_le(smpl, 22675, 4);
  put_le(smpl, 60, 4);
  put_le(smpl, 0, 4);
  put_le(smpl, 0, 4);
  put_le(smpl, 0, 4);
  put_le(smpl, 1, 4);  // loops
  put_le(smpl, 0, 4);
  put_le(smpl, 1, 4);  // cue id
  put_le(smpl, 0, 4);  // forward
  put_le(smpl, 1000, 4);
  put_le(smpl, 9000, 4);
  put_le(smpl, 0, 4);
  put_le(smpl, 0, 4);
  // Signed values are stored as two's complement bytes, -5 as 0xFB and -3 as 0xFD. The note
  // differs from the one in smpl, so it shows which of the two chunks a reader took it from.
  const std::vector<uint8_t> inst = {62, static_cast<uint8_t>(-5), static_cast<uint8_t>(-3), 10, 100, 1, 127};
  std::vector<uint8_t> cue;
  // One cue point with id 1, the id the smpl loop refers to, at frame 500 of the data chunk.
  put_le(cue, 1, 4);
  put_le(cue, 1, 4);
  put_le(cue, 500, 4);
  cue.insert(cue.end(), {'d', 'a', 't', 'a'});
  put_le(cue, 0, 4);
  put_le(cue, 0, 4);
  put_le(cue, 500, 4);
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  put_chunk(body, "fmt ", fmt);
  put_chunk(body, "data", data);
  put_chunk(body, "smpl", smpl);
  put_chunk(body, "inst", inst);
  put_chunk(body, "cue ", cue);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  // body already starts with "WAVE", so its length is the RIFF size, which leaves out only the 8
  // bytes of "RIFF" and the size itself.
  put_le(file, body.size(), 4);
  file.insert(file.end(), body.begin(), body.end());
  write_file(path, file);
}

// Overwrites the first 64 bytes of the frame that holds the middle of the
// file, its header included. Frames are walked by their headers from the start.
void damage_middle_frame(const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = read_file(from);
  size_t at = 0;
  while (at + 4 < bytes.size()) {
    const auto header = audio_core::parser::compressed::parse_mpeg_frame_header(
        std::span<const uint8_t>(bytes).subspan(at, 4));
    if (!header) break;
    // Stops at the frame that would reach beyond the half. In a 10000-byte file, a 418-byte frame
    // at 4800 ends at 5218, so it is the one damaged.
    if (at + header->length > bytes.size() / 2) break;
    at += header->length;
  }
  for (size_t i = at; i < std::min(bytes.size(), at + 64); ++i) bytes[i] = static_cast<uint8_t>(i * 37);
  write_file(to, bytes);
}

// Flips one bit of the checksum that ends the encoder tag of the first frame
// (MPEG-1 stereo: the tag's last two bytes sit at 190 in the frame).
void break_tag_checksum(const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = read_file(from);
  const size_t frame = audio_core::parser::after_id3v2(bytes);
  ASSERT_GT(bytes.size(), frame + 192);
  // In an MPEG-1 stereo frame the tag follows 4 bytes of header and 32 of side information, hence
  // offset 36. The check makes sure the fixed offset below really lies in a tag.
  ASSERT_EQ(std::memcmp(&bytes[frame + 36], "Info", 4), 0);
  bytes[frame + 191] ^= 0x01;
  write_file(to, bytes);
}

// Turns FFmpeg's M4A (edit list, last sample shortened) into the iTunes
// layout: no edit list, every sample a whole 1024 frames, and an "iTunSMPB"
// tag stating the priming and the padding. Its "moov" follows "mdat", so it can
// grow without moving any chunk offset.
void make_itunes_style(const std::string& from, const std::string& to) {
  namespace pc = audio_core::parser::compressed;
  std::vector<uint8_t> bytes = read_file(from);
  const auto moov = pc::find_atom(bytes, "moov");
  ASSERT_TRUE(moov.has_value());
  const size_t moov_at = static_cast<size_t>(moov->whole.data() - bytes.data());
  // Appending at the end of the file only extends moov if moov is the last atom.
  ASSERT_EQ(moov_at + moov->whole.size(), bytes.size()) << "moov is not the last atom";
  auto offset_of = [&](const pc::Atom& a) { return static_cast<size_t>(a.whole.data() - bytes.data()); };
  const auto trak = pc::find_atom(moov->payload, "trak");
  ASSERT_TRUE(trak.has_value());
  const auto edts = pc::find_atom(trak->payload, "edts");
  ASSERT_TRUE(edts.has_value());
  const auto stts = pc::find_path(trak->payload, {"mdia", "minf", "stbl", "stts"});
  ASSERT_TRUE(stts.has_value());
  const auto udta = pc::find_atom(moov->payload, "udta");
  // Offsets are taken while the atoms still view the buffer; the insert below may reallocate it
  // and leave those views dangling.
  const size_t edts_at = offset_of(*edts), stts_at = offset_of(*stts);
  const std::optional<size_t> udta_at = udta ? std::optional<size_t>(offset_of(*udta)) : std::nullopt;
  // Renaming an atom to "free" makes readers skip it while its size stays, so no parent size or
  // offset has to change. The type follows the 4-byte size.
  std::memcpy(&bytes[edts_at + 4], "free", 4);
  if (udta_at) std::memcpy(&bytes[*udta_at + 4], "free", 4);
  // The last time-to-sample entry becomes a whole frame.
  const uint32_t entries = pc::be32(bytes, stts_at + 12);
  ASSERT_GT(entries, 0u);
  // Entries of 8 bytes, a sample count and a duration, start 16 bytes into the atom. With two
  // entries the last is at 16 + 8 = 24.
  const size_t last = stts_at + 16 + 8 * (entries - 1);
  // The entry must cover a single sample, or the new duration would lengthen others as well.
  ASSERT_EQ(pc::be32(bytes, last), 1u);
  const uint32_t shortened = pc::be32(bytes, last + 4);
  bytes[last + 4] = 0, bytes[last + 5] = 0, bytes[last + 6] = 0x04, bytes[last + 7] = 0;
  // The source plus 1024 frames of priming is 66150 + 1024 = 67174, which is 65 whole samples and
  // 614 frames. The padding is then 1024 - 614 = 410, written as 0000019A.
  const uint32_t padding = 1024 - shortened;
  char smpb[128];
  std::snprintf(smpb, sizeof smpb, " 00000000 00000400 %08X %016llX", padding,
                static_cast<unsigned long long>(kSourceFrames));
  const ByteVec tag = atom("udta", meta_atom(atom("ilst", freeform("com.apple.iTunes", "iTunSMPB", smpb))));
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  // Measured after the insert so that the size takes in the new tag, then written big-endian over
  // the first four bytes of moov.
  const uint32_t moov_size = static_cast<uint32_t>(bytes.size() - moov_at);
  for (int i = 0; i < 4; ++i) bytes[moov_at + static_cast<size_t>(i)] = static_cast<uint8_t>(moov_size >> (24 - 8 * i));
  write_file(to, bytes);
}

// Writes the fixture to out by the recipe for its name. Recipes that build on another fixture call
// back into fixture(), which makes that one first.
void make(const std::string& name, const std::string& out) {
  // "source.wav" must not ask for itself: its path is already in the cache at this point, though
  // the file does not exist yet.
  const std::string src = name == "source.wav" ? std::string() : quoted(fixture("source.wav"));
  const std::string o = quoted(out);
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  if (name == "source.wav")
    run("sox -D -n -r 44100 -c 2 -b 16 " + o +
        " synth 1.5 sine 440 sine 660 vol 0.5");  // no dither: the same bytes every run
  else if (name == "lame.mp3") run("lame --quiet " + src + " " + o);
  else if (name == "notag.mp3") run("lame --quiet -t " + src + " " + o);
  else if (name == "mono.mp3") run("lame --quiet -m m -a " + src + " " + o);
  else if (name == "id3.mp3") run("lame --quiet --tt 'Tone Title' --ta 'Tone Artist' --add-id3v2 " + src + " " + o);
  else if (name == "ffmpeg.mp3") run(ff + "-i " + src + " -c:a libmp3lame " + o);
  else if (name == "ffmpeg_mono.mp3") run(ff + "-i " + src + " -ac 1 -c:a libmp3lame " + o);
  else if (name == "badcrc.mp3") break_tag_checksum(fixture("ffmpeg.mp3"), out);
  else if (name == "damaged.mp3") damage_middle_frame(fixture("lame.mp3"), out);
  else if (name == "itunes.m4a") make_itunes_style(fixture("aac.m4a"), out);
  else if (name == "cover.png") run(ff + "-f lavfi -i color=red:size=16x16 -frames:v 1 " + o);
  else if (name == "cover.mp3")
    run(ff + "-i " + quoted(fixture("lame.mp3")) + " -i " + quoted(fixture("cover.png")) +
        " -map 1 -map 0 -c copy -id3v2_version 3 " + o);
  else if (name == "cover.flac") run("flac -s -f --picture=" + quoted(fixture("cover.png")) + " -o " + o + " " + src);
  else if (name == "aac.m4a") run(ff + "-i " + src + " -c:a aac -b:a 128k " + o);
  else if (name == "tags.m4a")
    run(ff + "-i " + src + " -c:a aac -metadata title='M4A Title' -metadata artist='M4A Artist' -metadata track=3/12 " +
        o);
  else if (name == "long.m4a")
    run(ff + "-f lavfi -i sine=frequency=500:duration=90:sample_rate=44100 -ac 2 -c:a aac -b:a 160k " + o);
  else if (name == "aac.aac") run(ff + "-i " + src + " -c:a aac -f adts " + o);
  else if (name == "id3.aac")
    run(ff + "-i " + quoted(fixture("aac.aac")) + " -c copy -f adts -write_id3v2 1 -metadata title=AdtsTitle " + o);
  else if (name == "surround.m4a") run(ff + "-f lavfi -i sine=frequency=300:duration=1 -ac 6 -c:a aac " + o);
  else if (name == "surround.aac") run(ff + "-f lavfi -i sine=frequency=300:duration=1 -ac 6 -c:a aac -f adts " + o);
  else if (name == "vorbis.ogg") run("oggenc -Q -o " + o + " " + src);
  else if (name == "tags.ogg") run("oggenc -Q -t 'Ogg Title' -a 'Ogg Artist' -N 7 -o " + o + " " + src);
  else if (name == "flac.flac") run("flac -s -f -o " + o + " " + src);
  else if (name == "tags.flac") run("flac -s -f -T TITLE=FlacTitle -T ARTIST=FlacArtist -o " + o + " " + src);
  else if (name == "s24.flac")
    run("sox -D " + src + " -b 24 " + quoted(scratch_path("s24.wav")) + " && flac -s -f -o " + o + " " +
        quoted(scratch_path("s24.wav")));
  else if (name == "flac.oga") run("flac -s -f --ogg -o " + o + " " + src);
  else if (name == "opus.opus") run(ff + "-i " + src + " -c:a libopus " + o);
  else if (name == "foreign.flac") {
    // This intermediate WAV bypasses the cache. flac then stores its smpl, inst and cue chunks
    // next to the audio.
    const std::string wav = scratch_path("foreign.wav");
    make_foreign_wav(wav);
    run("flac -s -f --keep-foreign-metadata -o " + o + " " + quoted(wav));
  } else {
    ADD_FAILURE() << "no recipe for fixture " << name;
  }
}

}  // namespace

// Tests and recipes share this directory, so a test's own file must not take the name of a fixture
// or of an intermediate such as "s24.wav".
std::string scratch_path(std::string_view name) { return directory() + "/" + std::string(name); }

const std::string& fixture(std::string_view name) {
  // Recursive because a recipe requests other fixtures on the same thread: "itunes.m4a" needs
  // "aac.m4a", which needs "source.wav". Holding it for the whole recipe makes other threads wait
  // until the file is complete.
  static std::recursive_mutex mutex;
  static std::map<std::string, std::string, std::less<>> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::string path = scratch_path(name);
  // Entered before the recipe runs, so a failed recipe is not tried again and later requests get
  // the same path.
  made.emplace(std::string(name), path);
  make(std::string(name), path);
  // Map nodes do not move, so the reference stays valid while nested or later requests add
  // entries.
  return made.find(name)->second;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only standard output is captured. It is read to its end before pclose, so a command with much
// output does not block on a full pipe.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = ::pclose(pipe);
  // The wait status is non-zero for a failing exit code and also for a command killed by a signal.
  EXPECT_EQ(status, 0) << command;
  return output;
}

// The packet counting option is what fills "nb_read_packets", and a:0 selects the first audio
// stream, so a cover picture is not counted. The output format leaves the bare value, and the line
// end is trimmed to let it compare equal to std::to_string.
std::string ffprobe_stream(const std::string& path, std::string_view entry) {
  std::string out = run("ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=" +
                        std::string(entry) + " -of default=nw=1:nk=1 " + quoted(path));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<float> ffmpeg_decode(const std::string& path) { return ffmpeg_decode_as(path, ""); }

std::vector<float> ffmpeg_decode_as(const std::string& path, std::string_view demuxer) {
  // Placed before -i, the format option applies to the input and replaces probing.
  const std::string input = demuxer.empty() ? std::string() : "-f " + std::string(demuxer) + " ";
  const std::string raw = run("ffmpeg -nostdin -v error " + input + "-i " + quoted(path) + " -f f32le -");
  // Whole samples only: a trailing partial float is left out by the division and by the copy
  // length.
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

std::vector<float> source_samples() {
  const std::string raw = run("sox " + quoted(fixture("source.wav")) + " -t raw -e signed -b 16 -L -");
  std::vector<float> out(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // char may be signed, so both bytes go through uint8_t; otherwise a low byte of 0x80 or more
    // would set the high bits. Bytes 00 C0 give 0xC000, which is -16384 and becomes -0.5.
    const auto lo = static_cast<uint8_t>(raw[2 * i]);
    const auto hi = static_cast<uint8_t>(raw[2 * i + 1]);
    out[i] = static_cast<float>(static_cast<int16_t>(lo | (hi << 8))) / 32768.0f;
  }
  return out;
}

}  // namespace compressed_test
