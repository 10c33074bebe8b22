#include "tavlo/parser/layout/key_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using tavlo::parser::layout::kRadixSortMin;
using tavlo::parser::layout::sort_position_keys;

// Keys as layout builds them: a sort key in the high half, the position in the low half.
std::vector<uint64_t> keyed(const std::vector<uint32_t>& values) {
  std::vector<uint64_t> keys;
  for (size_t i = 0; i < values.size(); ++i) {
    keys.push_back((static_cast<uint64_t>(values[i]) << 32) | i);
  }
  return keys;
}

TEST(SortPositionKeys, GivesStdSortOrderOnEveryShapeOfKey) {
  std::mt19937 random(11);
  struct Case {
    const char* name;
    uint32_t (*value)(std::mt19937&);
  };
  const Case cases[] = {
      {"any", [](std::mt19937& r) { return static_cast<uint32_t>(r()); }},
      // Many ties: the positions must break them.
      {"few values", [](std::mt19937& r) { return static_cast<uint32_t>(r() % 5); }},
      // Only the top digit differs; the lower passes see one digit each and are skipped.
      {"top digit only", [](std::mt19937& r) { return static_cast<uint32_t>(r() % 3) << 29; }},
      // Only the low digit differs; the higher passes are skipped.
      {"low digit only",
       [](std::mt19937& r) { return static_cast<uint32_t>(0x7F800000u | (r() & 0x7FFu)); }},
      {"all equal", [](std::mt19937&) { return 0x3F800000u; }},
      {"extremes", [](std::mt19937& r) { return r() % 2 ? 0u : 0xFFFFFFFFu; }},
  };
  for (const Case& c : cases) {
    for (const size_t n :
         {size_t{0}, size_t{1}, size_t{7}, kRadixSortMin - 1, kRadixSortMin, size_t{5000}}) {
      std::vector<uint32_t> values(n);
      for (uint32_t& v : values) v = c.value(random);
      std::vector<uint64_t> keys = keyed(values);
      std::vector<uint64_t> expected = keys;
      std::sort(expected.begin(), expected.end());
      sort_position_keys(keys);
      EXPECT_EQ(keys, expected) << c.name << ", " << n << " keys";
    }
  }
}

}  // namespace
