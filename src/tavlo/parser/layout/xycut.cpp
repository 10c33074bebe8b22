#include "tavlo/parser/layout/xycut.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/thread_storage.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/key_sort.h"

namespace tavlo::parser::xycut {
namespace {

namespace floats = morvel_shared::floats;

constexpr std::string_view kLogTarget = "tavlo::parser::xycut";

constexpr float kFloatMax = std::numeric_limits<float>::max();

thread_local uint64_t gutter_reads_on_thread MORVEL_STATIC_TLS = 0;
thread_local uint64_t region_reads_on_thread MORVEL_STATIC_TLS = 0;

float right_of(const Block& b) { return b.x + b.width; }
float centre_of(const Block& b) { return b.x + 0.5f * b.width; }
float bottom_of(const Block& b) { return b.y - b.font_size; }
float mid_of(const Block& b) { return b.y - 0.5f * b.font_size; }
float middle_of(const Line& line) { return line.y - 0.5f * line.height; }

size_t to_count(float value) { return floats::saturating_to<size_t>(value); }

std::string format_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Left and right edge of a set of boxes, NaN skipped.
struct HorizontalBounds {
  float min_x = kFloatMax;
  float max_right = -kFloatMax;
};

HorizontalBounds horizontal_bounds(std::span<const Block> boxes) {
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

// What a growing set of boxes says about text columns: a column reads as text only with lines
// of at least a quarter of the set's width, and a line (boxes joined across gaps narrower than
// `join`) never reaches beyond the run of boxes it lies in once every box closer than that to
// another is merged into one run. So when the widest run is narrower than a quarter of the
// set's width, no subset of the boxes holds a text column. Runs are merged a little more
// generously than lines are joined, so that rounding never makes a line wider than its run;
// boxes that are not finite, or wider to the left than to the right, keep every test.
class TextRuns {
 public:
  explicit TextRuns(float join) : join_(join), sound_(std::isfinite(join) && join >= 0) {}

  void add(const Block& b) {
    float left = b.x;
    float right = right_of(b);
    if (!std::isfinite(left) || !std::isfinite(right) || !(b.width >= 0)) sound_ = false;
    if (!sound_) return;
    min_x_ = floats::min_skip_nan(min_x_, left);
    max_right_ = floats::max_skip_nan(max_right_, right);
    auto next = runs_.upper_bound(left);
    if (next != runs_.begin()) {
      const auto before = std::prev(next);
      if (joins(before->second, left)) {
        left = before->first;
        right = std::max(right, before->second);
        next = runs_.erase(before);
      }
    }
    while (next != runs_.end() && joins(right, next->first)) {
      right = std::max(right, next->second);
      next = runs_.erase(next);
    }
    runs_.emplace(left, right);
    widest_ = std::max(widest_, right - left);
  }

  bool rules_out_text_columns() const {
    // The margin covers rounding in the lines' widths, which are summed box by box.
    const float margin = 1e-5f * (std::fabs(min_x_) + std::fabs(max_right_));
    return sound_ && widest_ + margin < 0.25f * (max_right_ - min_x_);
  }

 private:
  bool joins(float right, float left) const {
    return left - right < join_ + 1e-5f * (std::fabs(left) + std::fabs(right) + join_);
  }

  float join_;
  bool sound_;
  float min_x_ = kFloatMax;
  float max_right_ = -kFloatMax;
  float widest_ = 0;
  std::map<float, float> runs_;  // left -> right, disjoint and further apart than `join_`
};

std::vector<Block> gather(std::span<const Block> boxes, std::span<const size_t> positions) {
  std::vector<Block> out;
  out.reserve(positions.size());
  for (const size_t p : positions) out.push_back(boxes[p]);
  return out;
}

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
std::optional<size_t> profile_bins(float extent) {
  const size_t bins = std::max<size_t>(1, to_count(extent / 2.0f));
  if (bins > limits::kMaxXyCutProfileBins) return std::nullopt;
  return bins;
}

// Above this many profile bins per marked box, free runs are found from the sorted marks rather
// than by walking every bin.
constexpr size_t kProfileBinsPerBox = 8;

// Rows up to this many boxes are sorted in place; longer ones by std::stable_sort.
constexpr size_t kShortRow = 32;

void mark(std::vector<int32_t>& marks_delta, size_t lo, size_t hi) {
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
std::vector<uint32_t> mid_order(std::span<const Block> boxes) {
  return stable_order(boxes.size(), true, [&](size_t i) { return mid_of(boxes[i]); });
}

// Positions of the boxes left to right by x, equal x in list order.
std::vector<uint32_t> x_order(std::span<const Block> boxes) {
  return stable_order(boxes.size(), false, [&](size_t i) { return boxes[i].x; });
}

// The order of the slice [from, to) of a list, from the order of the whole list: the positions
// that fall in the slice, in the whole list's order, made relative to the slice. Both orders
// break ties by list position, and the slice keeps its boxes' relative order, so this is the
// order sorting the slice alone would give.
void slice_order(std::span<const uint32_t> whole, size_t from, size_t to,
                 std::vector<uint32_t>& out) {
  out.clear();
  for (const uint32_t p : whole) {
    if (p >= from && p < to) out.push_back(static_cast<uint32_t>(p - from));
  }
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
std::vector<Line> lines_in_order(std::span<const Block> boxes, std::span<const uint32_t> order,
                                 float gap) {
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

// The narrow-gutter test of find_best_vertical_gap for a run of `len` bins from `start`.
// The channels at least `min_width` wide among the boxes that `member` picks, left to right:
// `visit(centre, width)` for each until it returns false. `by_x` is the x order of all the boxes;
// the picked boxes keep their relative order, so it orders them as sorting them alone would.
template <class Member, class Visit>
void for_each_channel(std::span<const Block> boxes, std::span<const uint32_t> by_x, Member member,
                      float min_width, Visit visit) {
  float reach = kFloatMax;
  for (const Block& b : boxes) {
    if (member(b)) reach = floats::min_skip_nan(reach, b.x);
  }
  for (const uint32_t p : by_x) {
    const Block& b = boxes[p];
    if (!member(b)) continue;
    const float left = b.x;
    if (left - reach >= min_width && !visit((left + reach) / 2.0f, left - reach)) return;
    reach = floats::max_skip_nan(reach, right_of(b));
  }
}

// Whether vertical_channels of the boxes that `member` picks would find any.
template <class Member>
bool has_channel_among(std::span<const Block> boxes, std::span<const uint32_t> by_x, Member member,
                       float min_width) {
  bool found = false;
  for_each_channel(boxes, by_x, member, min_width, [&](float, float) {
    found = true;
    return false;
  });
  return found;
}

// Where a narrow gutter of `len` bins from `start` lies in its region.
struct GutterPlace {
  float centre = 0;       // boxes whose centre is less are on its left
  float left_width = 0;   // from the region's left edge to the gap
  float right_width = 0;  // from the gap to the region's right edge
};

GutterPlace gutter_place(float min_x, float max_right, size_t start, size_t len) {
  const float gap = 2.0f * static_cast<float>(len);
  const float gap_left = min_x + 2.0f * static_cast<float>(start);
  const float gap_right = gap_left + gap;
  return {(gap_left + gap_right) / 2.0f, gap_left - min_x, max_right - gap_right};
}

// What the place of a narrow gutter leaves to test: a gutter between two columns each at least
// 30 % of the region wide needs three lines on each side; one beside a side column (at least
// six gutters wide) needs more; any other never passes, whatever the boxes.
enum class GutterShape : uint8_t { Hopeless, TwoColumns, SideColumn };

GutterShape gutter_shape(const GutterPlace& place, float width, float g) {
  const float lw = place.left_width;
  const float rw = place.right_width;
  if (lw >= 0.3f * width && rw >= 0.3f * width) return GutterShape::TwoColumns;
  const float wider = std::max(lw, rw);
  const float narrower = std::min(lw, rw);
  if (wider < 0.3f * width || narrower < 6.0f * g) return GutterShape::Hopeless;
  return GutterShape::SideColumn;
}

// What a question about a side's lines can be told without forming them.
enum class Verdict : uint8_t { No, Yes, Open };

// The groups that boxes form when every two whose extents come closer than `reach` (the left
// edge of the one to the right less the right edge of the other) belong together, kept as
// disjoint extents, left edge to right edge, whatever order the boxes come in.
class ExtentGroups {
 public:
  explicit ExtentGroups(double reach) : reach_(reach) {}

  void add(double left, double right) {
    auto next = groups_.upper_bound(left);
    if (next != groups_.begin()) {
      const auto before = std::prev(next);
      if (left - before->second < reach_) {
        left = before->first;
        right = std::max(right, before->second);
        next = groups_.erase(before);
      }
    }
    while (next != groups_.end() && next->first - right < reach_) {
      right = std::max(right, next->second);
      next = groups_.erase(next);
    }
    groups_.emplace(left, right);
    widest_ = std::max(widest_, right - left);
  }

  size_t count() const { return groups_.size(); }
  double widest() const { return widest_; }

 private:
  double reach_;
  double widest_ = 0;
  std::map<double, double> groups_;
};

// A set of boxes that only grows: one side of each gutter of a region, tried from one edge to
// the other. It tells, without forming its lines (joining gap `join`), whether they are three or
// more and whether any is at least a given width, where its bounds settle that; otherwise the
// answer is open. Lines are made in rows, and a line's boxes are never further apart than the
// joining gap, so a line never reaches beyond a group of boxes that come closer than that; the
// groups are taken `slack` more generously for the rounding of a line's edges (a few units in
// the last place of the region's coordinates), and `slack` more strictly where a line must be
// known to take in a group whole. Only boxes of finite coordinates, width and size, neither
// below 0, enter those bounds; one of any other kind leaves every answer but the count open.
class GrowingSide {
 public:
  static constexpr uint32_t kIrregular = std::numeric_limits<uint32_t>::max();

  // `mids` are the mids of the region's regular boxes, ascending; a box joins with its place
  // among them.
  GrowingSide(std::span<const double> mids, double join, double slack)
      : mids_(mids),
        tree_(mids.size() + 1, 0),
        generous_(join + slack),
        strict_(join - slack),
        slack_(slack) {}

  void add(const Block& b, uint32_t mid_rank) {
    ++count_;
    if (mid_rank == kIrregular) {
      ++irregular_;
      return;
    }
    for (size_t i = size_t{mid_rank} + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
    const double mid = mids_[mid_rank];
    min_mid_ = std::min(min_mid_, mid);
    max_mid_ = std::max(max_mid_, mid);
    min_size_ = std::min(min_size_, static_cast<double>(b.font_size));
    max_size_ = std::max(max_size_, static_cast<double>(b.font_size));
    const double left = b.x;
    const double right = right_of(b);
    generous_.add(left, right);
    strict_.add(left, right);
  }

  // Whether the boxes make three lines or more.
  Verdict three_lines() const {
    if (count_ < 3) return Verdict::No;
    if (irregular_ > 0) return Verdict::Open;
    // Each group holds a line at least.
    if (generous_.count() >= 3) return Verdict::Yes;
    // A row takes only boxes whose mids lie within half the larger size of its first box's mid,
    // the highest of those left. Boxes further below the top than that are in a later row, the
    // second row starts no lower than the highest of them, and boxes as far below that again
    // are in a third.
    const double apart = 0.5 * max_size_ * (1.0 + 1e-6) + 1e-30;
    if (const auto second = highest_mid_below(max_mid_ - apart)) {
      if (min_mid_ < *second - apart) return Verdict::Yes;
    }
    // Mids that all lie within half the smallest size of each other make one row, whose lines
    // are unions of the strict groups.
    if (max_mid_ - min_mid_ <= 0.5 * min_size_ * (1.0 - 1e-6) - 1e-30 && strict_.count() <= 2) {
      return Verdict::No;
    }
    return Verdict::Open;
  }

  // True when no line of the boxes can be `width` wide or wider.
  bool rules_out_lines_of(float width) const {
    return irregular_ == 0 && generous_.widest() + slack_ < static_cast<double>(width);
  }

 private:
  std::optional<double> highest_mid_below(double limit) const {
    size_t below =
        static_cast<size_t>(std::lower_bound(mids_.begin(), mids_.end(), limit) - mids_.begin());
    uint32_t present = 0;
    for (size_t i = below; i > 0; i -= i & (~i + 1)) present += tree_[i];
    if (present == 0) return std::nullopt;
    // The rank of the present-th present mid, by descending the tree.
    size_t at = 0;
    for (size_t step = std::bit_floor(tree_.size() - 1); step > 0; step /= 2) {
      if (at + step < tree_.size() && tree_[at + step] < present) {
        at += step;
        present -= tree_[at];
      }
    }
    return mids_[at];
  }

  std::span<const double> mids_;
  std::vector<uint32_t> tree_;  // counts of the ranks present, as a Fenwick tree
  ExtentGroups generous_;
  ExtentGroups strict_;
  double slack_;
  size_t count_ = 0;
  size_t irregular_ = 0;
  double min_mid_ = std::numeric_limits<double>::infinity();
  double max_mid_ = -std::numeric_limits<double>::infinity();
  double min_size_ = std::numeric_limits<double>::infinity();
  double max_size_ = -std::numeric_limits<double>::infinity();
};

// What the sides of one gutter are known to hold.
struct SideVerdicts {
  Verdict left_lines = Verdict::Open;   // three lines or more on the left
  Verdict right_lines = Verdict::Open;  // and on the right
  // No line of the side reaches the width asked for.
  bool left_plain = false;
  bool right_plain = false;
};

// A position to split boxes at (centre less on the left), and the width a line of each side must
// reach to count as a full one (NaN when not asked).
struct SideQuestion {
  float centre = 0;
  float left_full = std::numeric_limits<float>::quiet_NaN();
  float right_full = std::numeric_limits<float>::quiet_NaN();
};

// Up to this many narrow gutters of a region are tested by forming their sides' lines; past it
// the sides' bounds are worked out for all of them at once, in two sweeps across the region,
// which cost about as much as forming the lines of a few gutters.
constexpr size_t kGuttersTestedAlone = 8;
// The same for the channels of the text-column gutter check, whose own first test of a channel
// is a single look at each box.
constexpr size_t kChannelsTestedAlone = 32;

// The verdicts for the sides of each position asked about, lines joined across gaps below 2 g,
// in one sweep from the left for the left sides and one from the right for the right sides.
std::vector<SideVerdicts> side_verdicts(std::span<const Block> boxes,
                                        std::span<const SideQuestion> places, float g,
                                        uint64_t& reads) {
  reads += 3 * boxes.size() + places.size();
  const auto regular = [](const Block& b) {
    const float right = right_of(b);
    return std::isfinite(b.x) && std::isfinite(right) && b.width >= 0.0f && std::isfinite(b.y) &&
           std::isfinite(b.font_size) && b.font_size >= 0.0f && std::isfinite(mid_of(b));
  };
  double magnitude = 0;
  std::vector<double> mids;
  for (const Block& b : boxes) {
    if (!regular(b)) continue;
    magnitude = std::max({magnitude, std::fabs(static_cast<double>(b.x)),
                          std::fabs(static_cast<double>(right_of(b)))});
    mids.push_back(mid_of(b));
  }
  std::sort(mids.begin(), mids.end());
  std::vector<uint32_t> rank(boxes.size(), GrowingSide::kIrregular);
  {
    const std::vector<uint32_t> by_mid = stable_order(boxes.size(), false, [&](size_t i) {
      return regular(boxes[i]) ? mid_of(boxes[i]) : std::numeric_limits<float>::infinity();
    });
    uint32_t next = 0;
    for (const uint32_t p : by_mid) {
      if (regular(boxes[p])) rank[p] = next++;
    }
  }
  const double join = 2.0 * static_cast<double>(g);
  const double slack = 1e-6 * (magnitude + join);

  // Boxes by centre, ascending, and the gutters by centre: a box whose centre is NaN is on the
  // right of every gutter.
  const std::vector<uint32_t> by_centre =
      stable_order(boxes.size(), false, [&](size_t i) { return centre_of(boxes[i]); });
  std::vector<uint32_t> ordered;
  std::vector<uint32_t> nan_centres;
  for (const uint32_t p : by_centre) {
    (std::isnan(centre_of(boxes[p])) ? nan_centres : ordered).push_back(p);
  }
  const std::vector<uint32_t> gutters =
      stable_order(places.size(), false, [&](size_t i) { return places[i].centre; });

  std::vector<SideVerdicts> verdicts(places.size());
  {
    GrowingSide left(mids, join, slack);
    size_t next = 0;
    for (const uint32_t k : gutters) {
      const SideQuestion& place = places[k];
      while (next < ordered.size() && centre_of(boxes[ordered[next]]) < place.centre) {
        left.add(boxes[ordered[next]], rank[ordered[next]]);
        ++next;
      }
      verdicts[k].left_lines = left.three_lines();
      verdicts[k].left_plain = left.rules_out_lines_of(place.left_full);
    }
  }
  {
    GrowingSide right(mids, join, slack);
    for (const uint32_t p : nan_centres) right.add(boxes[p], rank[p]);
    size_t next = ordered.size();
    for (auto k = gutters.rbegin(); k != gutters.rend(); ++k) {
      const SideQuestion& place = places[*k];
      while (next > 0 && !(centre_of(boxes[ordered[next - 1]]) < place.centre)) {
        right.add(boxes[ordered[next - 1]], rank[ordered[next - 1]]);
        --next;
      }
      verdicts[*k].right_lines = right.three_lines();
      verdicts[*k].right_plain = right.rules_out_lines_of(place.right_full);
    }
  }
  return verdicts;
}

// The passes over `boxes` boxes that one gutter search may make for the gutters its bounds
// leave open.
size_t gutter_passes_allowed(size_t boxes) {
  return std::max(limits::kMaxXyCutGutterPasses,
                  limits::kXyCutGutterReadsAllowed / std::max<size_t>(boxes, 1));
}

// The narrow-gutter tests of find_best_vertical_gap on one region. The lines of a side are
// formed only where the sides' bounds leave the answer open.
class NarrowGutters {
 public:
  NarrowGutters(std::span<const Block> boxes, float g)
      : boxes_(boxes), g_(g), sides_(boxes), passes_allowed_(gutter_passes_allowed(boxes.size())) {}
  NarrowGutters(const NarrowGutters&) = delete;
  NarrowGutters& operator=(const NarrowGutters&) = delete;

  // Works out the bounds of the gutters at `places` when there are many to test; `verdicts`
  // then follows the places, and each test names its place's position among them.
  void prepare(std::span<const GutterPlace> places) {
    // Degenerate gutters keep the plain tests.
    if (places.size() > kGuttersTestedAlone && std::isfinite(g_) && g_ > 0) {
      std::vector<SideQuestion> questions;
      questions.reserve(places.size());
      for (const GutterPlace& place : places) {
        // The narrower side's lines must reach 0.6 of its width.
        const float full = 0.6f * std::min(place.left_width, place.right_width);
        SideQuestion& q = questions.emplace_back();
        q.centre = place.centre;
        (place.left_width < place.right_width ? q.left_full : q.right_full) = full;
      }
      verdicts_ = side_verdicts(boxes_, questions, g_, reads_);
    }
  }

  bool passes(const GutterPlace& place, GutterShape shape, size_t k) {
    const SideVerdicts known = verdicts_.empty() ? SideVerdicts{} : verdicts_[k];
    const float gc = place.centre;
    std::optional<std::vector<float>> left_widths, right_widths;
    // Each test below reads the boxes; past the bound on those, a gutter that needs one is no
    // column's.
    const auto widths = [&](Side side, std::optional<std::vector<float>>& out) {
      if (forms_ >= passes_allowed_) return false;
      ++forms_;
      reads_ += boxes_.size();
      out = sides_.of(side, gc, 2.0f * g_);
      return true;
    };
    const auto three_lines = [&](Side side, std::optional<std::vector<float>>& out) {
      return widths(side, out) && out->size() >= 3;
    };
    if (known.left_lines == Verdict::No) return false;
    if (known.left_lines == Verdict::Open && !three_lines(Side::Left, left_widths)) return false;
    if (known.right_lines == Verdict::No) return false;
    if (known.right_lines == Verdict::Open && !three_lines(Side::Right, right_widths)) return false;
    if (shape == GutterShape::TwoColumns) return true;

    const float lw = place.left_width;
    const float rw = place.right_width;
    const float wider = std::max(lw, rw);
    const float narrower = std::min(lw, rw);
    if (known.left_plain || known.right_plain) return false;

    // A side column beside a wide side: the wide side must show a channel of its own...
    const Side wide_side = lw < rw ? Side::Right : Side::Left;
    const auto wide_and_narrow = [&](const Block& b) {
      const bool left = centre_of(b) < gc;
      return left == (wide_side == Side::Left) && b.width <= 0.5f * wider;
    };
    if (forms_ >= passes_allowed_) return false;
    ++forms_;
    if (!by_x_) by_x_ = x_order(boxes_);
    reads_ += 2 * boxes_.size();
    if (!has_channel_among(boxes_, *by_x_, wide_and_narrow, g_)) return false;

    // ...and the narrow side must read as a column of text.
    std::optional<std::vector<float>>& narrow_widths = lw < rw ? left_widths : right_widths;
    if (!narrow_widths && !widths(lw < rw ? Side::Left : Side::Right, narrow_widths)) return false;
    size_t full_lines = 0;
    float full_sum = -0.0f, all_sum = -0.0f;
    for (const float w : *narrow_widths) {
      all_sum += w;
      if (w >= 0.6f * narrower) {
        ++full_lines;
        full_sum += w;
      }
    }
    return full_lines >= 3 && 2.0f * full_sum >= all_sum;
  }

  uint64_t reads() const { return reads_; }

 private:
  std::span<const Block> boxes_;
  float g_;
  SideWidths sides_;
  std::optional<std::vector<uint32_t>> by_x_;
  std::vector<SideVerdicts> verdicts_;
  uint64_t reads_ = 0;
  size_t passes_allowed_;
  size_t forms_ = 0;  // tests that read the boxes
};

// Two columns of at least three full lines each.
constexpr size_t kMinGutterBoxes = 6;

// vertical_channels over boxes whose x order is `by_x`.
std::vector<float> channels_in_order(std::span<const Block> boxes, std::span<const uint32_t> by_x,
                                     float min_width) {
  if (boxes.empty()) return {};
  struct Channel {
    float centre;
    float width;
  };
  std::vector<Channel> channels;
  for_each_channel(
      boxes, by_x, [](const Block&) { return true; }, min_width,
      [&](float centre, float width) {
        channels.push_back({centre, width});
        return true;
      });
  std::stable_sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) {
    return floats::total_less(b.width, a.width);
  });
  std::vector<float> centres;
  centres.reserve(channels.size());
  for (const Channel& c : channels) centres.push_back(c.centre);
  return centres;
}

// narrow_blocks over boxes whose mid order is `by_mid`.
std::vector<Block> narrow_in_order(std::span<const Block> boxes, std::span<const uint32_t> by_mid,
                                   float reference_width, float gap) {
  std::vector<Block> out;
  if (boxes.empty()) return out;
  // Most lines of a region are usually narrow: room for all of them at once.
  out.reserve(boxes.size());
  std::vector<uint32_t> row;
  std::vector<uint32_t> members;  // the boxes of the line being built
  walk_lines(
      boxes, by_mid, gap, row, [&](uint32_t p) { members.push_back(p); },
      [&](float width) {
        if (width <= 0.5f * reference_width) {
          for (const uint32_t p : members) out.push_back(boxes[p]);
        }
        members.clear();
      });
  return out;
}

// The gutter check of text_column_gutter on one list of boxes; `width` is the whole set's.
// `orders`, when given, are the boxes' orders.
std::optional<float> gutter_check(std::span<const Block> boxes, float g, float width,
                                  const BoxOrders* orders = nullptr) {
  if (boxes.size() < kMinGutterBoxes) return std::nullopt;
  const std::vector<float> channels =
      orders ? channels_in_order(boxes, orders->by_x, g) : vertical_channels(boxes, g);
  if (channels.empty()) return std::nullopt;
  SideWidths sides = orders ? SideWidths(boxes, orders->by_mid) : SideWidths(boxes);
  // Past a few channels, the sides of all of them are bounded at once: a side without three
  // lines, or without a line of a quarter of the width, never reads as a text column.
  std::vector<SideVerdicts> known;
  if (channels.size() > kChannelsTestedAlone && std::isfinite(g) && g > 0) {
    std::vector<SideQuestion> questions(channels.size());
    for (size_t k = 0; k < channels.size(); ++k) {
      questions[k] = {channels[k], 0.25f * width, 0.25f * width};
    }
    known = side_verdicts(boxes, questions, g, gutter_reads_on_thread);
  }
  // Each channel the bounds leave open reads the boxes up to three times; past the bound on
  // those, the channels left are no text columns' gutters (a few channels are always tried).
  const size_t passes_allowed = gutter_passes_allowed(boxes.size());
  size_t open = 0;
  for (size_t k = 0; k < channels.size(); ++k) {
    const float c = channels[k];
    if (!known.empty()) {
      const SideVerdicts& v = known[k];
      if (v.left_lines == Verdict::No || v.right_lines == Verdict::No || v.left_plain ||
          v.right_plain) {
        continue;
      }
      if (3 * open >= passes_allowed) break;
      ++open;
    }
    gutter_reads_on_thread += boxes.size();
    if (!sides.both_sides_may_read_as_text_columns(c, width)) continue;
    gutter_reads_on_thread += boxes.size();
    if (!reads_as_text_column(sides.of(Side::Left, c, 2.0f * g), width)) continue;
    gutter_reads_on_thread += boxes.size();
    if (reads_as_text_column(sides.of(Side::Right, c, 2.0f * g), width)) return c;
  }
  return std::nullopt;
}

// text_column_gutter, with the boxes' orders when the caller knows them.
std::optional<float> text_column_gutter_in(std::span<const Block> boxes, float min_gutter,
                                           const BoxOrders* orders) {
  // Both checks below need six boxes, and the narrow lines' boxes are some of these.
  if (boxes.size() < kMinGutterBoxes) return std::nullopt;
  const HorizontalBounds bounds = horizontal_bounds(boxes);
  const float width = bounds.max_right - bounds.min_x;
  if (width <= 0) return std::nullopt;
  ChannelSpan span;
  for (const Block& b : boxes) span.add(b);
  if (span.rules_out_channels(min_gutter)) return std::nullopt;
  if (const auto gutter = gutter_check(boxes, min_gutter, width, orders)) return gutter;
  // Wide lines, such as a heading across both columns, can hide the gutter.
  const std::vector<Block> narrow = orders
                                        ? narrow_in_order(boxes, orders->by_mid, width, min_gutter)
                                        : narrow_blocks(boxes, width, min_gutter);
  return gutter_check(narrow, min_gutter, width);
}

// Up to this many channels, each is first tried for a narrow side by a pass over the boxes, which
// costs less than sorting them when, as on most pages, no side is narrow.
constexpr size_t kFewStripChannels = 8;

// Whether the cut at channel `c` leaves three boxes on each side and one side no wider than
// `max_strip`.
bool channel_has_narrow_side(std::span<const Block> boxes, float c, float max_strip) {
  size_t count[2] = {0, 0};
  float lo[2] = {kFloatMax, kFloatMax}, hi[2] = {-kFloatMax, -kFloatMax};
  for (const Block& b : boxes) {
    const size_t side = centre_of(b) < c ? 0 : 1;
    ++count[side];
    lo[side] = floats::min_skip_nan(lo[side], b.x);
    hi[side] = floats::max_skip_nan(hi[side], right_of(b));
  }
  return count[0] >= 3 && count[1] >= 3 &&
         (hi[0] - lo[0] <= max_strip || hi[1] - lo[1] <= max_strip);
}

// Positions, in some order of the boxes, of the first and the last box sharing a baseline with
// each: two boxes do when their baselines are at most 0.2 of the larger size apart.
struct StripReach {
  size_t first;
  size_t last;
};

// A tree over the boxes by baseline of the least and the greatest position: read over a run of
// baselines, or laid over a run and read at one.
class PositionBounds {
 public:
  explicit PositionBounds(size_t n) : n_(n), least_(2 * n, kNone), most_(2 * n, -1) {}

  void set(size_t at, size_t position) {
    least_[at + n_] = static_cast<int64_t>(position);
    most_[at + n_] = static_cast<int64_t>(position);
  }
  void build() {
    for (size_t i = n_; i-- > 1;) {
      least_[i] = std::min(least_[2 * i], least_[2 * i + 1]);
      most_[i] = std::max(most_[2 * i], most_[2 * i + 1]);
    }
  }
  // The bounds of the positions set over [from, to).
  std::pair<int64_t, int64_t> over(size_t from, size_t to) const {
    int64_t least = kNone, most = -1;
    for (size_t l = from + n_, r = to + n_; l < r; l /= 2, r /= 2) {
      if (l & 1) {
        least = std::min(least, least_[l]);
        most = std::max(most, most_[l++]);
      }
      if (r & 1) {
        least = std::min(least, least_[--r]);
        most = std::max(most, most_[r]);
      }
    }
    return {least, most};
  }
  // Widens the bounds read at each of [from, to) to take in `position`.
  void lay(size_t from, size_t to, size_t position) {
    const auto p = static_cast<int64_t>(position);
    for (size_t l = from + n_, r = to + n_; l < r; l /= 2, r /= 2) {
      if (l & 1) {
        least_[l] = std::min(least_[l], p);
        most_[l] = std::max(most_[l], p);
        ++l;
      }
      if (r & 1) {
        --r;
        least_[r] = std::min(least_[r], p);
        most_[r] = std::max(most_[r], p);
      }
    }
  }
  std::pair<int64_t, int64_t> at(size_t i) const {
    int64_t least = kNone, most = -1;
    for (size_t k = i + n_; k >= 1; k /= 2) {
      least = std::min(least, least_[k]);
      most = std::max(most, most_[k]);
    }
    return {least, most};
  }

  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

 private:
  size_t n_;
  std::vector<int64_t> least_, most_;
};

// For each position of `order`, the reach of its box. Whether a baseline lies within a box's
// own 0.2 of its size is a run of the baselines in ascending order, as the rounded difference
// only falls as the other baseline rises; two boxes share a baseline when either one's run holds
// the other. A box may count itself among its partners: it is on its own side of every cut, so
// that never matches it across one.
std::vector<StripReach> baseline_reach(std::span<const Block> boxes,
                                       const std::vector<uint32_t>& order) {
  const size_t n = order.size();
  std::vector<uint32_t> by_y;  // positions into `order`, baseline ascending; NaN left out
  {
    const std::vector<uint32_t> sorted =
        stable_order(n, false, [&](size_t i) { return boxes[order[i]].y; });
    for (const uint32_t i : sorted) {
      if (!std::isnan(boxes[order[i]].y)) by_y.push_back(i);
    }
  }
  const size_t m = by_y.size();
  std::vector<float> ys(m);
  for (size_t i = 0; i < m; ++i) ys[i] = boxes[order[by_y[i]]].y;
  const auto run_of = [&](const Block& a) -> std::pair<size_t, size_t> {
    const float t = 0.2f * a.font_size;
    if (std::isinf(a.y)) {
      // Infinitely far from every finite baseline, and no difference at all from its own.
      if (!(t >= std::numeric_limits<float>::infinity())) return {0, 0};
      if (a.y > 0) {
        return {0, static_cast<size_t>(std::lower_bound(ys.begin(), ys.end(), a.y) - ys.begin())};
      }
      return {static_cast<size_t>(std::upper_bound(ys.begin(), ys.end(), a.y) - ys.begin()), m};
    }
    const auto from =
        std::partition_point(ys.begin(), ys.end(), [&](float y) { return !(a.y - y <= t); });
    const auto to =
        std::partition_point(ys.begin(), ys.end(), [&](float y) { return a.y - y >= -t; });
    if (!(from < to)) return {0, 0};
    return {static_cast<size_t>(from - ys.begin()), static_cast<size_t>(to - ys.begin())};
  };
  PositionBounds within(m), covering(m);
  for (size_t i = 0; i < m; ++i) within.set(i, by_y[i]);
  within.build();
  std::vector<StripReach> reach(n, StripReach{n, 0});
  std::vector<std::pair<size_t, size_t>> runs(m);
  for (size_t i = 0; i < m; ++i) {
    runs[i] = run_of(boxes[order[by_y[i]]]);
    if (runs[i].first < runs[i].second) covering.lay(runs[i].first, runs[i].second, by_y[i]);
  }
  for (size_t i = 0; i < m; ++i) {
    const auto [least_in, most_in] = within.over(runs[i].first, runs[i].second);
    const auto [least_over, most_over] = covering.at(i);
    const int64_t least = std::min(least_in, least_over);
    const int64_t most = std::max(most_in, most_over);
    StripReach& r = reach[by_y[i]];
    // No partner at all reads as reaching only itself.
    r.first = least == PositionBounds::kNone ? by_y[i] : static_cast<size_t>(least);
    r.last = most < 0 ? by_y[i] : static_cast<size_t>(most);
  }
  // A box whose baseline is NaN shares it with none.
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(boxes[order[i]].y)) reach[i] = {i, i};
  }
  return reach;
}

// ---------------------------------------------------------------------------------------------
// One step of the segmentation.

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
Parts split_vertically(std::span<const Block> work, float x) {
  return split_in_two(work, [x](const Block& b) { return centre_of(b) < x; });
}

// Positions split by a horizontal cut: mid above y first.
Parts split_horizontally(std::span<const Block> work, float y) {
  return split_in_two(work, [y](const Block& b) { return mid_of(b) > y; });
}

struct HorizontalCandidate {
  float cut_y = 0;
  float gap = 0;
};

std::optional<HorizontalCandidate> horizontal_candidate(std::span<const Block> work,
                                                        const XyCutConfig& config, float min_bottom,
                                                        float max_top) {
  const float height = max_top - min_bottom;
  if (2.0f * config.min_y_gap > height) return std::nullopt;
  const std::optional<size_t> bins = profile_bins(height);
  if (!bins) return std::nullopt;
  const auto marks_of = [&](const Block& b) {
    const size_t lo = to_count(floats::max_skip_nan((b.y - b.font_size - min_bottom) / 2.0f, 0.0f));
    const size_t hi = std::min(*bins, to_count((b.y - min_bottom) / 2.0f));
    return std::pair{lo, hi};
  };
  size_t best_start = 0, best_len = 0;
  const auto keep_longest = [&](size_t start, size_t len) {
    if (len > best_len) {
      best_start = start;
      best_len = len;
    }
  };
  if (*bins <= kProfileBinsPerBox * work.size()) {
    std::vector<int32_t> marks_delta(*bins + 1, 0);
    for (const Block& b : work) {
      const auto [lo, hi] = marks_of(b);
      mark(marks_delta, lo, hi);
    }
    for_each_unmarked_run(marks_delta, *bins, keep_longest);
  } else {
    // A region far taller than its boxes (a column of lines far apart): its free runs come from
    // the marked ranges in order, at a cost that does not grow with its height.
    std::vector<std::pair<size_t, size_t>> marked;  // lo, hi
    marked.reserve(work.size());
    for (const Block& b : work) {
      const auto [lo, hi] = marks_of(b);
      if (lo < hi) marked.emplace_back(lo, hi);
    }
    std::sort(marked.begin(), marked.end());
    size_t covered = 0;
    for (const auto& [lo, hi] : marked) {
      if (lo > covered) keep_longest(covered, lo - covered);
      covered = std::max(covered, hi);
    }
    if (covered < *bins) keep_longest(covered, *bins - covered);
  }
  const float gap = 2.0f * static_cast<float>(best_len);
  if (best_len == 0 || !(gap >= config.min_y_gap)) return std::nullopt;
  return HorizontalCandidate{
      min_bottom + 2.0f * static_cast<float>(best_start) + static_cast<float>(best_len), gap};
}

// What a band search decided.
struct BandResult {
  enum class Kind { NotFound, Parts, Leaf } kind = Kind::NotFound;
  Parts parts;
};

// A line spanning two text columns (a title or a wide caption in the middle of a two-column
// area) cut out as a band between the text above and below it.
BandResult spanning_band(std::span<const Block> work, const XyCutConfig& config, float min_x,
                         float max_right) {
  const float g = config.min_gutter;
  const float width = max_right - min_x;
  const std::vector<Line> lines = lines_of(work, g);
  std::vector<Block> narrow;
  for (const Line& line : lines) {
    if (!(line.width <= 0.5f * width)) continue;
    for (const size_t p : line.indices) narrow.push_back(work[p]);
  }
  if (2 * narrow.size() <= work.size()) return {};
  const HorizontalBounds narrow_bounds = horizontal_bounds(narrow);
  const std::optional<VerticalCut> cut =
      find_best_vertical_gap(narrow, config, narrow_bounds.min_x, narrow_bounds.max_right);
  if (!cut) return {};
  const float cx = cut->x;
  SideWidths sides(narrow);
  if (!reads_as_text_column(sides.of(Side::Left, cx, 2.0f * g), width)) return {};
  if (!reads_as_text_column(sides.of(Side::Right, cx, 2.0f * g), width)) return {};

  const Line* band = nullptr;
  for (const Line& line : lines) {
    if (!(line.x < cx && cx < line.x + line.width)) continue;
    if (band == nullptr || line.y >= band->y) band = &line;  // later lines win ties
  }
  if (band == nullptr) return {};

  const float top = band->y;
  const float bottom = top - band->height;
  Parts parts(3);
  for (size_t i = 0; i < work.size(); ++i) {
    const float mid = mid_of(work[i]);
    // Below takes whatever is neither above nor in the band, so a NaN mid is not lost.
    const size_t part = mid > top ? 0 : (top >= mid && mid >= bottom ? 1 : 2);
    parts[part].push_back(i);
  }
  std::erase_if(parts, [](const std::vector<size_t>& part) { return part.empty(); });
  if (parts.size() < 2) return {BandResult::Kind::Leaf, {}};
  return {BandResult::Kind::Parts, std::move(parts)};
}

// A boundary between lines such that the part of the region on one side of it reads as two
// text columns: the position between the two lines, or none.
std::optional<float> column_band(std::span<const Block> work, const XyCutConfig& config) {
  const float g = config.min_gutter;
  std::vector<Line> lines = lines_of(work, g);
  if (lines.size() < 7) return std::nullopt;
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return floats::total_less(middle_of(b), middle_of(a));
  });
  const size_t n = lines.size();

