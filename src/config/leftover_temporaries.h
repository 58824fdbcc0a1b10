#pragma once
// The temporaries our own writes leave in the data folder when the process is
// killed in the middle of one. The folder is ours alone (one instance per
// user), so at start-up no write of ours can be under way there: every such
// file, whatever its age, is a leftover. Only our exact names are touched.
#include <cstddef>
#include <filesystem>

namespace tarn2::config {

// Removes the leftovers of the settings file (".config.json." and six letters
// or digits) and of the window-state file (".window-state.json.tmp") in
// `data_dir`: regular files of this user only. Returns the number removed.
size_t remove_leftover_temporaries_at_start(const std::filesystem::path& data_dir);

}  // namespace tarn2::config
