// The stored forms of an analysis: the waveform byte block (also damaged and
// oversized ones), the anomaly and silence texts and the reply made of a row.
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "database/types.h"

namespace tarn2 {
namespace {

namespace analysis = audio_core::analysis;
using Bytes = std::vector<uint8_t>;

// Appends the lowest byte first whatever the machine's own byte order: 48000 is 0xBB80 and goes in
// as 80 BB 00 00.
void put32(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Each pair holds one channel, minima first and maxima second. The lengths are not compared here,
// so a caller has to pass lists of equal size.
analysis::WaveformPeaks peaks(std::vector<std::pair<std::vector<float>, std::vector<float>>> channels, uint64_t total,
                              uint64_t per_peak) {
  analysis::WaveformPeaks p;
  for (auto& [mn, mx] : channels) p.channels.push_back({mn, mx});
  p.total_samples = total;
  p.samples_per_peak = per_peak;
  return p;
}

TEST(WaveformBlock, EncodesTheLayoutByteForByte) {
  const auto one = peaks({{{-0.5f, -0.25f}, {0.5f, 1.0f}}}, 96000, 48000);
  Bytes expected;
  // Three header words come first: channel count, total samples, samples per peak. The fourth
  // word, 2, already belongs to the first channel and gives its number of peaks.
  put32(expected, 1), put32(expected, 96000), put32(expected, 48000), put32(expected, 2);
  // All minima of a channel precede all its maxima; they are not interleaved. Comparing the bit
  // patterns fixes the exact bytes of each float. Four words and four floats make the 32 bytes
  // checked below.
  for (float f : {-0.5f, -0.25f, 0.5f, 1.0f}) put32(expected, std::bit_cast<uint32_t>(f));
  const Bytes encoded = database::encode_waveform_peaks(one);
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(encoded.size(), 32u);
  EXPECT_EQ(database::decode_waveform_peaks(encoded), one);
}

TEST(WaveformBlock, DecodesOnlyCompleteBlocks) {
  const Bytes good = database::encode_waveform_peaks(peaks({{{-0.5f, -0.25f}, {0.5f, 1.0f}}}, 96000, 48000));
  Bytes extra = good;
  // A complete block followed by one more word must still decode, so the block's length comes from
  // its own counts and not from the size of the buffer.
  put32(extra, 0xDEADBEEF);
  Bytes header_only;
  put32(header_only, 3), put32(header_only, 10), put32(header_only, 5);
  Bytes no_channels;
  // With zero channels the 12 header bytes are the entire block, so this one is complete, whereas
  // the three-channel header above lacks its first peak count.
  put32(no_channels, 0), put32(no_channels, 10), put32(no_channels, 5);
  Bytes huge_count;  // one channel claiming 2^32 - 1 peaks in a few bytes
  // At 8 bytes a peak this count would need about 34 GB, so it has to be held against the bytes
  // that are left.
  put32(huge_count, 1), put32(huge_count, 10), put32(huge_count, 5), put32(huge_count, 0xFFFFFFFF);
  Bytes huge_channels;  // 2^31 - 1 channels in 12 bytes
  // The largest channel count that leaves the top bit clear, so it is tested as a plain count and
  // not as the wide form.
  put32(huge_channels, 0x7FFFFFFF), put32(huge_channels, 10), put32(huge_channels, 5);
  Bytes wide_truncated;  // the wide flag without its two extra words
  // Only the top bit is set. Without regard to that flag the block would pass for one with no
  // channels, which is the case that decodes.
  put32(wide_truncated, 0x80000000), put32(wide_truncated, 10), put32(wide_truncated, 5);

  struct Case {
    const char* name;
    Bytes bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"11 bytes", Bytes(good.begin(), good.begin() + 11), false},
      {"cut by one byte", Bytes(good.begin(), good.end() - 1), false},
      {"4 extra bytes", extra, true},
      {"three channels, header only", header_only, false},
      {"no channels", no_channels, true},
      {"a count larger than the bytes", huge_count, false},
      {"more channels than the bytes", huge_channels, false},
      {"wide counts cut short", wide_truncated, false},
  };
  for (const auto& c : cases) {
    auto decoded = database::decode_waveform_peaks(c.bytes);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
  }
  // Both sides are optionals, so this also shows that the trailing word changes nothing in the
  // decoded values.
  EXPECT_EQ(database::decode_waveform_peaks(extra), database::decode_waveform_peaks(good));
  EXPECT_EQ(database::decode_waveform_peaks(no_channels), peaks({}, 10, 5));
}

TEST(WaveformBlock, CountsAboveFourBillionFramesKeepTheirValue) {
  // The first total is the largest that fits 32 bits and must keep the plain form; the other three
  // need the wide one.
  for (uint64_t total : {uint64_t{4294967295}, uint64_t{4294967296}, uint64_t{4294967297}, uint64_t{1} << 40}) {
    // The division rounds up to give at most 200 peaks. For 2^40 the result is 5497558139, which
    // is itself above 32 bits, so that case needs both counts stored wide.
    const auto original = peaks({{{-1.0f}, {1.0f}}, {{-0.5f}, {0.5f}}}, total, (total + 199) / 200);
    const Bytes encoded = database::encode_waveform_peaks(original);
    // The round trip alone would not show which form was written. The flag is the top bit of the
    // first word, and as words are stored lowest byte first it sits in byte 3.
    EXPECT_EQ(database::decode_waveform_peaks(encoded), original) << total;
    // Below 2^32 the block keeps the plain layout.
    EXPECT_EQ(encoded[3] & 0x80, total > 0xFFFFFFFFu ? 0x80 : 0) << total;
  }
}

TEST(WaveformBlock, DamagedBlocksNeverDecodePartly) {
  // Every cut of a good block, and every block with one count word replaced,
  // decodes whole or not at all.
  const auto original = peaks({{{-0.5f, -0.25f, 0.0f}, {0.5f, 1.0f, 0.1f}}, {{-1.0f, 0.0f, 0.0f}, {1.0f, 0.5f, 0.25f}}},
                              3000, 1000);
  const Bytes good = database::encode_waveform_peaks(original);
  // The block is 12 + 2 * (4 + 3 * 8) = 68 bytes long, so the cuts run from 0 to 67 and leave out
  // the full length, which would decode.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(database::decode_waveform_peaks(std::span(good.data(), cut))) << cut;
  }
  // The second peak count follows the header and one whole channel: 12 + 4 + 3 * 8 = 40.
  for (size_t word : {0u, 12u, 40u}) {  // the channel count and both peak counts
    // Some of these values still give a readable block. With word 12 set to 1, the second count is
    // taken from offset 24, where a 0.0f is stored; its bits read as zero peaks.
    for (uint32_t value : {0u, 1u, 2u, 4u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      Bytes damaged = good;
      for (int i = 0; i < 4; ++i) damaged[word + i] = static_cast<uint8_t>(value >> (8 * i));
      auto decoded = database::decode_waveform_peaks(damaged);
      // Refusal is a valid outcome for a damaged block; the checks below concern only what was
      // accepted.
      if (!decoded) continue;
      // Adds up what the decoded channels must have occupied: 12 header bytes, then for each
      // channel a 4-byte count and two 4-byte floats per peak.
      uint64_t bytes = 12;
      for (const auto& ch : decoded->channels) {
        EXPECT_EQ(ch.min.size(), ch.max.size());
        bytes += 4 + 8 * ch.min.size();
      }
      // Not an equality, since a smaller count leaves unread bytes at the end.
      EXPECT_LE(bytes, damaged.size()) << word << " " << value;
    }
  }
}

// NaN is unequal to itself, so comparing whole peaks would fail even after a perfect round trip.
// The test compares bits instead; negation flips just the sign bit, turning 0x7FC01234 into
// 0xFFC01234.
TEST(WaveformBlock, NaNSurvivesBitForBit) {
  const float nan = std::bit_cast<float>(0x7FC01234u);
  const auto decoded = database::decode_waveform_peaks(database::encode_waveform_peaks(peaks({{{nan}, {-nan}}}, 1, 1)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::bit_cast<uint32_t>(decoded->channels[0].min[0]), 0x7FC01234u);
  EXPECT_EQ(std::bit_cast<uint32_t>(decoded->channels[0].max[0]), 0xFFC01234u);
}

TEST(StoredTexts, AnomalyWordsAndUnreadableTexts) {
  // Three words share the kind NonZeroCross. The empty word and the wrongly capitalised one fall
  // back to Clip instead of failing.
  const std::pair<const char*, analysis::AnomalyKind> words[] = {
      {"clip", analysis::AnomalyKind::Clip},
      {"distortion", analysis::AnomalyKind::Distortion},
      {"nonZeroCross", analysis::AnomalyKind::NonZeroCross},
      {"zeroCross", analysis::AnomalyKind::NonZeroCross},
      {"abruptEnd", analysis::AnomalyKind::NonZeroCross},
      {"channelMismatch", analysis::AnomalyKind::ChannelMismatch},
      {"", analysis::AnomalyKind::Clip},
      {"Distortion", analysis::AnomalyKind::Clip},
  };
  for (const auto& [word, kind] : words) EXPECT_EQ(database::anomaly_kind_from_word(word), kind) << word;

  const auto info = database::read_stored_anomaly_info(
      R"({"clipEvents":[{"anomalyType":"abruptEnd","channel":1,"startSample":5,"endSample":9}],)"
      R"("distortionEvents":[],"hasNonZeroCrossStart":true,"nonZeroCrossStartValue":0.5,)"
      R"("hasNonZeroCrossEnd":false,"nonZeroCrossEndValue":0,"hasChannelMismatch":false})");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->clip_events.size(), 1u);
  // The event's fields are start, end, channel and kind, while the text puts the channel before
  // the samples.
  EXPECT_EQ(info->clip_events[0], (analysis::AnomalyEvent{5, 9, 1, analysis::AnomalyKind::NonZeroCross}));
  // The stored text names the event by its own kind; the reply names it by its list.
  EXPECT_EQ(database::write_stored_anomaly_info(*info).find(R"("anomalyType":"nonZeroCross")") != std::string::npos,
            true);
  database::CachedAnalysis cached;
  cached.anomaly_info = info;
  EXPECT_EQ(database::to_analysis_result(cached).anomaly_info->clip_events[0].anomaly_type, "clip");

  // Missing fields, or a null where a number belongs, make the whole text unreadable; no zero is
  // filled in.
  EXPECT_FALSE(database::read_stored_anomaly_info("{}"));
  EXPECT_FALSE(database::read_stored_anomaly_info(
      R"({"clipEvents":[],"distortionEvents":[],"hasNonZeroCrossStart":true,"nonZeroCrossStartValue":null,)"
      R"("hasNonZeroCrossEnd":false,"nonZeroCrossEndValue":0,"hasChannelMismatch":false})"));
  EXPECT_FALSE(database::read_stored_silence_info(
      R"({"startSilenceSamples":1,"endSilenceSamples":2,"startSilenceMs":null,"endSilenceMs":0})"));
  // Silence may also be stored as a bare array, read by position: start samples, end samples,
  // start ms, end ms.
  EXPECT_EQ(database::read_stored_silence_info("[1, 2, 3.5, 4]"), (analysis::SilenceInfo{1, 2, 3.5f, 4.0f}));
  // Unreadable chunks give an empty list, unlike the anomaly and silence readers, which return no
  // value.
  EXPECT_TRUE(database::read_stored_chunks("not json").empty());
  EXPECT_EQ(database::read_stored_chunks(R"([{"id":"fmt ","offset":12,"size":16}])").size(), 1u);
}

TEST(StoredTexts, ReplyLevelsAreFiniteOrNull) {
  database::CachedAnalysis cached;
  // The order is integrated loudness, true peak, sample peak. JSON has no form for infinity or
  // NaN, so the first and last must become empty before the reply is written.
  cached.loudness = database::StoredLoudness{-std::numeric_limits<double>::infinity(), -14.2,
                                             std::numeric_limits<double>::quiet_NaN()};
  const auto result = database::to_analysis_result(cached);
  EXPECT_FALSE(result.integrated_lufs);
  EXPECT_EQ(result.true_peak_dbtp, -14.2);
  EXPECT_FALSE(result.sample_peak_db);
  std::string text;
  analysis::write_analysis_result(result, text);
  // Compares the exact text, so field order counts, and absent parts appear as null instead of
  // being left out.
  EXPECT_EQ(text, R"({"integratedLufs":null,"truePeakDbtp":-14.2,"samplePeakDb":null,"waveform":null,)"
                  R"("silenceInfo":null,"anomalyInfo":null})");
}

TEST(StoredTexts, HeaderPartOfARow) {
  audio_core::parser::AudioHeader header;
  header.file_type = audio_core::AudioFileType::M4a;
  header.encoding = audio_core::AudioEncoding::Float;
  audio_core::parser::AudioMetadata metadata;
  metadata.title = "t";
  metadata.album = "a";
  metadata.genre = "g";
  header.metadata = metadata;
  const auto stored = database::stored_header(header);
  // The file type M4a is stored as the kind Aac, which fits the check below that "m4a" is no kind
  // word.
  EXPECT_EQ(stored.file_kind, audio_core::parser::AudioFileKind::Aac);
  EXPECT_EQ(stored.encoding, database::AudioEncoding::Float);
  ASSERT_TRUE(stored.metadata);
  EXPECT_EQ(stored.metadata->title, "t");
  // The album was set above but is dropped from the stored form; title and genre are kept.
  EXPECT_FALSE(stored.metadata->album);
  EXPECT_EQ(stored.metadata->genre, "g");

  header.metadata.reset();
  EXPECT_FALSE(database::stored_header(header).metadata);
  EXPECT_EQ(database::file_kind_from_word("m4a"), std::nullopt);
  // Encoding words are matched with their case, so a capitalised one gives no value and no
  // default.
  EXPECT_EQ(database::encoding_from_word("Pcm"), std::nullopt);
}

}  // namespace
}  // namespace tarn2
