#pragma once
// A fast check of one JSON value, for long texts that are nearly always well
// formed: strings are passed over sixteen bytes at a time. It only says yes or
// "look closer": at anything unusual the careful reader (json_reader.h) reads the
// value again and words the error, so the error texts and places never depend on it.
#include <cstddef>
#include <string_view>

namespace support {

// True, with `end` just after the value, when the value at `pos` (white space
// first allowed) is well formed and nests at most `max_depth` levels counting the
// `depth` levels already open around it; false otherwise.
bool scan_json_value(std::string_view text, size_t pos, int depth, int max_depth, size_t& end);

}  // namespace support
