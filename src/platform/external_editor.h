#pragma once
// Opening files in the editor the user chose: a desktop entry (".desktop") is
// launched as the desktop launches it, with the files as URIs; any other program
// is started with the files after "--", so no file name is read as an option.
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "support/io_error.h"

namespace tarn2::platform {

bool is_desktop_entry(const std::string& path);

tl::expected<void, support::IoError> open_in_editor(const std::string& editor, const std::vector<std::string>& files);

}  // namespace tarn2::platform
