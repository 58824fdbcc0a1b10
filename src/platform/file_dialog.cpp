/*
 * Gives each dialog kind a fixed text name and turns a file extension into a glob pattern that
 * accepts either letter case.
 */
#include "platform/file_dialog.h"

namespace tarn2::platform {

std::string_view dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFile: return "openFile";
    case DialogKind::OpenFiles: return "openFiles";
    case DialogKind::SaveFile: return "saveFile";
    case DialogKind::PickFolder: return "pickFolder";
  }
  return "openFile";
}

// Only ASCII letters are folded, so other bytes pass through unchanged: "mp3" gives "*.[mM][pP]3",
// since a digit has no second case.
std::string case_folded_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      // A pattern character in an extension stands for itself.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tarn2::platform