  // Halves whose boxes cannot hold any channel cannot hold a gutter: ruling them out here keeps
  // a long single column from costing a gutter search per boundary.
  std::vector<ChannelSpan> upper(n + 1), lower(n + 1);
  for (size_t i = 0; i < n; ++i) {
    upper[i + 1] = upper[i];
    for (const size_t p : lines[i].indices) upper[i + 1].add(work[p]);
  }
  for (size_t i = n; i-- > 0;) {
    lower[i] = lower[i + 1];
    for (const size_t p : lines[i].indices) lower[i].add(work[p]);
  }

  // Halves without a run of boxes wide enough for a line of a text column: in a table, each
  // column's cells stay narrow however many rows a half takes.
  // Worked out on first use: a single column never gets past the channel test above.
  std::vector<bool> upper_plain, lower_plain;
  const auto plain = [&](std::vector<bool>& side, size_t i) {
    if (side.empty()) {
      side.assign(n + 1, false);
      TextRuns runs(2.0f * g);
      if (&side == &upper_plain) {
        for (size_t l = 0; l < n; ++l) {
          for (const size_t p : lines[l].indices) runs.add(work[p]);
          side[l + 1] = runs.rules_out_text_columns();
        }
      } else {
        for (size_t l = n; l-- > 0;) {
          for (const size_t p : lines[l].indices) runs.add(work[p]);
          side[l] = runs.rules_out_text_columns();
        }
      }
    }
    return side[i];
  };

