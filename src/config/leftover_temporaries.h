#pragma once
// The temporaries our own writes leave in the data folder when the process is
// killed in the middle of one. The folder is ours alone (one instance per
// user), so at start-up no write of ours can be under way there: every such
// file, whatever its age, is a leftover. Only our exact names are touched.
#include <cstddef>
#include <filesystem>

namespace tarn2::config {

// Removes the leftovers of the settings file and of the window-state file in
// `data_dir`: our temporaries' marked names for those two (support/
// temporary_files.h), regular files of this user only. Returns the number removed.
size_t remove_leftover_temporaries_at_start(const std::filesystem::path& data_dir);

}  // namespace tarn2::config
