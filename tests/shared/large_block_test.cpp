#include "morvel_shared/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace morvel_shared::large_block {
namespace {

uint8_t pattern(size_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 9)); }

TEST(LargeBlock, ResizingAcrossTheMappedSizeKeepsTheContents) {
  constexpr size_t kBig = kMappedBytes;
  // Each step resizes the block to the next size: growth and shrinking inside malloc's sizes,
  // inside mapped sizes, and across the boundary both ways.
  const std::vector<size_t> sizes = {16,       4096,          kBig - 1, kBig,     3 * kBig + 5,
                                     kBig,     kBig - 1,      100,      8 * kBig, 2 * kBig,
                                     kBig / 2, 10 * kBig + 7, 1};
  void* block = nullptr;
  size_t size = 0;
  for (const size_t next : sizes) {
    block = resize(block, size, next);
    ASSERT_NE(block, nullptr) << next;
    auto* bytes = static_cast<uint8_t*>(block);
    const size_t kept = std::min(size, next);
    for (size_t i = 0; i < kept; i += 997) {
      ASSERT_EQ(bytes[i], pattern(i)) << size << "->" << next;
    }
    if (kept > 0) {
      ASSERT_EQ(bytes[kept - 1], pattern(kept - 1)) << size << "->" << next;
    }
    for (size_t i = 0; i < next; ++i) bytes[i] = pattern(i);
    size = next;
  }
  release(block, size);
  release(nullptr, 0);
  release(nullptr, 8 * kBig);
}

TEST(LargeBlock, AnImpossibleSizeThrowsAndKeepsTheBlock) {
  // A mapped block only: malloc under AddressSanitizer stops the process instead of failing.
  void* block = resize(nullptr, 0, kMappedBytes);
  std::memset(block, 7, kMappedBytes);
  EXPECT_THROW((void)resize(block, kMappedBytes, SIZE_MAX / 2), std::bad_alloc);
  EXPECT_EQ(static_cast<uint8_t*>(block)[kMappedBytes - 1], 7);
  release(block, kMappedBytes);
}

}  // namespace
}  // namespace morvel_shared::large_block