  // Every half is a run of whole lines, so its boxes (the lines in order, each line's boxes in
  // the line's order) are a slice of all the lines' boxes listed the same way. A large half takes
  // its orders from the whole list's, sorted once, rather than sorting its own.
  std::vector<Block> all;
  std::vector<size_t> line_start(n + 1, 0);
  for (size_t l = 0; l < n; ++l) {
    line_start[l] = all.size();
    for (const size_t p : lines[l].indices) all.push_back(work[p]);
  }
  line_start[n] = all.size();
  std::optional<BoxOrders> all_orders;  // made when a large half first needs them
  BoxOrders half_orders;
  const auto half_has_gutter = [&](size_t from, size_t to) {
    const size_t first = line_start[from];
    const size_t last = line_start[to];
    const std::span<const Block> half(all.data() + first, last - first);
    if (half.size() < kMinGutterBoxes || 4 * half.size() < all.size()) {
      return text_column_gutter(half, g).has_value();
    }
    if (!all_orders) all_orders = box_orders(all);
    return slice_text_column_gutter(all, *all_orders, first, last, g, half_orders).has_value();
  };

  // The result is the largest half (in lines) that reads as two columns, the first met in
  // boundary order (upper half before lower) among equals. Trying the halves from the largest
  // down finds it without testing the many smaller halves a scan in boundary order would.
  const auto separated = [&](size_t i) {
    return !(lines[i].y > lines[i - 1].y - lines[i - 1].height);  // no vertical overlap
  };
  const auto position = [&](size_t i) {
    return (middle_of(lines[i - 1]) + middle_of(lines[i])) / 2.0f;
  };
  const auto upper_has_gutter = [&](size_t i) {
    return separated(i) && !upper[i].rules_out_channels(g) && !plain(upper_plain, i) &&
           half_has_gutter(0, i);
  };
  const auto lower_has_gutter = [&](size_t i) {
    return separated(i) && !lower[i].rules_out_channels(g) && !plain(lower_plain, i) &&
           half_has_gutter(i, n);
  };
  for (size_t size = n - 3; size >= 3; --size) {
    // The upper half at boundary `size` and the lower half at boundary n - size, in the order
    // a scan by boundary would meet them.
    const size_t lower_at = n - size;
    if (size <= lower_at) {
      if (upper_has_gutter(size)) return position(size);
      if (lower_at >= 3 && lower_has_gutter(lower_at)) return position(lower_at);
    } else {
      if (lower_at >= 3 && lower_has_gutter(lower_at)) return position(lower_at);
      if (upper_has_gutter(size)) return position(size);
    }
  }
  return std::nullopt;
}

// The parts of a cut in reading order, and whether the cut was a boundary between lines under
// which (or over which) the region reads as two columns.
struct Cut {
  Parts parts;
  bool column_band = false;
};

// One step on a region of at least two boxes: its cut, or none when the region is final.
std::optional<Cut> cut_region(std::span<const Block> work, const XyCutConfig& config) {
  float min_x = kFloatMax, max_right = -kFloatMax, min_bottom = kFloatMax, max_top = -kFloatMax;
  for (const Block& b : work) {
    min_x = floats::min_skip_nan(min_x, b.x);
    max_right = floats::max_skip_nan(max_right, right_of(b));
    min_bottom = floats::min_skip_nan(min_bottom, bottom_of(b));
    max_top = floats::max_skip_nan(max_top, b.y);
  }

  const std::optional<VerticalCut> vertical =
      find_best_vertical_gap(work, config, min_x, max_right);
  const std::optional<HorizontalCandidate> horizontal =
      horizontal_candidate(work, config, min_bottom, max_top);

  if (vertical) {
    // On equal gaps the vertical cut wins.
    if (horizontal && vertical->gap < horizontal->gap) {
      return Cut{split_horizontally(work, horizontal->cut_y), false};
    }
    return Cut{split_vertically(work, vertical->x), false};
  }
  if (const auto strip = margin_strip(work, min_x, max_right, config.min_gutter)) {
    return Cut{split_vertically(work, *strip), false};
  }
  if (horizontal) return Cut{split_horizontally(work, horizontal->cut_y), false};
  BandResult band = spanning_band(work, config, min_x, max_right);
  if (band.kind == BandResult::Kind::Parts) return Cut{std::move(band.parts), false};
  if (band.kind == BandResult::Kind::Leaf) return std::nullopt;
  if (const auto y = column_band(work, config)) return Cut{split_horizontally(work, *y), true};
  return std::nullopt;
}

}  // namespace

