// Box geometry, orders and profiles, and the lines built from boxes in order, that the steps of
// the segmentation share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/thread_storage.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/key_sort.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {

namespace floats = morvel_shared::floats;

constexpr float kFloatMax = std::numeric_limits<float>::max();

// Boxes read on the calling thread in testing gutters: see gutter_reads.
extern constinit thread_local uint64_t gutter_reads_on_thread MORVEL_STATIC_TLS;
// Boxes read on the calling thread by the band searches between lines: see band_reads.
extern constinit thread_local uint64_t band_reads_on_thread MORVEL_STATIC_TLS;
// Boxes read on the calling thread in finding whitespace channels: see channel_reads.
extern constinit thread_local uint64_t channel_reads_on_thread MORVEL_STATIC_TLS;
// Band searches on the calling thread that stopped testing halves at their bound of reads.
extern constinit thread_local uint64_t bands_cut_short_on_thread MORVEL_STATIC_TLS;

inline float right_of(const Block& b) { return b.x + b.width; }
inline float centre_of(const Block& b) { return b.x + 0.5f * b.width; }
inline float bottom_of(const Block& b) { return b.y - b.font_size; }
inline float mid_of(const Block& b) { return b.y - 0.5f * b.font_size; }
inline float middle_of(const Line& line) { return line.y - 0.5f * line.height; }

inline size_t to_count(float value) { return floats::saturating_to<size_t>(value); }

// Left and right edge of a set of boxes, NaN skipped.
struct HorizontalBounds {
  float min_x = kFloatMax;
  float max_right = -kFloatMax;
};

inline HorizontalBounds horizontal_bounds(std::span<const Block> boxes) {
  HorizontalBounds bounds;
  for (const Block& b : boxes) {
    bounds.min_x = floats::min_skip_nan(bounds.min_x, b.x);
    bounds.max_right = floats::max_skip_nan(bounds.max_right, right_of(b));
  }
  return bounds;
}

// What a set of boxes says about channels between them: a channel needs one box entirely left
// of another by at least its width, so when the rightmost left edge is less than that beyond the
// leftmost right edge, no subset of the boxes has a channel of that width. Only finite
// coordinates let the subtraction stand for every pair.
struct ChannelSpan {
  float max_left = -std::numeric_limits<float>::infinity();
  float min_right = std::numeric_limits<float>::infinity();
  bool finite = true;

  void add(const Block& b) {
    const float right = right_of(b);
    if (!std::isfinite(b.x) || !std::isfinite(right)) finite = false;
    max_left = std::max(max_left, b.x);
    min_right = std::min(min_right, right);
  }
  void add(const ChannelSpan& other) {
    finite = finite && other.finite;
    max_left = std::max(max_left, other.max_left);
    min_right = std::min(min_right, other.min_right);
  }
  bool rules_out_channels(float min_width) const {
    return finite && min_width > 0 && max_left - min_right < min_width;
  }
};

// Runs of unmarked bins in an occupancy profile, from a difference array of marks.
template <class Visit>
void for_each_unmarked_run(const std::vector<int32_t>& marks_delta, size_t bins, Visit visit) {
  int64_t marks = 0;
  size_t run_start = 0, run_len = 0;
  for (size_t bin = 0; bin < bins; ++bin) {
    marks += marks_delta[bin];
    if (marks == 0) {
      if (run_len == 0) run_start = bin;
      ++run_len;
      continue;
    }
    if (run_len > 0) visit(run_start, run_len);
    run_len = 0;
  }
  if (run_len > 0) visit(run_start, run_len);
}

// The bin count of a profile over `extent` points (one bin per 2 points, at least one), or none
// when the extent asks for more than the limit.
inline std::optional<size_t> profile_bins(float extent) {
  const size_t bins = std::max<size_t>(1, to_count(extent / 2.0f));
  if (bins > limits::kMaxXyCutProfileBins) return std::nullopt;
  return bins;
}

// Above this many profile bins per marked box, free runs are found from the sorted marks rather
// than by walking every bin.
constexpr size_t kProfileBinsPerBox = 8;

// Rows up to this many boxes are sorted in place; longer ones by std::stable_sort.
constexpr size_t kShortRow = 32;

inline void mark(std::vector<int32_t>& marks_delta, size_t lo, size_t hi) {
  if (hi <= lo) return;
  ++marks_delta.at(lo);
  --marks_delta.at(hi);
}

// Positions 0..n-1 ordered by the total order of `value_of(i)`, ascending (or descending), equal
// values in position order: the order std::stable_sort would give. Each position becomes one
// integer of value and position, so the sort compares integers and recomputes nothing.
template <class ValueOf>
std::vector<uint32_t> stable_order(size_t n, bool descending, ValueOf value_of) {
  if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("more boxes than 2^32");
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t key = static_cast<uint32_t>(floats::total_order_key(value_of(i))) ^ 0x80000000u;
    if (descending) key = ~key;
    keys[i] = (static_cast<uint64_t>(key) << 32) | i;
  }
  layout::sort_position_keys(keys);
  // Half the room of the keys: a step on many boxes holds several orders at once.
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(keys[i]);
  return order;
}

