#pragma once

// The front end (pages, script bundle and chunks, style sheet, locale tables, user guide
// and pictures) lives inside the executable as Brotli-compressed bodies. The table maps
// each file's key ("/index.html", "/assets/index-….js") to its body; several keys may
// share one body. A client that takes Brotli gets the stored bytes as they are; for the
// others a body is decompressed once, on first use, and kept while the table lives, so
// no request compresses or decompresses anything.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn2::manifest {

// One stored body: a plain Brotli stream and the length it decompresses to.
struct EmbeddedBody {
  std::span<const unsigned char> compressed;
  std::size_t size = 0;
};

// One key and the index of its body in the table's bodies.
struct EmbeddedEntry {
  std::string_view key;
  std::size_t body = 0;
};

class EmbeddedFileTable {
 public:
  // Keys and bodies are views: the caller keeps the bytes alive as long as the table
  // (the generated table points into static data). Throws std::invalid_argument when
  // an entry names a body that does not exist or a key appears twice.
  EmbeddedFileTable(std::vector<EmbeddedEntry> entries, std::vector<EmbeddedBody> bodies);

  // The decompressed bytes of the file, or nothing when the key is absent or its body
  // is damaged. Keys are compared exactly, byte for byte; finding the key allocates
  // nothing. The bytes stay valid as long as the table.
  std::optional<std::string_view> plain(std::string_view key) const;
  // The file as stored: a Brotli stream. Nothing when the key is absent.
  std::optional<std::span<const unsigned char>> stored(std::string_view key) const;
  // A copy of plain().
  std::optional<std::string> get(std::string_view key) const;

  std::size_t key_count() const { return entries_.size(); }
  std::size_t body_count() const { return bodies_.size(); }

 private:
  const EmbeddedEntry* find(std::string_view key) const;

  std::vector<EmbeddedEntry> entries_;  // sorted by key
  std::vector<EmbeddedBody> bodies_;
  // Each body's decompressed bytes once asked for; never replaced, so views stay valid.
  mutable std::mutex plain_mutex_;
  mutable std::vector<std::unique_ptr<const std::string>> plain_;
};

// The table generated from the front-end build when the executable was built.
const EmbeddedFileTable& embedded_file_table();

struct ServedFile {
  int status = 200;
  std::string content_type;
  // The file's bytes, held by the table (for the error answer, a fixed text).
  std::string_view body;
  // The same file as stored, Brotli-compressed, for a client that takes that encoding;
  // empty for the error answer.
  std::span<const unsigned char> brotli;
};

// Answers a request for `request_path` (the address with the scheme and host of the
// private origin already removed, e.g. "/help/index.html?lang=ja"). A path that names no
// file falls back to "/index.html"; only when that too is missing is the answer a 500.
// The views point into `table`.
ServedFile serve_embedded(const EmbeddedFileTable& table, std::string_view request_path);

}  // namespace tarn2::manifest
