/*
 * Sorts paths into folders, audio files and other files, and lists the audio files in folders. The
 * classifying and listing commands read their arguments, do the file-system work on the blocking
 * pool and answer JSON text. A listing goes through collect_audio_files to walk_recursive, which
 * keeps its own stack of folders and skips links inside the tree, or to walk_flat, which reads one
 * folder and follows them. Batches run in parallel with each index writing only its own slot, and
 * are joined in input order afterwards. Paths stay raw bytes until the JSON is written.
 */
#include "commands/file_intake.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <array>
#include <cerrno>
#include <memory>

#include <tbb/parallel_for.h>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "platform/file_uris.h"
#include "support/io_error.h"
#include "support/json_write.h"
#include "support/utf8.h"

namespace tarn2::commands {

namespace {

// Compared with an extension that is already lower-cased and has lost its dot, so entries must be
// lower case and without one.
constexpr std::array<std::string_view, 8> kAudioExtensions = {"wav", "aif", "aiff", "flac", "mp3", "m4a", "aac", "ogg"};

// A walk keeps at most this many folders open; older ones are read into memory.
constexpr size_t kMaxOpenFolders = 10;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// st holds a result only when this returns true. The NUL test keeps c_str() from cutting the path
// short and describing another file.
bool stat_following(const std::string& path, struct stat& st) {
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

// "/music" and "/music/" both give "/music/a.wav" for "a.wav", as a slash already there is not
// doubled.
std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string lower_extension(std::string_view extension) {
  bool ascii = true;
  // ICU's toLower() without an argument follows the default locale, and a Turkish one turns "I"
  // into a dotless letter, so "AIFF" would not match. Plain ASCII is therefore lowered by hand;
  // one byte of 0x80 or above sends the whole extension to ICU.
  for (char c : extension) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lower;
  if (ascii) {
    lower.reserve(extension.size());
    for (char c : extension) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return lower;
  }
  // Full Unicode lower-casing; ill-formed UTF-8 becomes U+FFFD and so matches nothing.
  icu::UnicodeString::fromUTF8(icu::StringPiece(extension.data(), static_cast<int32_t>(extension.size())))
      .toLower()
      .toUTF8String(lower);
  return lower;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

UniqueDir open_folder(const std::string& path, bool follow_link) {
  if (has_nul(path)) return nullptr;
  // O_DIRECTORY and O_NOFOLLOW make the check part of the opening itself, so a subfolder swapped
  // for a link after it was listed is not entered.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // The DIR now owns fd, and closedir closes both, so fd must not be closed separately.
  return UniqueDir(dir);
}

// Matches only "." and "..", not names such as ".cache" or "...". Without it the walk would enter
// the same folder again and climb to its parent.
bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

enum class EntryKind { File, Folder, Other };

// Holds its own copy of the name, because the next readdir may overwrite the dirent it came from.
struct Entry {
  std::string name;
  EntryKind kind;
};

// The entry's own type as its folder lists it; links are never followed.
EntryKind entry_kind(DIR* dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_UNKNOWN: break;
    // Links arrive as DT_LNK and end here, which keeps them out of the recursive walk.
    default: return EntryKind::Other;
  }
  // Some file systems do not report a type. The entry is then looked up relative to the open
  // folder, without following a link, so the answer matches what d_type would have said.
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

// One folder of the recursive walk: read through its handle, or, once the handle
// had to be given up, from the entries read ahead into memory.
struct Frame {
  std::string path;
  // Null once the folder has been read to its end or read ahead; read() then serves from rest.
  UniqueDir dir;
  std::vector<Entry> rest;
  // Index of the first entry in rest that has not been handed out.
  size_t next = 0;

  bool read(Entry& out) {
    if (dir) {
      errno = 0;
      while (const dirent* e = ::readdir(dir.get())) {
        if (is_dot_entry(e->d_name)) continue;
        out = Entry{e->d_name, entry_kind(dir.get(), *e)};
        return true;
      }
      // An error part-way ends this folder as its end would.
      dir.reset();
      return false;
    }
    // rest is empty unless read_ahead filled it, so a folder that ended through its handle stays
    // ended.
    if (next >= rest.size()) return false;
    out = std::move(rest[next++]);
    return true;
  }

  // Continues from where the handle stands, so entries already walked do not come again. The read
  // that finds the end closes the handle, which frees its descriptor.
  void read_ahead() {
    Entry e;
    std::vector<Entry> entries;
    while (read(e)) entries.push_back(std::move(e));
    rest = std::move(entries);
    next = 0;
  }
};

// Walks depth first with a stack of its own, so a deep tree does not use up the call stack. A
// subfolder is listed completely before its parent's next entry, and entries keep the order the
// system gives, unsorted. A start folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> walk_recursive(const std::string& folder) {
  std::vector<std::string> found;
  std::vector<Frame> stack;
  size_t open_count = 0;
  // The start folder is followed when it is a link; nothing inside it is.
  UniqueDir start = open_folder(folder, true);
  if (!start) return found;
  stack.push_back(Frame{folder, std::move(start), {}, 0});
  open_count = 1;
  Entry entry;
  while (!stack.empty()) {
    // A reference into the vector: the push_back at the end of the loop may move the frames, so
    // top must not be used after it.
    Frame& top = stack.back();
    if (!top.read(entry)) {
      if (top.dir) top.dir.reset();
      stack.pop_back();
      open_count = 0;
      // Counted anew because the removed frame may have been read ahead, in which case its handle
      // had already been taken off the count.
      for (const auto& f : stack) open_count += f.dir ? 1 : 0;
      continue;
    }
    std::string path = join(top.path, entry.name);
    if (entry.kind == EntryKind::File) {
      if (has_audio_extension(path)) found.push_back(std::move(path));
      continue;
    }
    if (entry.kind != EntryKind::Folder) continue;
    // Going straight down, ten folders are open at depth 10. Before the one at depth 11 is opened,
    // the start folder is read into memory and closed, and before depth 12 its child is. The
    // outermost folder gives way first because it is needed again last.
    if (open_count >= kMaxOpenFolders) {
      for (auto& f : stack) {
        if (!f.dir) continue;
        f.read_ahead();
        --open_count;
        break;
      }
    }
    UniqueDir sub = open_folder(path, false);
    if (!sub) continue;  // unreadable, vanished, or replaced by a link meanwhile
    stack.push_back(Frame{std::move(path), std::move(sub), {}, 0});
    ++open_count;
  }
  return found;
}

tl::expected<std::vector<std::string>, AppError> walk_flat(const std::string& folder) {
  UniqueDir dir = open_folder(folder, true);
  // A folder that cannot be opened is an error here, unlike in the recursive walk, so that it can
  // be told from an empty one.
  if (!dir) return tl::unexpected(app_error(keys::kFileDirRead, support::IoError::from_errno(errno)));
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir.get())) {
    if (is_dot_entry(e->d_name)) continue;
    std::string path = join(folder, e->d_name);
    struct stat st {};
    // Links are followed here: a link to an audio file is listed.
    if (!stat_following(path, st) || !S_ISREG(st.st_mode)) continue;
    // The entry's own name decides, not the link's target: a link "a.wav" to a file "take1" is
    // listed, a link "take1" to "a.wav" is not.
    if (has_audio_extension(path)) found.push_back(std::move(path));
  }
  return found;
}

std::string string_array_json(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    support::write_json_string(out, platform::lossy_utf8(texts[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace

// The result is a view into path and must not outlive that text.
std::string_view path_file_name(std::string_view path) {
  if (path.empty() || path.back() == '/') return {};
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

bool has_audio_extension(std::string_view path) {
  const std::string_view name = path_file_name(path);
  const size_t dot = name.rfind('.');
  // A name whose only dot leads it (".wav") has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  // In "Song.Live.WAV" the last dot is at index 9, so "WAV" is tested. "song." leaves an empty
  // extension, which matches nothing.
  const std::string lower = lower_extension(name.substr(dot + 1));
  for (auto ext : kAudioExtensions) {
    if (lower == ext) return true;
  }
  return false;
}

ClassifiedPaths classify(const std::vector<std::string>& paths) {
  enum class Kind : uint8_t { Dropped, Folder, Audio, Other };
  // One slot per path, written by one task only, so no lock is needed. Slots start as Dropped,
  // which covers paths that cannot be examined and things that are neither folder nor regular
  // file.
  std::vector<Kind> kinds(paths.size(), Kind::Dropped);
  tbb::parallel_for(size_t{0}, paths.size(), [&](size_t i) {
    struct stat st {};
    if (!stat_following(paths[i], st)) return;
    // Links were followed, so a link to a folder counts as a folder.
    if (S_ISDIR(st.st_mode)) {
      kinds[i] = Kind::Folder;
    } else if (S_ISREG(st.st_mode)) {
      kinds[i] = has_audio_extension(paths[i]) ? Kind::Audio : Kind::Other;
    }
  });
  ClassifiedPaths out;
  // The serial second pass keeps each list in input order; a path given twice appears twice.
  for (size_t i = 0; i < paths.size(); ++i) {
    switch (kinds[i]) {
      case Kind::Folder: out.directories.push_back(paths[i]); break;
      case Kind::Audio: out.audio_files.push_back(paths[i]); break;
      case Kind::Other: out.other_files.push_back(paths[i]); break;
      case Kind::Dropped: break;
    }
  }
  return out;
}

std::string classified_to_json(const ClassifiedPaths& c) {
  return "{\"directories\":" + string_array_json(c.directories) +
         ",\"audioFiles\":" + string_array_json(c.audio_files) + ",\"otherFiles\":" + string_array_json(c.other_files) +
         "}";
}

std::string path_array_json(const std::vector<std::string>& paths) { return string_array_json(paths); }

void write_invalid_file_detail(std::string& out, std::string_view path, std::string_view kind, std::string_view code) {
  std::string_view name = path_file_name(path);
  if (name.empty()) name = path;
  out += "{\"name\":";
  support::write_json_string(out, platform::lossy_utf8(name));
  out += ",\"kind\":";
  // Unlike the name, kind and code are not passed through lossy_utf8, so callers should hand in
  // valid UTF-8.
  support::write_json_string(out, kind);
  out += ",\"code\":";
  support::write_json_string(out, code);
  out += "}";
}

// Adds to listed without clearing it. Given one valid path and one with a stray 0xFF byte, listed
// gains the first and the returned array holds one object for the second.
std::string split_unreadable_names(const std::vector<std::string>& paths, std::vector<std::string>& listed) {
  std::string rejected = "[";
  for (const auto& path : paths) {
    if (support::is_valid_utf8(path)) {
      listed.push_back(path);
      continue;
    }
    if (rejected.size() > 1) rejected.push_back(',');
    write_invalid_file_detail(rejected, path, "cannotRead", kNameNotUtf8);
  }
  rejected.push_back(']');
  return rejected;
}

std::string listing_json(const std::vector<std::string>& paths) {
  std::vector<std::string> listed;
  const std::string rejected = split_unreadable_names(paths, listed);
  return "{\"files\":" + string_array_json(listed) + ",\"rejected\":" + rejected + "}";
}

tl::expected<std::vector<std::string>, AppError> collect_audio_files(const std::string& folder, bool recursive) {
  struct stat st {};
  // A missing path, a path with a NUL and a plain file all get this same error.
  if (!stat_following(folder, st) || !S_ISDIR(st.st_mode)) return tl::unexpected(app_error(keys::kFileNotDirectory));
  if (recursive) return walk_recursive(folder);
  return walk_flat(folder);
}

std::vector<std::string> collect_audio_files_batch(const std::vector<std::string>& folders, bool recursive) {
  std::vector<std::vector<std::string>> lists(folders.size());
  tbb::parallel_for(size_t{0}, folders.size(), [&](size_t i) {
    auto listed = collect_audio_files(folders[i], recursive);
    // A folder that fails leaves its slot empty, and the others are not affected.
    if (listed) lists[i] = std::move(*listed);
  });
  // parallel_for has waited for its tasks, so the lists are complete here. Nothing removes
  // duplicates: with "/m" and "/m/sub" both given and recursive set, the files in "/m/sub" are
  // listed twice.
  std::vector<std::string> all;
  for (auto& list : lists) {
    all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  return all;
}

void classify_paths(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto paths = args.required<std::vector<std::string>>("paths");
  if (!paths) return reply.err(paths.error());
  // classify has no error of its own, so only the task can fail and one check is enough.
  auto done = ctx.runtime().run_blocking([paths = std::move(*paths)] { return classified_to_json(classify(paths)); });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  reply.ok(std::move(*done));
}

void list_audio_files(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  auto recursive = args.required<bool>("recursive");
  if (!recursive) return reply.err(recursive.error());
  // A large tree takes a while: the walk goes to the blocking pool, not the caller's thread.
  auto done = ctx.runtime().run_blocking([path = std::move(*path), recursive = *recursive] {
    // map builds the JSON only from a successful listing; an error passes through unchanged and is
    // answered below.
    return collect_audio_files(path, recursive).map(path_array_json);
  });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  if (!*done) return reply.err(done->error());
  reply.ok(std::move(**done));
}

void list_audio_files_batch(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto folders = args.required<std::vector<std::string>>("directories");
  if (!folders) return reply.err(folders.error());
  auto recursive = args.required<bool>("recursive");
  if (!recursive) return reply.err(recursive.error());
  auto done = ctx.runtime().run_blocking([folders = std::move(*folders), recursive = *recursive] {
    // The rejected list names files whose paths are not UTF-8, not folders that could not be read.
    return listing_json(collect_audio_files_batch(folders, recursive));
  });
  if (!done) return reply.err(app_error(keys::kThread, done.error()));
  reply.ok(std::move(*done));
}

void check_directory_exists(AppContext&, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto path = args.required<std::string>("path");
  if (!path) return reply.err(path.error());
  struct stat st {};
  // A missing path or a plain file is a normal false; only a bad argument is an error.
  reply.ok(stat_following(*path, st) && S_ISDIR(st.st_mode) ? "true" : "false");
}

}  // namespace tarn2::commands