// Positions of the boxes top to bottom by mid, equal mids in list order: the order lines are
// built in. The boxes of any subset, taken in this order, are in the order the subset alone
// would sort to, so one sort serves every side and channel tried on a set of boxes.
inline std::vector<uint32_t> mid_order(std::span<const Block> boxes) {
  return stable_order(boxes.size(), true, [&](size_t i) { return mid_of(boxes[i]); });
}

// Positions of the boxes left to right by x, equal x in list order.
inline std::vector<uint32_t> x_order(std::span<const Block> boxes) {
  return stable_order(boxes.size(), false, [&](size_t i) { return boxes[i].x; });
}

// The order of the slice [from, to) of a list, from the order of the whole list: the positions
// that fall in the slice, in the whole list's order, made relative to the slice. Both orders
// break ties by list position, and the slice keeps its boxes' relative order, so this is the
// order sorting the slice alone would give.
inline void slice_order(std::span<const uint32_t> whole, size_t from, size_t to,
                        std::vector<uint32_t>& out) {
  // Every position is written and only those in the slice are kept: a position before it wraps
  // round to one past it, so the loop takes no branch per position.
  out.resize(whole.size());
  const auto first = static_cast<uint32_t>(from);
  const auto length = static_cast<uint32_t>(to - from);
  size_t kept = 0;
  for (const uint32_t p : whole) {
    const uint32_t relative = p - first;
    out[kept] = relative;
    kept += relative < length ? 1 : 0;
  }
  out.resize(kept);
}

// The rows lines are made of, for boxes taken in a top-to-bottom `order`: each row is a run of
// that order whose mids lie within half the larger font size of the run's first box's mid,
// given to `visit` left to right (equal x in row order). `row` is scratch space.
template <class Visit>
void for_each_row(std::span<const Block> boxes, std::span<const uint32_t> order,
                  std::vector<uint32_t>& row, Visit visit) {
  const auto x_less = [&](uint32_t a, uint32_t b) {
    return floats::total_less(boxes[a].x, boxes[b].x);
  };
  for (size_t first = 0; first < order.size();) {
    const Block& head = boxes[order[first]];
    size_t end = first + 1;
    // Every box is compared with the row's first box, not with its neighbour.
    while (end < order.size()) {
      const Block& b = boxes[order[end]];
      if (!(std::fabs(mid_of(head) - mid_of(b)) <=
            0.5f * floats::max_skip_nan(head.font_size, b.font_size))) {
        break;
      }
      ++end;
    }
    row.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
               order.begin() + static_cast<std::ptrdiff_t>(end));
    if (row.size() <= kShortRow) {
      // A stable insertion sort: the same order as std::stable_sort, without its buffer.
      for (size_t k = 1; k < row.size(); ++k) {
        const uint32_t moving = row[k];
        size_t j = k;
        for (; j > 0 && x_less(moving, row[j - 1]); --j) row[j] = row[j - 1];
        row[j] = moving;
      }
    } else {
      std::stable_sort(row.begin(), row.end(), x_less);
    }
    visit(std::span<const uint32_t>(row));
    first = end;
  }
}

// The lines of lines_of built by their widths alone (a line's width depends only on its left
// edge and the right edges joined to it): `join(p)` for each box as it joins the open line, then
// `close(width)` as that line ends. No line keeps a list of its boxes.
template <class Join, class Close>
void walk_lines(std::span<const Block> boxes, std::span<const uint32_t> order, float gap,
                std::vector<uint32_t>& row, Join join, Close close) {
  for_each_row(boxes, order, row, [&](std::span<const uint32_t> sorted) {
    float x = 0, width = 0;
    for (size_t k = 0; k < sorted.size(); ++k) {
      const Block& b = boxes[sorted[k]];
      if (k > 0) {
        if (gap > b.x - (x + width)) {
          width = floats::max_skip_nan(x + width, right_of(b)) - x;
          join(sorted[k]);
          continue;
        }
        close(width);
      }
      x = b.x;
      width = b.width;
      join(sorted[k]);
    }
    close(width);
  });
}

// The lines of the boxes taken in `order`; line indices are positions in `boxes`.
inline std::vector<Line> lines_in_order(std::span<const Block> boxes,
                                        std::span<const uint32_t> order, float gap) {
  std::vector<Line> lines;
  std::vector<uint32_t> row;
  for_each_row(boxes, order, row, [&](std::span<const uint32_t> sorted) {
    for (size_t k = 0; k < sorted.size(); ++k) {
      const Block& b = boxes[sorted[k]];
      if (k > 0) {
        Line& line = lines.back();
        if (gap > b.x - (line.x + line.width)) {
          const float bottom = floats::min_skip_nan(line.y - line.height, bottom_of(b));
          line.y = floats::max_skip_nan(line.y, b.y);
          line.width = floats::max_skip_nan(line.x + line.width, right_of(b)) - line.x;
          line.height = line.y - bottom;
          line.indices.push_back(sorted[k]);
          continue;
        }
      }
      lines.push_back(Line{{sorted[k]}, b.x, b.y, b.width, b.font_size});
    }
  });
  return lines;
}

