#pragma once
// What one native file dialog is asked to show, whichever shell shows it: the
// desktop shows a system file chooser on its main thread; the bridge records the
// request and answers it from a queue that a test fills.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn2::platform {

enum class DialogKind { OpenFile, OpenFiles, SaveFile, PickFolder };

// "openFile", "openFiles", "saveFile", "pickFolder".
std::string_view dialog_kind_name(DialogKind kind);

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" means every file
  std::vector<std::string> mime_types;  // further kinds of file the filter accepts
};

struct FileDialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> folder;     // where the dialog starts
  std::optional<std::string> file_name;  // preset in a save dialog's name field
  void* parent = nullptr;                // the main window's native handle, when there is one
};

// The chosen paths (one for every kind but OpenFiles), or nothing when cancelled.
using DialogAnswer = std::optional<std::vector<std::string>>;

// A file-name pattern that matches the extension in any case ("wav" gives
// "*.[wW][aA][vV]"), since the system's patterns are case-sensitive; "*" stays "*".
std::string case_folded_pattern(std::string_view extension);

}  // namespace tarn2::platform
