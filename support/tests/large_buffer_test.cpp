// Room for large texts: the text already there is kept, and where the system
// places a block of its own on a huge-page boundary, the whole block asks for
// huge pages, its first stretch (where the allocator keeps its words) included.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "support/large_buffer.h"

namespace support {
namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;

// The start and flags of the mapping of this process that holds `address`.
struct Mapping {
  uintptr_t start = 0, end = 0;
  std::string flags;
};

Mapping mapping_of(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  Mapping found, current;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find('-') < line.find(' ')) {
      current = {static_cast<uintptr_t>(from), static_cast<uintptr_t>(to), ""};
      inside = current.start <= address && address < current.end;
    } else if (inside && line.starts_with("VmFlags:")) {
      current.flags = line.substr(8);
      found = current;
    }
  }
  return found;
}

TEST(LargeBuffer, KeepsTheTextAndMakesRoom) {
  for (const size_t size : {size_t{100}, size_t{3} << 20, size_t{39'212'345}}) {
    std::string text = "kept";
    reserve_large(text, size);
    EXPECT_EQ(text, "kept") << size;
    EXPECT_GE(text.capacity(), size);
    const std::string copy = large_copy(std::string(size, 'x'));
    EXPECT_EQ(copy.size(), size);
    EXPECT_EQ(copy.find_first_not_of('x'), std::string::npos);
  }
}

TEST(LargeBuffer, AWholeBlockAsksForHugePagesFromItsFirstByte) {
  // As both shells start: every buffer of 1 MiB or more a block of its own.
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  std::string text;
  reserve_large(text, 39'212'345);
  const auto data = reinterpret_cast<uintptr_t>(text.data());
  if (data % kHugePage != 2 * sizeof(size_t)) GTEST_SKIP() << "this system does not place the block on a huge-page boundary";
  const Mapping mapping = mapping_of(data);
  ASSERT_NE(mapping.start, 0u) << "no mapping holds the buffer";
  EXPECT_LE(mapping.start, data - 2 * sizeof(size_t)) << "the block's first stretch asks for no huge pages";
  EXPECT_GE(mapping.end, data + text.capacity());
  EXPECT_NE(mapping.flags.find(" hg"), std::string::npos) << mapping.flags;
}

}  // namespace
}  // namespace support
