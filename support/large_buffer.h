#pragma once
// Room for a large text written whole right after: a long list's request or reply
// is tens of megabytes of fresh memory (the shells hand buffers of 1 MiB and more
// back to the system, so each call's come new), and touching it a 4 KiB page at a
// time costs many times the copy into it. Where the system offers huge pages on
// request, the buffer's whole 2 MiB stretches ask for them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace support {

// Reserves `size` bytes in `out` (its text kept), backed by huge pages where the
// system offers them. The pages are still the buffer's own: they go back to the
// system with it.
inline void reserve_large(std::string& out, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHugePage = 2 * 1024 * 1024;
  constexpr size_t kPage = 4096;
  if (size < 2 * kHugePage) {
    out.reserve(size);
    return;
  }
  // Room for which the allocator asks the system for a whole number of huge pages
  // (its own few bytes in front included): a mapping of such a length is placed
  // on a huge-page boundary, so that the buffer's first and last stretches are
  // huge pages too, not up to 4 MiB of small ones (each a fault of its own, many
  // times dearer than a huge page).
  const size_t whole = (size + kPage + kHugePage - 1) / kHugePage * kHugePage;
  out.reserve(std::max(size, whole - kPage - 1));
  const auto begin = reinterpret_cast<uintptr_t>(out.data());
  const uintptr_t end = begin + ::malloc_usable_size(out.data());
  uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t last = (begin + size) & ~(kHugePage - 1);
  // A block of its own on a boundary, only the allocator's two words in front:
  // every huge page from that boundary to the block's end is the buffer's.
  const bool own_block = begin % kHugePage == 2 * sizeof(size_t) && end % kHugePage == 0;
  if (own_block) {
    first = begin & ~(kHugePage - 1);
    last = end;
  }
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  // The allocator has already written its words into the block's first page, which
  // the system then gave as a small page: that first stretch is made one huge page
  // now. The C library may not name the request yet; a system without it refuses
  // it, and the stretch stays as it is.
  constexpr int kCollapse = 25;  // MADV_COLLAPSE
  if (own_block) ::madvise(reinterpret_cast<void*>(first), kHugePage, kCollapse);
#else
  out.reserve(size);
#endif
}

// A copy of `text` in a buffer reserved as above.
inline std::string large_copy(std::string_view text) {
  std::string out;
  reserve_large(out, text.size());
  out.append(text);
  return out;
}

}  // namespace support
