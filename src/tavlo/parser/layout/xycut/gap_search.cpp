#include "tavlo/parser/layout/xycut/gap_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut/boxes.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {
namespace {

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

// The groups that boxes form when every two whose extents come closer than `reach` (the left
// edge of the one to the right less the right edge of the other) belong together, kept as
// disjoint extents, left edge to right edge, whatever order the boxes come in.
class ExtentGroups {
 public:
  explicit ExtentGroups(double reach) : reach_(reach) {}

  // A box mostly joins a group next to it: that group's entry is kept (its right edge widened
  // in place, or its left edge moved by re-keying the same node), so most boxes allocate nothing.
  void add(double left, double right) {
    auto next = groups_.upper_bound(left);
    if (next != groups_.begin()) {
      const auto before = std::prev(next);
      if (left - before->second < reach_) {
        right = std::max(right, before->second);
        while (next != groups_.end() && next->first - right < reach_) {
          right = std::max(right, next->second);
          next = groups_.erase(next);
        }
        before->second = right;
        widest_ = std::max(widest_, right - before->first);
        return;
      }
    }
    if (next == groups_.end() || !(next->first - right < reach_)) {
      groups_.emplace_hint(next, left, right);
      widest_ = std::max(widest_, right - left);
      return;
    }
    right = std::max(right, next->second);
    auto node = groups_.extract(next++);
    while (next != groups_.end() && next->first - right < reach_) {
      right = std::max(right, next->second);
      next = groups_.erase(next);
    }
    node.key() = left;
    node.mapped() = right;
    groups_.insert(next, std::move(node));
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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace tavlo::parser::xycut
