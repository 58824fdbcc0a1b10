#pragma once
// Room for a large text written whole right after: a long list's request or reply
// is tens of megabytes of fresh memory (the shells hand buffers of 1 MiB and more
// back to the system, so each call's come new), and touching it a 4 KiB page at a
// time costs many times the copy into it. Where the system offers huge pages on
// request, the buffer's whole 2 MiB stretches ask for them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace support {

// Reserves `size` bytes in `out` (its text kept), backed by huge pages where the
// system offers them. The pages are still the buffer's own: they go back to the
// system with it.
inline void reserve_large(std::string& out, size_t size) {
  out.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHugePage = 2 * 1024 * 1024;
  if (size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<uintptr_t>(out.data());
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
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
