#include "app/error_payload.h"

#include "app/error_keys.h"
#include "support/json_write.h"

namespace tarn2::commands {

std::string error_json_code(std::string_view key) {
  std::string out = "{\"code\":";
  support::write_json_string(out, key);
  out += "}";
  return out;
}

std::string error_json_message(std::string_view key, std::string_view text) {
  std::string out = "{\"code\":";
  support::write_json_string(out, key);
  out += ",\"detail\":";
  support::write_json_string(out, text);  // invalid UTF-8 from the system becomes U+FFFD
  out += "}";
  return out;
}

std::string error_json_json(std::string_view key, const support::JsonError& e) {
  return error_json_message(key, e.to_string());
}

std::string error_json_io(std::string_view key, const support::IoError& e) {
  return error_json_message(key, e.to_string());
}

std::string error_json_time_convert() {
  return error_json_message(keys::kFileTimeConvert, "second time provided was later than self");
}

std::string error_json_shell(std::string_view key, std::string_view text) { return error_json_message(key, text); }

std::string error_json_join(std::string_view key, const JoinError& e) { return error_json_message(key, e.to_string()); }

std::string error_json_header(std::string_view key, const audio_core::parser::HeaderError& e) {
  return error_json_message(key, e.to_string());
}

std::string error_json_decode(std::string_view key, const audio_core::parser::AudioParseError& e) {
  return error_json_message(key, e.to_string());
}

std::string error_json_reader(std::string_view key, const audio_core::decoder::SampleReaderError& e) {
  return error_json_message(key, e.to_string());
}

std::string error_json_convert(std::string_view key, const audio_core::convert::ConvertError& e) {
  return error_json_message(key, e.to_string());
}

std::string error_json_encode(std::string_view key, const audio_core::convert::EncodeError& e) {
  return error_json_message(key, e.to_string());
}

std::string error_json_streaming(const audio_core::analysis::StreamingAnalysisError& e) {
  return error_json_message(keys::kAudioStreaming, e.to_string());
}

}  // namespace tarn2::commands
