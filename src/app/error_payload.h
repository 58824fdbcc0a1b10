#pragma once
// The one form in which the failures of commands reach the page: the compact
// JSON text {"code":"rustError.area.name","detail":"..."}, one builder per kind
// of cause. Builders never fail and never log.
#include <string>
#include <string_view>

#include "analysis/errors.h"
#include "app/runtime.h"
#include "convert/errors.h"
#include "decoder/errors.h"
#include "parser/errors.h"
#include "support/io_error.h"
#include "support/json_error.h"

namespace tarn2::commands {

// {"code":key} without any detail.
std::string error_json_code(std::string_view key);
// {"code":key,"detail":text}.
std::string error_json_message(std::string_view key, std::string_view text);

std::string error_json_json(std::string_view key, const support::JsonError& error);
std::string error_json_io(std::string_view key, const support::IoError& error);
// A modification time before 1970.
std::string error_json_time_convert();
std::string error_json_shell(std::string_view key, std::string_view shell_error_text);
std::string error_json_join(std::string_view key, const JoinError& error);
std::string error_json_header(std::string_view key, const audio_core::parser::HeaderError& error);
std::string error_json_decode(std::string_view key, const audio_core::parser::AudioParseError& error);
std::string error_json_reader(std::string_view key, const audio_core::decoder::SampleReaderError& error);
std::string error_json_convert(std::string_view key, const audio_core::convert::ConvertError& error);
std::string error_json_encode(std::string_view key, const audio_core::convert::EncodeError& error);
std::string error_json_streaming(const audio_core::analysis::StreamingAnalysisError& error);

}  // namespace tarn2::commands
