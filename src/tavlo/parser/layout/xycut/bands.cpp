#include "tavlo/parser/layout/xycut/bands.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut/boxes.h"
#include "tavlo/parser/layout/xycut/text_columns.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {
namespace {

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

}  // namespace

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

std::optional<float> column_band(std::span<const Block> work, const XyCutConfig& config) {
  const float g = config.min_gutter;
  band_reads_on_thread += work.size();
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
  // Past its reads, the search tests no more halves: they read as one column.
  const size_t reads_allowed =
      std::max(limits::kXyCutGutterReadsAllowed, limits::kXyCutBandReadsPerBox * work.size());
  size_t reads = 0;
  bool cut_short = false;
  const auto half_has_gutter = [&](size_t from, size_t to) {
    const size_t first = line_start[from];
    const size_t last = line_start[to];
    const std::span<const Block> half(all.data() + first, last - first);
    const bool sliced = half.size() >= kMinGutterBoxes && 4 * half.size() >= all.size();
    const size_t cost = half.size() + (sliced ? all.size() : 0);
    if (reads >= reads_allowed) {
      if (!cut_short) ++bands_cut_short_on_thread;
      cut_short = true;
      return false;
    }
    reads += cost;
    band_reads_on_thread += cost;
    if (!sliced) return text_column_gutter(half, g).has_value();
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

}  // namespace tavlo::parser::xycut
