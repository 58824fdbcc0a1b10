#pragma once
// Audio fixtures made at test time with sox, ffmpeg, lame, flac and oggenc,
// and the independent references (ffprobe, ffmpeg's own decode) they are
// checked against. Files live in one directory per test process.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace compressed_test {

// Frames of the 1.5 s, 44.1 kHz stereo 16-bit source tone every encoded fixture comes from.
inline constexpr uint64_t kSourceFrames = 66150;

// The path of a named fixture, made on first use:
//  "source.wav", "lame.mp3" (LAME tag), "notag.mp3" (no Info frame), "ffmpeg.mp3" / "ffmpeg_mono.mp3" (FFmpeg's
//  muxer: the same tag layout under its own encoder text), "badcrc.mp3" ("ffmpeg.mp3" with the tag's checksum
//  broken), "aac.m4a",
//  "aac.aac" (ADTS), "id3.aac" (the same behind an ID3v2 tag), "surround.m4a" / "surround.aac" (5.1), "vorbis.ogg",
//  "flac.flac", "flac.oga" (Ogg FLAC), "opus.opus" (Ogg Opus), "foreign.flac" (WAV smpl/inst/cue kept), "mono.mp3",
//  "damaged.mp3" (one middle frame overwritten), "tags.flac", "tags.m4a", "tags.ogg", "id3.mp3", "s24.flac" (24-bit),
//  "long.m4a" (90 s, so "moov" follows more than 1 MiB of "mdat"), "itunes.m4a" ("aac.m4a" without its edit list, whole
//  last sample, "iTunSMPB" tag), "cover.mp3" / "cover.flac" (with a cover picture, which FFmpeg lists as a video
//  stream).
const std::string& fixture(std::string_view name);

// A path in the fixture directory for a file a test writes itself.
std::string scratch_path(std::string_view name);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Standard output of a shell command; the test fails when it exits non-zero.
std::string run(const std::string& command);

// One ffprobe stream entry (e.g. "sample_rate", "channels", "nb_read_packets").
std::string ffprobe_stream(const std::string& path, std::string_view entry);

// ffmpeg's own decode of the file to interleaved f32 (with its own trimming).
std::vector<float> ffmpeg_decode(const std::string& path);
// The same through the named demuxer, without ffmpeg's probe.
std::vector<float> ffmpeg_decode_as(const std::string& path, std::string_view demuxer);

// The samples of the 16-bit source WAV as f32 (x / 32768).
std::vector<float> source_samples();

}  // namespace compressed_test
