#pragma once

// Build-time half of the embedded-file table: compresses the front-end files and stores
// each distinct file once. Used by the generator program and by the tests, which pack
// synthetic files and read them back through EmbeddedFileTable.

#include <cstddef>
#include <string>
#include <vector>

namespace tarn2::manifest {

struct SourceFile {
  std::string key;    // "/assets/index-….js"
  std::string bytes;  // the file as it is on disk
};

struct PackedBody {
  std::string compressed;  // one plain Brotli stream
  std::size_t size = 0;    // bytes before compression
};

struct PackedEntry {
  std::string key;
  std::size_t body = 0;
};

struct PackedFiles {
  std::vector<PackedEntry> entries;  // in the order of the input files
  std::vector<PackedBody> bodies;    // one per distinct file content
};

// Compresses every distinct content once with `threads` workers (at least one).
// Throws std::runtime_error when the encoder fails.
PackedFiles pack_files(const std::vector<SourceFile>& files, int quality, unsigned threads);

}  // namespace tarn2::manifest
