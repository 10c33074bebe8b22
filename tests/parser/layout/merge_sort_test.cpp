#include "tavlo/parser/layout/merge_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using tavlo::parser::layout::stable_merge_sort;

TEST(StableMergeSort, StableUnderAStrictWeakOrder) {
  std::mt19937 random(7);
  for (size_t n : {0u, 1u, 2u, 3u, 17u, 64u, 1000u}) {
    std::vector<std::pair<int, size_t>> items;
    for (size_t i = 0; i < n; ++i) items.emplace_back(static_cast<int>(random() % 10), i);
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    stable_merge_sort(items, [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(items, expected) << n;
  }
}

TEST(StableMergeSort, KeepsEveryElementUnderAnInconsistentOrder) {
  // NaN compares as equal to everything here, and a comparator that answers at random is no
  // order at all: the sort must still be a permutation and must not leave its range.
  std::vector<float> values;
  for (int i = 0; i < 500; ++i) values.push_back(i % 4 == 0 ? NAN : static_cast<float>(i % 37));
  auto sorted = values;
  stable_merge_sort(sorted, [](float a, float b) { return a < b; });
  EXPECT_EQ(std::count_if(sorted.begin(), sorted.end(), [](float v) { return std::isnan(v); }),
            125);

  std::vector<int> items(300);
  for (int i = 0; i < 300; ++i) items[i] = i;
  std::mt19937 random(3);
  stable_merge_sort(items, [&](int, int) { return random() % 2 == 0; });
  std::sort(items.begin(), items.end());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(items[i], i);
}

}  // namespace
