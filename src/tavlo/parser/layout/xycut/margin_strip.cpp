#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/parser/layout/xycut/boxes.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {
namespace {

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

}  // namespace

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

}  // namespace tavlo::parser::xycut
