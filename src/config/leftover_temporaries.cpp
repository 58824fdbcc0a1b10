/*
 * Opens the data folder and clears the temporaries of the settings and window-state files there,
 * with a minimum age of zero. A folder that cannot be opened counts as nothing removed.
 */
#include "config/leftover_temporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include "config/atomic_file.h"
#include "config/config_state.h"
#include "platform/window_geometry.h"

namespace tarn2::config {

size_t remove_leftover_temporaries_at_start(const std::filesystem::path& data_dir) {
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr std::chrono::seconds kAnyAge{0};
  size_t removed = remove_leftover_temporaries(fd, kConfigFileName, kAnyAge);
  removed += remove_leftover_temporaries(fd, platform::kWindowStateFile, kAnyAge);
  ::close(fd);
  return removed;
}

}  // namespace tarn2::config
