#pragma once
// Paths and file addresses as the desktop exchanges them: drops and the clipboard
// carry "text/uri-list", file managers also read "x-special/gnome-copied-files".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn2::platform {

// "file://" plus the path with every byte outside the unreserved set and '/'
// percent-encoded. A relative path is taken against the working directory.
std::string path_to_file_uri(std::string_view path);

// The local path of a file address: only "file:" with no host or "localhost" and a
// path beginning with '/'; percent-escapes decoded. Nothing for any other address.
std::optional<std::string> file_uri_to_path(std::string_view uri);

// The local paths of a "text/uri-list" body, in order; comment lines and addresses
// that are not local files are skipped.
std::vector<std::string> uri_list_to_paths(std::string_view text);

struct ClipboardFiles {
  std::string uri_list;      // "text/uri-list": one address per line, CRLF-terminated
  std::string gnome_copied;  // "x-special/gnome-copied-files": "copy" then one address per line
};
ClipboardFiles clipboard_files(const std::vector<std::string>& paths);

// The text of a native path: valid UTF-8 is kept, each ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tarn2::platform
