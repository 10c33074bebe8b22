// Layering of possibly overlapping intervals where a later entry hides an earlier one.
//
// Character maps read from files (ToUnicode ranges, TrueType cmap segments, CID ranges) are lists
// of intervals in which a later entry replaces an earlier one for the codes they share. Expanding
// every interval code by code costs as much as the intervals are wide, which a hostile file can
// make enormous by repeating one wide interval. Painting the entries from the winning one down
// instead, and keeping only the parts nothing covers yet, gives the same visible result in time
// that grows with the number of entries plus the number of visible pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace tavlo::parser::interval_cover {

class Cover {
 public:
  // Covers [first, last] (both included; last below UINT64_MAX) and calls on_new(a, b) for each
  // stretch of it that no earlier call covered, in ascending order.
  template <class OnNew>
  void paint(uint64_t first, uint64_t last, OnNew&& on_new) {
    if (first > last) return;
    uint64_t merged_first = first;
    uint64_t merged_last = last;
    // Stretches that overlap or touch [first, last] are merged into one.
    auto it = covered_.upper_bound(first);
    if (it != covered_.begin()) {
      auto prev = std::prev(it);
      if (prev->second + 1 >= first) it = prev;
    }
    uint64_t cursor = first;  // first code not known to be covered
    bool done = false;        // everything up to `last` is covered
    while (it != covered_.end() && it->first <= last + 1) {
      if (!done && it->first > cursor) on_new(cursor, std::min(it->first - 1, last));
      if (it->second >= last) {
        done = true;
      } else if (!done) {
        cursor = std::max(cursor, it->second + 1);
      }
      merged_first = std::min(merged_first, it->first);
      merged_last = std::max(merged_last, it->second);
      it = covered_.erase(it);
    }
    if (!done && cursor <= last) on_new(cursor, last);
    covered_.emplace(merged_first, merged_last);
  }

  bool covered(uint64_t code) const {
    auto it = covered_.upper_bound(code);
    if (it == covered_.begin()) return false;
    return std::prev(it)->second >= code;
  }

 private:
  // Covered stretches start -> end (both included), disjoint and not touching.
  std::map<uint64_t, uint64_t> covered_;
};

}  // namespace tavlo::parser::interval_cover
