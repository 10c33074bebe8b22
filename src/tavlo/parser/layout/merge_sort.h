// A stable sort for orderings that are not strict weak orders. Some layout rules order spans by
// plain float comparisons in which a NaN compares as equal to everything; std::sort and
// std::stable_sort have undefined behaviour under such a comparator (the insertion phase of
// libstdc++ may even run past the range). This bottom-up merge sort only ever asks "does the
// right element go first?", so any comparator leaves it memory-safe and deterministic, and for
// a strict weak order it gives exactly the stable sorted order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavlo::parser::layout {

template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  for (size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid;
      while (a < mid && b < hi) {
        // Equal elements keep their order: the right one goes first only when strictly less.
        if (less(items[b], items[a])) {
          buffer.push_back(std::move(items[b++]));
        } else {
          buffer.push_back(std::move(items[a++]));
        }
      }
      while (a < mid) buffer.push_back(std::move(items[a++]));
      while (b < hi) buffer.push_back(std::move(items[b++]));
    }
    items.swap(buffer);
  }
}

}  // namespace tavlo::parser::layout