std::string debug_text(const XyCutConfig& config) {
  return "XyCutConfig { min_x_gap: " + format_float(config.min_x_gap) +
         ", min_y_gap: " + format_float(config.min_y_gap) +
         ", min_gutter: " + format_float(config.min_gutter) + " }";
}

std::vector<Line> lines_of(std::span<const Block> boxes, float gap) {
  if (boxes.empty()) return {};
  return lines_in_order(boxes, mid_order(boxes), gap);
}

std::vector<Block> narrow_blocks(std::span<const Block> boxes, float reference_width, float gap) {
  if (boxes.empty()) return {};
  return narrow_in_order(boxes, mid_order(boxes), reference_width, gap);
}

std::vector<float> vertical_channels(std::span<const Block> boxes, float min_width) {
  if (boxes.empty()) return {};
  return channels_in_order(boxes, x_order(boxes), min_width);
}

std::vector<float> line_widths(std::span<const Block> boxes, Side side, float position, float gap) {
  SideWidths sides(boxes);
  return sides.of(side, position, gap);
}

bool reads_as_text_column(std::span<const float> widths, float reference_width) {
  const float threshold = 0.25f * reference_width;
  size_t long_lines = 0;
  float long_sum = -0.0f, all_sum = -0.0f;
  for (const float w : widths) {
    all_sum += w;
    if (w >= threshold) {
      ++long_lines;
      long_sum += w;
    }
  }
  return long_lines >= 3 && 2.0f * long_sum >= all_sum;
}

