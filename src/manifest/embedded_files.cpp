#include "manifest/embedded_files.h"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

namespace tarn2::manifest {

EmbeddedFileTable::EmbeddedFileTable(std::vector<EmbeddedEntry> entries, std::vector<EmbeddedBody> bodies)
    : entries_(std::move(entries)), bodies_(std::move(bodies)), plain_(bodies_.size()) {
  std::sort(entries_.begin(), entries_.end(),
            [](const EmbeddedEntry& a, const EmbeddedEntry& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].body >= bodies_.size()) {
      throw std::invalid_argument("embedded file " + std::string(entries_[i].key) + " names a missing body");
    }
    if (i > 0 && entries_[i - 1].key == entries_[i].key) {
      throw std::invalid_argument("embedded file " + std::string(entries_[i].key) + " appears twice");
    }
  }
}

const EmbeddedEntry* EmbeddedFileTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::span<const unsigned char>> EmbeddedFileTable::stored(std::string_view key) const {
  const EmbeddedEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return bodies_[entry->body].compressed;
}

std::optional<std::string_view> EmbeddedFileTable::plain(std::string_view key) const {
  const EmbeddedEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  // Under one lock: the first request for a file decompresses it (a few milliseconds for
  // the largest), and whoever asks meanwhile waits for that instead of doing it again.
  std::lock_guard lock(plain_mutex_);
  auto& kept = plain_[entry->body];
  if (kept) return std::string_view(*kept);

  const EmbeddedBody& body = bodies_[entry->body];
  auto out = std::make_unique<std::string>(body.size, '\0');
  std::size_t decoded = out->size();
  // The table is built with the bodies it stores, so a failure here means the
  // executable itself is damaged; report it rather than serve partial bytes.
  if (BrotliDecoderDecompress(body.compressed.size(), body.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out->data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != body.size) {
    spdlog::error("embedded file {} does not decompress to its recorded {} bytes", key, body.size);
    return std::nullopt;
  }
  kept = std::move(out);
  return std::string_view(*kept);
}

std::optional<std::string> EmbeddedFileTable::get(std::string_view key) const {
  auto bytes = plain(key);
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

}  // namespace tarn2::manifest
