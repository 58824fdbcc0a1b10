#include "export/whole_file_encoder.h"

namespace tarn2::exporting {

namespace convert = audio_core::convert;

tl::expected<std::vector<uint8_t>, convert::ConvertError> encode_whole_file(std::span<const float>, uint32_t,
                                                                           uint16_t,
                                                                           const audio_core::encoder::EncodeJob&) {
  // No encoder of these formats is built into this version yet.
  return tl::unexpected(convert::ConvertError::from_encode(
      convert::EncodeError::unsupported_format("このバージョンではエンコーダーが利用できません")));
}

}  // namespace tarn2::exporting