std::optional<VerticalCut> find_best_vertical_gap(std::span<const Block> boxes,
                                                  const XyCutConfig& config, float min_x,
                                                  float max_right) {
  const float g = config.min_gutter;
  const float width = max_right - min_x;
  if (2.0f * floats::min_skip_nan(config.min_x_gap, g) > width) return std::nullopt;
  const std::optional<size_t> bins = profile_bins(width);
  if (!bins) return std::nullopt;

  // Right edges are pulled in a little so that touching neighbours still leave a gap.
  std::vector<int32_t> marks_delta(*bins + 1, 0);
  for (const Block& b : boxes) {
    const size_t lo = to_count((b.x - min_x) / 2.0f);
    const float pulled_right = floats::max_skip_nan(right_of(b) - 0.2f * g, b.x);
    const size_t hi = std::min(*bins, to_count((pulled_right - min_x) / 2.0f));
    mark(marks_delta, lo, hi);
  }

  // The free runs, and of them the narrow gutters whose place leaves them a chance.
  struct Run {
    size_t start;
    size_t len;
    GutterShape shape;  // Hopeless for a run whose width alone decides it
    size_t place;       // its position among `places`, for a narrow gutter with a chance
  };
  std::vector<Run> runs;
  std::vector<GutterPlace> places;
  for_each_unmarked_run(marks_delta, *bins, [&](size_t start, size_t len) {
    const float gap = 2.0f * static_cast<float>(len);
    Run run{start, len, GutterShape::Hopeless, 0};
    if (!(gap >= config.min_x_gap) && !(gap < g)) {
      const GutterPlace place = gutter_place(min_x, max_right, start, len);
      run.shape = gutter_shape(place, width, g);
      if (run.shape != GutterShape::Hopeless) {
        run.place = places.size();
        places.push_back(place);
      }
    }
    runs.push_back(run);
  });

  std::optional<std::pair<size_t, size_t>> accepted;  // start, length in bins
  std::optional<NarrowGutters> gutters;
  if (!places.empty()) {
    gutters.emplace(boxes, g);
    gutters->prepare(places);
  }
  for (const Run& run : runs) {
    if (accepted && run.len <= accepted->second) continue;
    const float gap = 2.0f * static_cast<float>(run.len);
    bool passes;
    if (gap >= config.min_x_gap) {
      passes = true;
    } else if (run.shape == GutterShape::Hopeless) {
      passes = false;
    } else {
      passes = gutters->passes(places[run.place], run.shape, run.place);
    }
    if (passes) accepted = {run.start, run.len};
  }
  if (gutters) gutter_reads_on_thread += gutters->reads();
  if (!accepted) return std::nullopt;
  const auto [start, len] = *accepted;
  return VerticalCut{min_x + 2.0f * static_cast<float>(start) + static_cast<float>(len),
                     2.0f * static_cast<float>(len)};
}

