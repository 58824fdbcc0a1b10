/*
 * Decides how many frames to drop from a decoded stream and how many remain. plan_trim combines
 * the untrimmed length with the encoder's delay and padding under the rule of the codec family,
 * while the other functions supply that family, the stream format and the gapless figures.
 */
#include "parser/compressed/trim_plan.h"

#include "parser/sniff.h"

namespace audio_core::parser::compressed {

GaplessFamily gapless_family(AudioFileType file_type) {
  if (file_type == AudioFileType::Mp3) return GaplessFamily::Mp3;
  if (file_type == AudioFileType::Aac || file_type == AudioFileType::M4a) return GaplessFamily::Aac;
  return GaplessFamily::None;
}

TrimPlan plan_trim(GaplessFamily family, std::optional<uint64_t> untrimmed, std::optional<GaplessInfo> info) {
  TrimPlan plan;
  plan.untrimmed = untrimmed.value_or(0);
  if (untrimmed) plan.frames = *untrimmed;
  if (family == GaplessFamily::Mp3) {
    if (!info) return plan;
    // With 100000 frames, delay 576 and padding 1000, the cut is 1576 and 98424 frames remain. The
    // decoder's own delay is added to the skip only, not to the cut.
    const uint64_t cut = uint64_t{info->delay} + info->padding;
    // Figures that do not fit the stream are not trusted at all.
    if (untrimmed && cut >= *untrimmed) return plan;
    plan.encoder_delay = info->delay;
    plan.padding = info->padding;
    plan.skip = uint64_t{info->delay} + kMp3DecoderDelay;
    if (untrimmed) plan.frames = *untrimmed - cut;
    return plan;
  }
  if (family == GaplessFamily::Aac) {
    // Unlike MP3, AAC without figures is still trimmed, by the default delay.
    const GaplessInfo figures = info.value_or(GaplessInfo{kAacDefaultDelay, 0});
    plan.encoder_delay = figures.delay;
    plan.skip = figures.delay;
    if (!untrimmed) return plan;
    if (*untrimmed <= figures.delay) {
      plan.frames = 0;
      return plan;
    }
    const uint64_t after_delay = *untrimmed - figures.delay;
    // Padding that would leave no frames is ignored, but the delay still counts. With 10000
    // frames, delay 2112 and padding 500, 7888 and then 7388 remain.
    if (figures.padding < after_delay) plan.padding = figures.padding;
    plan.frames = after_delay - plan.padding;
  }
  return plan;
}

std::optional<StreamFormat> detect_stream_format(Bytes head) {
  if (has_text(head, 0, "fLaC")) return StreamFormat::Flac;
  if (has_text(head, 0, "OggS")) return StreamFormat::Ogg;
  if (has_text(head, 4, "ftyp")) return StreamFormat::Mp4;
  const size_t at = after_id3v2(head);
  if (head.size() - at < 2 || head[at] != 0xFF) return std::nullopt;
  // This test must come before the wider one below, which ADTS would also pass: F1 & F6 is F0, so
  // ADTS, while FB & F6 is F2, so MP3.
  if ((head[at + 1] & 0xF6) == 0xF0) return StreamFormat::Adts;
  if (head[at + 1] >= 0xE0) return StreamFormat::Mp3;
  return std::nullopt;
}

std::optional<GaplessInfo> gapless_info(GaplessFamily family, Bytes bytes) {
  if (family == GaplessFamily::Mp3) return starts_with_mpeg_frame(bytes) ? read_lame_gapless(bytes) : std::nullopt;
  if (family == GaplessFamily::Aac) return read_itunsmpb(bytes);
  return std::nullopt;
}

}  // namespace audio_core::parser::compressed
