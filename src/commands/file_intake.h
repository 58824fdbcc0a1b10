#pragma once
// The file-system side of intake: sorting dropped paths into folders, audio files
// and other files, and listing the audio files inside folders, flat or with every
// subfolder. Paths travel as text and are never normalised or resolved; a listed
// path is the folder as given joined with each level's entry name by one "/".
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

void classify_paths(AppContext& ctx, const CommandCall& call, Reply& reply);
void list_audio_files(AppContext& ctx, const CommandCall& call, Reply& reply);
void list_audio_files_batch(AppContext& ctx, const CommandCall& call, Reply& reply);
void check_directory_exists(AppContext& ctx, const CommandCall& call, Reply& reply);

// True when the path's file name has an extension that, fully lower-cased, is one
// of wav, aif, aiff, flac, mp3, m4a, aac, ogg.
bool has_audio_extension(std::string_view path);

// The last component of a path when it is an ordinary name; empty for a root, for
// "." and "..", and for a path that ends in "/".
std::string_view path_file_name(std::string_view path);

struct ClassifiedPaths {
  std::vector<std::string> directories;
  std::vector<std::string> audio_files;
  std::vector<std::string> other_files;
};
ClassifiedPaths classify(const std::vector<std::string>& paths);
std::string classified_to_json(const ClassifiedPaths& classified);

// The audio files in `folder` as native paths (bytes as the system gave them), or
// the command's error.
tl::expected<std::vector<std::string>, AppError> collect_audio_files(const std::string& folder, bool recursive);

// Every folder's listing, in the order of the folders; folders that fail are dropped.
std::vector<std::string> collect_audio_files_batch(const std::vector<std::string>& folders, bool recursive);

// ["...", ...] with each path as text (invalid UTF-8 replaced).
std::string path_array_json(const std::vector<std::string>& paths);

// Why a listed file whose path is not valid UTF-8 is not listed: its path
// cannot travel to the page as text and come back as the same bytes, so the
// page could never open it.
inline constexpr std::string_view kNameNotUtf8 = "name is not valid UTF-8";

// One rejected file as the page reports it, {"name", "kind", "code"}: the
// path's file name as text (the whole path when it has none).
void write_invalid_file_detail(std::string& out, std::string_view path, std::string_view kind, std::string_view code);

// Splits paths into those the page can take as text (appended to `listed`) and
// the others, returned as the page's "rejected" array text, each with kNameNotUtf8.
std::string split_unreadable_names(const std::vector<std::string>& paths, std::vector<std::string>& listed);

// A listing as the page takes it: {"files": [...], "rejected": [...]}, the
// paths that are valid UTF-8 listed and the others rejected with kNameNotUtf8.
std::string listing_json(const std::vector<std::string>& paths);

}  // namespace tarn2::commands