uint64_t gutter_reads() { return gutter_reads_on_thread; }

uint64_t region_reads() { return region_reads_on_thread; }

std::optional<float> margin_strip(std::span<const Block> boxes, float min_x, float max_right,
                                  float min_width) {
  const float width = max_right - min_x;
  if (width <= 0) return std::nullopt;
  const std::vector<float> channels = vertical_channels(boxes, min_width);
  if (channels.empty()) return std::nullopt;
  const size_t n = boxes.size();
  gutter_reads_on_thread += n + channels.size();
  const float max_strip = 0.12f * width;
  if (channels.size() <= kFewStripChannels &&
      std::none_of(channels.begin(), channels.end(),
                   [&](float c) { return channel_has_narrow_side(boxes, c, max_strip); })) {
    return std::nullopt;
  }

  // Every channel's left side is a run of the boxes by centre from the first; a NaN centre is
  // right of every channel, so those boxes come last.
  std::vector<uint32_t> order;
  std::vector<float> centres;
  order.reserve(n);
  const std::vector<uint32_t> by_centre =
      stable_order(n, false, [&](size_t i) { return centre_of(boxes[i]); });
  for (const uint32_t p : by_centre) {
    if (std::isnan(centre_of(boxes[p]))) continue;
    order.push_back(p);
    centres.push_back(centre_of(boxes[p]));
  }
  for (const uint32_t p : by_centre) {
    if (std::isnan(centre_of(boxes[p]))) order.push_back(p);
  }

  // The extent of each side at each cut, and how many of its boxes share a baseline with one
  // across the cut: a box at position i with a partner as far as position j is matched on the
  // left of every cut k with i < k <= j, and likewise to the right.
  std::vector<float> pre_lo(n + 1, kFloatMax), pre_hi(n + 1, -kFloatMax);
  std::vector<float> suf_lo(n + 1, kFloatMax), suf_hi(n + 1, -kFloatMax);
  for (size_t i = 0; i < n; ++i) {
    const Block& b = boxes[order[i]];
    pre_lo[i + 1] = floats::min_skip_nan(pre_lo[i], b.x);
    pre_hi[i + 1] = floats::max_skip_nan(pre_hi[i], right_of(b));
  }
  for (size_t i = n; i-- > 0;) {
    const Block& b = boxes[order[i]];
    suf_lo[i] = floats::min_skip_nan(suf_lo[i + 1], b.x);
    suf_hi[i] = floats::max_skip_nan(suf_hi[i + 1], right_of(b));
  }
  // Most regions have no side narrow enough at any channel, and need no baselines.
  std::vector<size_t> cuts(channels.size());
  bool narrow = false;
  for (size_t i = 0; i < channels.size(); ++i) {
    const float c = channels[i];
    cuts[i] = static_cast<size_t>(
        std::partition_point(centres.begin(), centres.end(), [c](float m) { return m < c; }) -
        centres.begin());
    const size_t k = cuts[i];
    if (k >= 3 && n - k >= 3 &&
        (pre_hi[k] - pre_lo[k] <= max_strip || suf_hi[k] - suf_lo[k] <= max_strip)) {
      narrow = true;
    }
  }
  if (!narrow) return std::nullopt;
  const std::vector<StripReach> reach = baseline_reach(boxes, order);
  std::vector<int64_t> left_matched(n + 2, 0), right_matched(n + 2, 0);
  for (size_t i = 0; i < n; ++i) {
    if (reach[i].last > i) {
      ++left_matched[i + 1];
      --left_matched[reach[i].last + 1];
    }
    if (reach[i].first < i) {
      ++right_matched[reach[i].first + 1];
      --right_matched[i + 1];
    }
  }
  for (size_t k = 1; k <= n; ++k) {
    left_matched[k] += left_matched[k - 1];
    right_matched[k] += right_matched[k - 1];
  }

  for (size_t i = 0; i < channels.size(); ++i) {
    const float c = channels[i];
    const size_t k = cuts[i];
    if (k < 3 || n - k < 3) continue;
    if (pre_hi[k] - pre_lo[k] <= max_strip && 2 * static_cast<size_t>(left_matched[k]) < k) {
      return c;
    }
    if (suf_hi[k] - suf_lo[k] <= max_strip && 2 * static_cast<size_t>(right_matched[k]) < n - k) {
      return c;
    }
  }
  return std::nullopt;
}

