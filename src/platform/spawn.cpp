#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tarn2::platform {

namespace {

// Owns the spawn attributes for one start.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

void reap_child(pid_t pid) {
  // A tool may run for as long as the user keeps it open; its own waiting thread
  // collects it whenever it ends.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

tl::expected<pid_t, support::IoError> spawn_tool(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return tl::unexpected(support::IoError::from_errno(ENOENT));
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  for (const auto& a : owned) {
    if (a.find('\0') != std::string::npos)
      return tl::unexpected(support::IoError::other("argument contains a NUL byte"));
  }
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions fa;
  // Sockets, pipes and files of this process stay here, whatever flags they were opened with.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, nullptr, argv.data(), environ);
  if (rc != 0) return tl::unexpected(support::IoError::from_errno(rc));
  reap_child(pid);
  return pid;
}

}  // namespace tarn2::platform
