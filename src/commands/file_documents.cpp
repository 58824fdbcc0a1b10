#include "commands/file_documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "commands/args.h"
#include "commands/error_keys.h"
#include "commands/error_payload.h"
#include "commands/file_dialogs.h"
#include "commands/file_reads.h"
#include "support/json_write.h"
#include "support/utf8.h"

namespace tarn2::commands {

namespace {

tl::unexpected<support::IoError> os_error(int error_number) {
  return tl::unexpected(support::IoError::from_errno(error_number));
}

// Owns the temporary file until it has taken the target's place.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  WriteStatus close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return os_error(errno);
    return {};
  }
  void commit() { committed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

WriteStatus write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return tl::unexpected(support::IoError::other("failed to write whole buffer"));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The process mask, read without changing it (setting it to read it would race
// with other threads creating files).
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// A link to a document is saved through to the document it names.
std::string write_target(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string write_error_json(const support::IoError& error) { return error_json_io(keys::kFileWrite, error); }

}  // namespace

WriteStatus write_document(const std::string& path, std::string_view content,
                           const std::function<WriteStatus()>& before_rename) {
  if (path.empty() || path.find('\0') != std::string::npos) return os_error(ENOENT);
  const std::string target = write_target(path);
  struct stat existing{};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return os_error(EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) return tl::unexpected(support::IoError::other("not a regular file"));

  const std::string folder = folder_of(target);
  const std::string slash_name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  std::string pattern = (folder == "/" ? "" : folder) + "/." + slash_name + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  TempFile temp(name.data(), fd);

  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~process_umask());
  if (::fchmod(temp.fd(), mode) != 0) return os_error(errno);
  if (auto s = write_all(temp.fd(), content); !s) return s;
  if (::fsync(temp.fd()) != 0) return os_error(errno);
  if (auto s = temp.close(); !s) return s;
  if (before_rename) {
    if (auto s = before_rename(); !s) return s;
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return os_error(errno);
  temp.commit();
  sync_folder(folder);
  return {};
}

tl::expected<std::string, std::string> read_document(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) return tl::unexpected(whole_file_error_json(content.error()));
  if (!support::is_valid_utf8(*content)) {
    return tl::unexpected(error_json_message(keys::kFileRead, "stream did not contain valid UTF-8"));
  }
  return std::move(*content);
}

void save_trn2_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto content = args.required<std::string>("content");
  if (!content) return reply.err(content.error());
  auto done = ctx.runtime().run_blocking(
      [path = std::move(*path), content = std::move(*content)] { return write_document(path, content); });
  if (!done) return reply.err(error_json_join(keys::kThread, done.error()));
  if (!*done) return reply.err(write_error_json(done->error()));
  reply.ok("null");
}

void load_trn2_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto done = ctx.runtime().run_blocking([path = std::move(*path)] { return read_document(path); });
  if (!done) return reply.err(error_json_join(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(support::json_string(**done));
}

void save_view_style_file(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto content = args.required<std::string>("content");
  if (!content) return reply.err(content.error());
  platform::FileDialogRequest request{platform::DialogKind::SaveFile,
                                      "表示スタイルをエクスポート",
                                      {{"JSON", {"json"}, {}}},
                                      {},
                                      "view-styles.json",
                                      nullptr};
  auto answer = run_file_dialog(ctx, std::move(request));
  if (!answer) return reply.err(answer.error());
  if (!*answer || (*answer)->empty()) return reply.ok("false");
  auto done = ctx.runtime().run_blocking(
      [path = (*answer)->front(), content = std::move(*content)] { return write_document(path, content); });
  if (!done) return reply.err(error_json_join(keys::kThread, done.error()));
  if (!*done) return reply.err(write_error_json(done->error()));
  reply.ok("true");
}

void load_view_style_file(AppContext& ctx, const CommandCall&, Reply& reply) {
  platform::FileDialogRequest request{
      platform::DialogKind::OpenFile, "表示スタイルをインポート", {{"JSON", {"json"}, {}}}, {}, {}, nullptr};
  auto answer = run_file_dialog(ctx, std::move(request));
  if (!answer) return reply.err(answer.error());
  if (!*answer || (*answer)->empty()) return reply.ok("null");
  auto done = ctx.runtime().run_blocking([path = (*answer)->front()] { return read_document(path); });
  if (!done) return reply.err(error_json_join(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(support::json_string(**done));
}

}  // namespace tarn2::commands