std::optional<float> text_column_gutter(std::span<const Block> boxes, float min_gutter) {
  return text_column_gutter_in(boxes, min_gutter, nullptr);
}

BoxOrders box_orders(std::span<const Block> boxes) { return {x_order(boxes), mid_order(boxes)}; }

std::optional<float> slice_text_column_gutter(std::span<const Block> boxes, const BoxOrders& orders,
                                              size_t first, size_t last, float min_gutter,
                                              BoxOrders& scratch) {
  const std::span<const Block> slice = boxes.subspan(first, last - first);
  slice_order(orders.by_x, first, last, scratch.by_x);
  slice_order(orders.by_mid, first, last, scratch.by_mid);
  return text_column_gutter_in(slice, min_gutter, &scratch);
}

uint32_t Segmentation::column_count(std::span<const Block> boxes) const {
  struct Event {
    float position;
    int32_t value;
  };
  std::vector<Event> events;
  for (const auto& group : groups) {
    float lo = kFloatMax, hi = -kFloatMax;
    for (const size_t p : group) {
      // The groups may come from another list of boxes: an index past this one is a fault.
      if (p >= boxes.size()) throw std::out_of_range("segmentation index past its boxes");
      lo = floats::min_skip_nan(lo, mid_of(boxes[p]));
      hi = floats::max_skip_nan(hi, mid_of(boxes[p]));
    }
    if (group.empty() || !(hi >= lo)) continue;
    events.push_back({lo, +1});
    events.push_back({hi, -1});
  }
  // Openings before closings at one height, so ranges that only touch overlap.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    const int order = floats::total_compare(a.position, b.position);
    return order != 0 ? order < 0 : a.value > b.value;
  });
  int32_t running = 0, most = 0;
  for (const Event& e : events) {
    running += e.value;
    most = std::max(most, running);
  }
  return static_cast<uint32_t>(most);
}

