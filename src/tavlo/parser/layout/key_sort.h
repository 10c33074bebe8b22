// Sorting keys that carry their own position: the high half of each 64-bit key is what it sorts
// by, the low half its position in the list, ascending as given. Layout orders the same large
// lists of boxes many times on a page of many glyphs, so the sort is a radix sort there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavlo::parser::layout {

// Below this many keys std::sort is as quick as the radix passes and their counts.
inline constexpr size_t kRadixSortMin = 1024;

// Sorts `keys` ascending. The low halves ascend as given, so a stable sort on the high half alone
// gives exactly the order std::sort gives on the whole keys: large lists take stable counting
// passes of 11 bits over the high half, skipping a pass whose digit every key shares.
inline void sort_position_keys(std::vector<uint64_t>& keys) {
  const size_t n = keys.size();
  if (n < kRadixSortMin) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  constexpr unsigned kDigitBits = 11;
  constexpr size_t kBuckets = size_t{1} << kDigitBits;
  std::vector<uint64_t> buffer(n);
  std::vector<size_t> counts(kBuckets);
  for (unsigned shift = 32; shift < 64; shift += kDigitBits) {
    const auto digit = [shift](uint64_t key) {
      return static_cast<size_t>((key >> shift) & (kBuckets - 1));
    };
    std::fill(counts.begin(), counts.end(), size_t{0});
    for (const uint64_t key : keys) ++counts[digit(key)];
    if (counts[digit(keys.front())] == n) continue;
    size_t next = 0;
    for (size_t& count : counts) {
      const size_t here = count;
      count = next;
      next += here;
    }
    for (const uint64_t key : keys) buffer[counts[digit(key)]++] = key;
    keys.swap(buffer);
  }
}

}  // namespace tavlo::parser::layout
