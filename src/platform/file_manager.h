#pragma once
// Handing files and folders to the desktop's file manager: the freedesktop
// FileManager1 service on the session bus when something provides it, else the
// desktop's opener ("xdg-open", then "gio open") on the folder. Paths always go
// as file URIs, so no name can be read as an option.
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace tarn2::platform {

using ToolStatus = tl::expected<void, support::IoError>;

// Opens the folder in a file manager window.
ToolStatus open_folder_in_file_manager(const std::string& folder);
// Shows the item selected in its folder.
ToolStatus show_items_in_file_manager(const std::vector<std::string>& paths);
// Opens the information window of each item.
ToolStatus show_item_properties(const std::vector<std::string>& paths);

// Opens a web or mail address ("http://", "https://", "mailto:") in the
// desktop's browser or mail program; any other address is refused.
ToolStatus open_address(const std::string& address);

// The folder that holds `path` (the path itself is not inspected).
std::string containing_folder(const std::string& path);

}  // namespace tarn2::platform
