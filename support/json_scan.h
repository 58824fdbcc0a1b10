#pragma once
// A fast check of one JSON value, for long texts that are nearly always well
// formed: strings are passed over sixteen bytes at a time. It only says yes or
// "look closer": at anything unusual the careful reader (json_reader.h) reads the
// value again and words the error, so the error texts and places never depend on it.
#include <cstddef>
#include <string_view>
#include <vector>

namespace support {

// Where the elements of an array lie, noted while its text is checked, so that
// a reader can size its list at once and share a long list out among cores.
struct ArrayLayout {
  // Every this many elements, the first byte of one is noted (element 0,
  // kStride, 2 kStride, ...): a few bytes per stride, however short the elements.
  static constexpr size_t kStride = 256;
  size_t begin = 0;  // the "["
  size_t end = 0;    // just after the "]"
  size_t count = 0;  // elements
  std::vector<size_t> starts;
};

// True, with `end` just after the value, when the value at `pos` (white space
// first allowed) is well formed and nests at most `max_depth` levels counting the
// `depth` levels already open around it; false otherwise.
bool scan_json_value(std::string_view text, size_t pos, int depth, int max_depth, size_t& end);
// The same; when the value is an array (and only then), `layout` is filled in.
bool scan_json_value(std::string_view text, size_t pos, int depth, int max_depth, size_t& end, ArrayLayout& layout);

// Arrays in texts at least this long (from the "[" on) are checked by
// scan_long_array; below that one pass is quicker.
inline constexpr size_t kParallelScanFrom = 256 * 1024;

// A long array at `begin` ("[" there), `depth` levels deep: first located by its
// strings and brackets alone, then checked a stride per core. True, with the
// layout, only when the whole array is well formed; false also at anything the
// careful reader must look at.
bool scan_long_array(std::string_view text, size_t begin, int depth, int max_depth, ArrayLayout& layout);

}  // namespace support
