/*
 * Packs files in two phases. A serial pass gives each distinct content a body index, then workers
 * compress the bodies in parallel, taking indexes from a shared counter. Each result goes to its
 * own index, so the body order does not depend on thread timing.
 */
#include "embed_packer.h"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace tarn2::manifest {
namespace {

std::string compress(std::string_view bytes, int quality) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) throw std::runtime_error("file too large to compress");
  std::string out(capacity, '\0');
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(written);
  return out;
}

}  // namespace

PackedFiles pack_files(const std::vector<SourceFile>& files, int quality, unsigned threads) {
  PackedFiles packed;
  std::vector<const std::string*> distinct;  // the content of each body, by body index
  std::unordered_map<std::string_view, std::size_t> body_of_content;
  for (const SourceFile& file : files) {
    // Contents A, B, A get bodies 0, 1, 0. Keys are views into the input files, which must stay
    // unchanged throughout.
    auto [it, added] = body_of_content.try_emplace(file.bytes, distinct.size());
    if (added) distinct.push_back(&file.bytes);
    packed.entries.push_back(PackedEntry{file.key, it->second});
  }

  packed.bodies.resize(distinct.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (std::size_t i = next++; i < distinct.size() && !failed; i = next++) {
      try {
        packed.bodies[i] = PackedBody{compress(*distinct[i], quality), distinct[i]->size()};
      } catch (const std::exception&) {
        // An exception leaving a pool thread would end the process, so it becomes a flag that also
        // stops further work.
        failed = true;
      }
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < std::max(threads, 1u); ++t) pool.emplace_back(worker);
  worker();
  // Clearing joins the threads; results and the flag are final only afterwards.
  pool.clear();
  if (failed) throw std::runtime_error("Brotli compression failed");
  return packed;
}

}  // namespace tarn2::manifest
