#pragma once
// Walking MP4 atoms inside a byte span: 32-bit big-endian size counting the
// 8-byte header, then the type. A size below 8 or an atom running past its
// parent ends the walk at that level; the first atom of a wanted type counts.
#include <optional>
#include <string_view>

#include "parser/compressed/bytes.h"

namespace audio_core::parser::compressed {

struct Atom {
  Bytes whole;    // header included
  Bytes payload;  // after the 8-byte header
};

// The first child of `type` among the atoms laid out in `level`.
std::optional<Atom> find_atom(Bytes level, std::string_view type);

// Follows a path of types from `level`; "meta" children start 4 bytes later.
std::optional<Atom> find_path(Bytes level, std::initializer_list<std::string_view> path);

// The children area of an atom: its payload, or after version and flags for "meta".
Bytes children_of(const Atom& atom, std::string_view type);

// Calls `visit(atom, type)` for each child laid out in `level`, in order, until
// the walk ends or `visit` returns false.
template <typename F>
void for_each_atom(Bytes level, F visit) {
  size_t pos = 0;
  while (level.size() - pos >= 8) {
    const uint32_t size = be32(level, pos);
    if (size < 8 || size > level.size() - pos) return;
    const Bytes whole = level.subspan(pos, size);
    if (!visit(Atom{whole, whole.subspan(8)}, as_text(whole.subspan(4, 4)))) return;
    pos += size;
  }
}

}  // namespace audio_core::parser::compressed