// line_widths over boxes already in mid order: the widths of the lines of the boxes on one side
// of `position`, ascending. Only the widths are built (a line's width depends on its left edge
// and the right edges joined to it alone), so no line keeps a list of its boxes.
class SideWidths {
 public:
  // The mid order is sorted when the first widths are asked for.
  explicit SideWidths(std::span<const Block> boxes) : boxes_(boxes) {}
  // With the boxes' mid order already known, which must outlive this.
  SideWidths(std::span<const Block> boxes, std::span<const uint32_t> by_mid)
      : boxes_(boxes), by_mid_(by_mid), sorted_(true) {}
  // A copy would view the original's own order.
  SideWidths(const SideWidths&) = delete;
  SideWidths& operator=(const SideWidths&) = delete;

  const std::vector<float>& of(Side side, float position, float gap) {
    if (!sorted_) {
      own_order_ = mid_order(boxes_);
      by_mid_ = own_order_;
      sorted_ = true;
    }
    chosen_.clear();
    chosen_.reserve(by_mid_.size());
    for (const uint32_t p : by_mid_) {
      if ((centre_of(boxes_[p]) < position) == (side == Side::Left)) chosen_.push_back(p);
    }
    widths_.clear();
    walk_lines(
        boxes_, chosen_, gap, row_, [](size_t) {}, [&](float width) { widths_.push_back(width); });
    std::stable_sort(widths_.begin(), widths_.end(), floats::total_less<float>);
    return widths_;
  }

  // False when on one side of `position` no line (of any joining gap) can reach a quarter of
  // `reference_width`, the least a line of a text column measures, so that reads_as_text_column
  // of that side's widths is false: most channels of a region leave one side that narrow. A
  // line's width is its boxes' extent give or take rounding, which can grow by a few units in
  // the last place with each box the line takes in; the slack allows four per box and more.
  // Boxes that are not finite or whose width is negative keep the full test.
  bool both_sides_may_read_as_text_columns(float position, float reference_width) const {
    const float threshold = 0.25f * reference_width;
    if (!std::isfinite(threshold)) return true;
    struct Extent {
      float min_x = kFloatMax;
      float max_right = -kFloatMax;
      float magnitude = 0.0f;
      size_t count = 0;
    };
    Extent sides[2];
    for (const Block& b : boxes_) {
      const float right = right_of(b);
      if (!std::isfinite(b.x) || !std::isfinite(right) || !(b.width >= 0.0f)) return true;
      Extent& e = sides[centre_of(b) < position ? 0 : 1];
      e.min_x = std::min(e.min_x, b.x);
      e.max_right = std::max(e.max_right, right);
      e.magnitude = std::max({e.magnitude, std::fabs(b.x), std::fabs(right), b.width});
      ++e.count;
    }
    for (const Extent& e : sides) {
      if (e.count == 0) return false;
      const double slack = static_cast<double>(4 * e.count + 8) * 0x1p-24 * e.magnitude;
      if (static_cast<double>(e.max_right) - static_cast<double>(e.min_x) + slack <
          static_cast<double>(threshold)) {
        return false;
      }
    }
    return true;
  }

 private:
  std::span<const Block> boxes_;
  std::span<const uint32_t> by_mid_;
  bool sorted_ = false;
  std::vector<uint32_t> own_order_;
  std::vector<uint32_t> chosen_;
  std::vector<uint32_t> row_;
  std::vector<float> widths_;
};

using Parts = std::vector<std::vector<size_t>>;

// Positions (into the step's working list) in two parts, those `first` holds for first; each part
// is counted before it is filled, so that it takes no more room than its positions.
template <class First>
Parts split_in_two(std::span<const Block> work, First first) {
  const auto in_first = static_cast<size_t>(std::count_if(work.begin(), work.end(), first));
  Parts parts(2);
  parts[0].reserve(in_first);
  parts[1].reserve(work.size() - in_first);
  for (size_t i = 0; i < work.size(); ++i) parts[first(work[i]) ? 0 : 1].push_back(i);
  return parts;
}

// Positions split by a vertical cut: centre left of x first.
inline Parts split_vertically(std::span<const Block> work, float x) {
  return split_in_two(work, [x](const Block& b) { return centre_of(b) < x; });
}

// Positions split by a horizontal cut: mid above y first.
inline Parts split_horizontally(std::span<const Block> work, float y) {
  return split_in_two(work, [y](const Block& b) { return mid_of(b) > y; });
}

}  // namespace tavlo::parser::xycut
