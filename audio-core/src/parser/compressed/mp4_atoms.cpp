/*
 * Looks up MP4 atoms by type: find_path descends one level for each type, and children_of tells
 * where that level's children begin. The atoms returned are views into the caller's bytes, which
 * must outlive them.
 */
#include "parser/compressed/mp4_atoms.h"

namespace audio_core::parser::compressed {

std::optional<Atom> find_atom(Bytes level, std::string_view type) {
  std::optional<Atom> found;
  for_each_atom(level, [&](const Atom& atom, std::string_view t) {
    if (t != type) return true;
    found = atom;
    return false;
  });
  return found;
}

Bytes children_of(const Atom& atom, std::string_view type) {
  if (type != "meta") return atom.payload;
  // A "meta" too short for its version and flags has no children.
  return atom.payload.size() >= 4 ? atom.payload.subspan(4) : Bytes{};
}

std::optional<Atom> find_path(Bytes level, std::initializer_list<std::string_view> path) {
  std::optional<Atom> current;
  std::string_view current_type;
  Bytes area = level;
  for (std::string_view type : path) {
    if (current) area = children_of(*current, current_type);
    current = find_atom(area, type);
    if (!current) return std::nullopt;
    current_type = type;
  }
  return current;
}

}  // namespace audio_core::parser::compressed
