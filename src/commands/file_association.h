#pragma once
// List documents that reach the application from outside: paths on a later
// launch's command line (and on the first launch's own), queued for the main page
// and announced to it with "open-files".
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

inline constexpr size_t kMaxPendingDocuments = 32;
inline constexpr std::string_view kOpenFilesEvent = "open-files";

// A list document: the last component (trailing '/' ignored) is a name with a '.'
// that is not its first character, and the text after the last '.' is "trn2" in any
// ASCII case.
bool is_document_path(std::string_view path);

// The documents among `paths`, in order, at most 32; the rest is not looked at.
std::vector<std::string> document_batch(const std::vector<std::string>& paths);

// The documents among file addresses handed over by the desktop, at most 32.
std::vector<std::string> opened_document_paths(const std::vector<std::string>& uris);

// Documents waiting for the main page, at most 32; once full, the oldest stay.
class PendingOpenFilesState {
 public:
  void push(const std::vector<std::string>& batch);
  // Everything queued, oldest first, as text; leaves the queue empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

void take_pending_open_files(AppContext& ctx, const CommandCall& call, Reply& reply);

// A later launch's arguments (the program first) and its working directory. Relative
// paths are taken against that directory, not ours.
void on_second_instance(AppContext& ctx, const std::vector<std::string>& args, const std::string& cwd);

// The first launch's own arguments go the same way, without bringing windows forward
// (the splash does that when it is ready).
void queue_startup_documents(AppContext& ctx, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tarn2::commands