Segmentation xycut_partition(std::span<const Block> boxes, const XyCutConfig& config,
                             Ambiguity ambiguity) {
  Segmentation segmentation;
  if (boxes.empty()) return segmentation;
  std::vector<size_t> all(boxes.size());
  std::iota(all.begin(), all.end(), size_t{0});
  if (boxes.size() == 1) {
    segmentation.groups.push_back(std::move(all));
    return segmentation;
  }

  // Depth first, parts in reading order: the work list holds the parts still to do, the next
  // one on top, so groups come out exactly as a recursion would emit them.
  std::vector<std::vector<size_t>> pending;
  // Beside each pending region: how many band cuts between lines peeled the regions it came
  // from since one was last cut into smaller parts.
  std::vector<size_t> pending_peels;
  pending.push_back(std::move(all));
  pending_peels.push_back(0);
  size_t kept_whole = 0, kept_whole_boxes = 0;
  while (!pending.empty()) {
    std::vector<size_t> region = std::move(pending.back());
    pending.pop_back();
    const size_t peeled = pending_peels.back();
    pending_peels.pop_back();
    if (region.size() == 1) {
      segmentation.groups.push_back(std::move(region));
      continue;
    }
    if (region.size() > limits::kMaxXyCutWork - segmentation.work) {
      // Out of budget: this region and those still waiting stay as they are, in reading order.
      size_t regions = 1;
      segmentation.uncut += region.size();
      segmentation.groups.push_back(std::move(region));
      while (!pending.empty()) {
        if (pending.back().size() > 1) {
          ++regions;
          segmentation.uncut += pending.back().size();
        }
        segmentation.groups.push_back(std::move(pending.back()));
        pending.pop_back();
      }
      TAVLO_LOG_WARN(kLogTarget,
                     "reading order: segmentation of {} boxes stopped at its budget of {} box "
                     "visits; {} regions ({} boxes) kept in their order",
                     boxes.size(), limits::kMaxXyCutWork, regions, segmentation.uncut);
      break;
    }
    segmentation.work += region.size();
    region_reads_on_thread += region.size();
    // The first region is every box in order: it is read where it lies rather than copied.
    std::vector<Block> gathered;
    std::span<const Block> work = boxes;
    if (region.size() != boxes.size() || !std::is_sorted(region.begin(), region.end())) {
      gathered = gather(boxes, region);
      work = gathered;
    }
    std::optional<Cut> cut = cut_region(work, config);
    // A cut that leaves the whole region in one part makes no progress: the region is final.
    if (cut && std::any_of(cut->parts.begin(), cut->parts.end(),
                           [&](const auto& part) { return part.size() == region.size(); })) {
      cut.reset();
    }
    if (!cut) {
      if (ambiguity == Ambiguity::Count && text_column_gutter(work, config.min_gutter)) {
        ++segmentation.ambiguous;
      }
      segmentation.groups.push_back(std::move(region));
      continue;
    }
    Parts& parts = cut->parts;
    size_t largest = 0;
    for (const auto& part : parts) largest = std::max(largest, part.size());
    // A cut peels when the rest of the region holds an eighth of it at most.
    const bool peels = largest >= region.size() - region.size() / 8;
    const bool peels_a_band = peels && cut->column_band;
    if (peels_a_band && peeled >= limits::kMaxXyCutBandPeels) {
      ++kept_whole;
      kept_whole_boxes += region.size();
      segmentation.uncut += region.size();
      segmentation.groups.push_back(std::move(region));
      continue;
    }
    // Each part's positions become box positions where they stand.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      if (part->empty()) continue;
      size_t peels_so_far = 0;
      if (peels && part->size() == largest) peels_so_far = peeled + (peels_a_band ? 1 : 0);
      for (size_t& p : *part) p = region[p];
      pending.push_back(std::move(*part));
      pending_peels.push_back(peels_so_far);
    }
  }
  if (kept_whole > 0) {
    TAVLO_LOG_WARN(kLogTarget,
                   "reading order: {} regions ({} boxes) of {} boxes kept whole after {} band cuts "
                   "that each took off less than an eighth of a region",
                   kept_whole, kept_whole_boxes, boxes.size(), limits::kMaxXyCutBandPeels);
  }
  if (segmentation.groups.empty()) {
    std::vector<size_t> everything(boxes.size());
    std::iota(everything.begin(), everything.end(), size_t{0});
    segmentation.groups.push_back(std::move(everything));
  }
  return segmentation;
}

}  // namespace tavlo::parser::xycut
