#include "tavlo/parser/tables/table_detector/column_context.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/thread_storage.h"
#include "tavlo/parser/layout/xycut_boxes.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;

constinit thread_local uint64_t boundary_reads_on_thread MORVEL_STATIC_TLS = 0;

// The unit roundoff of float.
constexpr double kRoundoff = 0x1p-24;

float right_of(const xycut::Block& b) { return b.x + b.width; }
float centre_of(const xycut::Block& b) { return b.x + 0.5f * b.width; }

// Whether no line that boxes of these stretches can form, with any joining gap up to `gap`, is
// as wide as `threshold`: a line joins a box lying less than the gap beyond its right edge, so it
// lies inside one run of stretches whose gaps are all narrower than that. The line's right edge
// is carried as its left edge plus its width, which rounding can move by a few units in the last
// place with each box it takes in; the slack allows four per box and more, for as many boxes as
// one row of the run's stretches can hold (a line lies in one row).
bool no_line_reaches(std::vector<ColumnContext::RegionOutline::Stretch> stretches, float gap,
                     float threshold, float magnitude) {
  if (!(threshold > 0)) return false;
  std::sort(stretches.begin(), stretches.end(),
            [](const auto& a, const auto& b) { return a.lo < b.lo; });
  const double unit = kRoundoff * static_cast<double>(magnitude);
  const auto slack = [&](uint64_t boxes) { return static_cast<double>(4 * boxes + 8) * unit; };
  double lo = 0, hi = 0;
  uint64_t in_row = 0;
  const auto run_fits = [&] {
    return hi - lo + 2.0 * slack(in_row) < static_cast<double>(threshold);
  };
  for (size_t k = 0; k < stretches.size(); ++k) {
    const auto& s = stretches[k];
    if (k > 0 &&
        static_cast<double>(s.lo) - hi < static_cast<double>(gap) + slack(in_row + s.in_row)) {
      hi = std::max(hi, static_cast<double>(s.hi));
      in_row += s.in_row;
      continue;
    }
    if (k > 0 && !run_fits()) return false;
    lo = s.lo;
    hi = s.hi;
    in_row = s.in_row;
  }
  return stretches.empty() || run_fits();
}

}  // namespace

uint64_t boundary_reads() { return boundary_reads_on_thread; }

ColumnContext ColumnContext::of(std::span<const TextSpan> spans) {
  ColumnContext context;
  const auto blocks = layout::xycut_blocks(spans);
  context.config = layout::xycut_config(spans);
  // Only the groups are read here.
  auto segmentation = xycut::xycut_partition(blocks, context.config, xycut::Ambiguity::Skip);
  context.group_of_span.assign(spans.size(), 0);
  for (size_t g = 0; g < segmentation.groups.size(); ++g) {
    for (const size_t i : segmentation.groups[g]) {
      context.group_of_span.at(i) = static_cast<uint32_t>(g);
    }
  }
  context.groups = std::move(segmentation.groups);
  return context;
}

const ColumnContext::RegionOutline& ColumnContext::outline_of(
    size_t group, std::span<const TextSpan> spans) const {
  if (straddles.outlines.size() != groups.size()) {
    straddles.outlines.assign(groups.size(), {});
    straddles.largest_size = 0;
    for (const auto& span : spans) {
      if (std::isfinite(span.font_size)) {
        straddles.largest_size = std::max(straddles.largest_size, span.font_size);
      }
    }
    boundary_reads_on_thread += spans.size();
  }
  RegionOutline& o = straddles.outlines.at(group);
  if (o.built) return o;
  o.built = true;
  const auto& members = groups.at(group);
  boundary_reads_on_thread += members.size();
  o.boxes.reserve(members.size());
  for (const size_t i : members) o.boxes.push_back(layout::xycut_block(spans[i]));
  const float g = config.min_gutter;
  o.plain = !o.boxes.empty() && std::isfinite(g) && g > 0;
  for (const auto& b : o.boxes) {
    if (!o.plain) break;
    o.plain = std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) &&
              std::isfinite(b.font_size) && b.width >= 0 && b.font_size > 0 &&
              std::isfinite(right_of(b)) && std::isfinite(centre_of(b));
  }
  if (!o.plain) return o;
  const auto& first = o.boxes.front();
  o.min_x = first.x;
  o.max_right = right_of(first);
  o.min_centre = o.max_centre = centre_of(first);
  o.max_size = first.font_size;
  o.max_left = first.x;
  o.min_right = right_of(first);
  for (const auto& b : o.boxes) {
    o.min_x = std::min(o.min_x, b.x);
    o.max_right = std::max(o.max_right, right_of(b));
    o.min_centre = std::min(o.min_centre, centre_of(b));
    o.max_centre = std::max(o.max_centre, centre_of(b));
    o.max_size = std::max(o.max_size, b.font_size);
    o.magnitude = std::max({o.magnitude, std::fabs(b.x), std::fabs(right_of(b)), b.width});
    o.max_left = std::max(o.max_left, b.x);
    o.min_right = std::min(o.min_right, right_of(b));
  }
  return o;
}

void ColumnContext::stretch(RegionOutline& o) const {
  if (o.stretched) return;
  o.stretched = true;
  boundary_reads_on_thread += o.boxes.size();
  const float g = config.min_gutter;
  // Stretches as the channel scan finds them: a box opens a new one only where it would open a
  // channel, so the channels between whole regions are those between their stretches.
  // (Boxes of equal x join one stretch in any order, as none has a negative width.)
  std::vector<std::pair<float, float>> extents;
  extents.reserve(o.boxes.size());
  for (const auto& b : o.boxes) extents.push_back({b.x, right_of(b)});
  std::sort(extents.begin(), extents.end());
  for (const auto& [x, right] : extents) {
    if (!o.stretches.empty() && !(x - o.stretches.back().hi >= g)) {
      auto& s = o.stretches.back();
      s.hi = std::max(s.hi, right);
      ++s.count;
      continue;
    }
    o.stretches.push_back({x, right, 1, 1});
  }
  // The most boxes one row can hold: a row's mids lie within half the larger size of its first
  // box's mid, so within the largest size of the page (and a little more, for rounding).
  {
    std::vector<float> mids;
    mids.reserve(o.boxes.size());
    for (const auto& b : o.boxes) mids.push_back(b.y - 0.5f * b.font_size);
    std::sort(mids.begin(), mids.end());
    const double window = static_cast<double>(straddles.largest_size) * (1.0 + 0x1p-20);
    uint32_t most = 0;
    for (size_t i = 0, j = 0; j < mids.size(); ++j) {
      while (static_cast<double>(mids[j]) - static_cast<double>(mids[i]) > window) ++i;
      most = std::max(most, static_cast<uint32_t>(j - i + 1));
    }
    for (auto& piece : o.stretches) piece.in_row = std::min(piece.count, most);
  }
}

const std::vector<uint64_t>& ColumnContext::partners_of(size_t group, size_t other,
                                                        std::span<const TextSpan> spans) const {
  const auto key = std::make_pair(static_cast<uint32_t>(group), static_cast<uint32_t>(other));
  if (const auto known = straddles.partners.find(key); known != straddles.partners.end()) {
    return known->second;
  }
  // The baselines of the boxes of every region the outline stands for, once for the page.
  if (!straddles.baselines_indexed) {
    straddles.baselines_indexed = true;
    for (size_t g = 0; g < groups.size(); ++g) {
      const RegionOutline& o = outline_of(g, spans);
      if (!o.plain) continue;
      for (const auto& b : o.boxes) {
        straddles.baselines.push_back({b.y, b.font_size, static_cast<uint32_t>(g)});
        straddles.largest_plain_size = std::max(straddles.largest_plain_size, b.font_size);
      }
    }
    std::stable_sort(straddles.baselines.begin(), straddles.baselines.end(),
                     [](const Baseline& a, const Baseline& b) { return a.y < b.y; });
    boundary_reads_on_thread += straddles.baselines.size();
  }
  // For each box of the region, the other regions it shares a baseline with, once per region.
  RegionOutline& a = straddles.outlines.at(group);
  if (!a.partnered) {
    a.partnered = true;
    const auto& index = straddles.baselines;
    for (size_t k = 0; k < a.boxes.size(); ++k) {
      const auto& b = a.boxes[k];
      // Two boxes share a baseline when their baselines lie within 0.2 of the larger size, so no
      // further than 0.2 of the larger of this size and the page's largest.
      const float t = 0.2f * std::max(b.font_size, straddles.largest_plain_size);
      const auto from = static_cast<size_t>(
          std::partition_point(index.begin(), index.end(),
                               [&](const Baseline& o) { return !(b.y - o.y <= t); }) -
          index.begin());
      for (size_t j = from; j < index.size() && b.y - index[j].y >= -t; ++j) {
        ++boundary_reads_on_thread;
        if (index[j].region != group &&
            std::fabs(b.y - index[j].y) <= 0.2f * std::max(b.font_size, index[j].size)) {
          a.partners.push_back({index[j].region, static_cast<uint32_t>(k)});
        }
      }
    }
    std::sort(a.partners.begin(), a.partners.end());
    a.partners.erase(std::unique(a.partners.begin(), a.partners.end()), a.partners.end());
  }
  std::vector<uint64_t> bits((a.boxes.size() + 63) / 64, 0);
  const auto& pairs = a.partners;
  const auto from = std::lower_bound(pairs.begin(), pairs.end(),
                                     std::make_pair(static_cast<uint32_t>(other), uint32_t{0}));
  for (auto it = from; it != pairs.end() && it->first == other; ++it) {
    bits[it->second / 64] |= uint64_t{1} << (it->second % 64);
    ++boundary_reads_on_thread;
  }
  boundary_reads_on_thread += bits.size();
  return straddles.partners.emplace(key, std::move(bits)).first->second;
}

// margin_strip over the boxes of the touched regions, worked out from their outlines when every
// channel leaves each region whole on one side of it; `decided` false when one does not.
std::optional<float> ColumnContext::strip_between(std::span<const size_t> touched, float min_x,
                                                  float max_right, std::span<const TextSpan> spans,
                                                  bool& decided) const {
  decided = true;
  const float width = max_right - min_x;
  if (width <= 0) return std::nullopt;
  const float g = config.min_gutter;
  // The channels of the boxes are those between the regions' stretches.
  std::vector<RegionOutline::Stretch> stretches;
  for (const size_t t : touched) {
    const auto& own = straddles.outlines.at(t).stretches;
    stretches.insert(stretches.end(), own.begin(), own.end());
  }
  boundary_reads_on_thread += stretches.size();
  std::stable_sort(stretches.begin(), stretches.end(),
                   [](const auto& a, const auto& b) { return a.lo < b.lo; });
  struct Channel {
    float centre;
    float width;
  };
  std::vector<Channel> channels;
  float reach = min_x;
  for (const auto& s : stretches) {
    if (s.lo - reach >= g) channels.push_back({(s.lo + reach) / 2.0f, s.lo - reach});
    reach = std::max(reach, s.hi);
  }
  if (channels.empty()) return std::nullopt;
  std::stable_sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) {
    return floats::total_less(b.width, a.width);
  });

  // The regions by their last centre (those wholly left of a channel come first) and by their
  // first (those wholly right of it come last), with the extent and count of each run of them.
  const size_t m = touched.size();
  std::vector<size_t> by_last(touched.begin(), touched.end());
  std::vector<size_t> by_first(touched.begin(), touched.end());
  const auto outline = [&](size_t t) -> const RegionOutline& { return straddles.outlines.at(t); };
  std::stable_sort(by_last.begin(), by_last.end(), [&](size_t a, size_t b) {
    return outline(a).max_centre < outline(b).max_centre;
  });
  std::stable_sort(by_first.begin(), by_first.end(), [&](size_t a, size_t b) {
    return outline(a).min_centre < outline(b).min_centre;
  });
  struct Run {
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    size_t count = 0;
  };
  std::vector<Run> left_runs(m + 1), right_runs(m + 1);
  for (size_t k = 0; k < m; ++k) {
    const RegionOutline& o = outline(by_last[k]);
    left_runs[k + 1] = {std::min(left_runs[k].lo, o.min_x), std::max(left_runs[k].hi, o.max_right),
                        left_runs[k].count + o.boxes.size()};
  }
  for (size_t k = m; k-- > 0;) {
    const RegionOutline& o = outline(by_first[k]);
    right_runs[k] = {std::min(right_runs[k + 1].lo, o.min_x),
                     std::max(right_runs[k + 1].hi, o.max_right),
                     right_runs[k + 1].count + o.boxes.size()};
  }
  const float max_strip = 0.12f * width;
  // Whether fewer than half of the `count` boxes of `side` share a baseline with a box of
  // `across`. Each region's matches grow as the regions across are taken in, and the answer is
  // known as soon as half are matched, or as soon as too few are left to make half.
  const auto mostly_unmatched = [&](std::span<const size_t> side, std::span<const size_t> across,
                                    size_t count) {
    size_t matched = 0;
    size_t unread = count;
    std::vector<uint64_t> any;
    for (const size_t a : side) {
      const size_t boxes = outline(a).boxes.size();
      unread -= boxes;
      any.assign((boxes + 63) / 64, 0);
      size_t here = 0;
      for (const size_t r : across) {
        const auto& bits = partners_of(a, r, spans);
        boundary_reads_on_thread += 2 * bits.size();
        here = 0;
        for (size_t w = 0; w < bits.size(); ++w) {
          any[w] |= bits[w];
          here += static_cast<size_t>(std::popcount(any[w]));
        }
        if (2 * (matched + here) >= count) return false;
        if (here == boxes) break;
      }
      matched += here;
      if (2 * (matched + unread) < count) return true;
    }
    return 2 * matched < count;
  };
  for (const Channel& channel : channels) {
    const float c = channel.centre;
    ++boundary_reads_on_thread;
    const auto left = static_cast<size_t>(
        std::partition_point(by_last.begin(), by_last.end(),
                             [&](size_t t) { return outline(t).max_centre < c; }) -
        by_last.begin());
    const auto right_from = static_cast<size_t>(
        std::partition_point(by_first.begin(), by_first.end(),
                             [&](size_t t) { return outline(t).min_centre < c; }) -
        by_first.begin());
    if (left + (m - right_from) != m) {
      decided = false;
      return std::nullopt;
    }
    const Run& l = left_runs[left];
    const Run& r = right_runs[right_from];
    if (l.count < 3 || r.count < 3) continue;
    const std::span<const size_t> lefts(by_last.data(), left);
    const std::span<const size_t> rights(by_first.data() + right_from, m - right_from);
    if (l.hi - l.lo <= max_strip && mostly_unmatched(lefts, rights, l.count)) return c;
    if (r.hi - r.lo <= max_strip && mostly_unmatched(rights, lefts, r.count)) return c;
  }
  return std::nullopt;
}

std::optional<float> ColumnContext::boundary_straddled_by(std::span<const TableRowData> rows,
                                                          std::span<const TextSpan> spans) const {
  std::set<size_t> touched;
  for (const auto& row : rows) {
    boundary_reads_on_thread += row.span_indices.size();
    for (const size_t i : row.span_indices) touched.insert(group_of_span.at(i));
  }
  if (touched.size() < 2) return std::nullopt;
  std::vector<size_t> key(touched.begin(), touched.end());
  if (const auto known = straddles.by_regions.find(key); known != straddles.by_regions.end()) {
    return known->second;
  }

  // A candidate over few boxes searches them as they are: outlines would cost more than they save.
  size_t boxes_touched = 0;
  for (const size_t g : key) boxes_touched += groups.at(g).size();
  if (boxes_touched <= boxes_searched_whole) {
    std::vector<xycut::Block> boxes;
    boxes.reserve(boxes_touched);
    for (const size_t g : key) {
      for (const size_t i : groups.at(g)) boxes.push_back(layout::xycut_block(spans[i]));
    }
    boundary_reads_on_thread += boxes.size();
    float min_x = std::nanf("");
    float max_right = std::nanf("");
    for (const auto& box : boxes) {
      min_x = floats::min_skip_nan(min_x, box.x);
      max_right = floats::max_skip_nan(max_right, box.x + box.width);
    }
    std::optional<float> answer = xycut::text_column_gutter(boxes, config.min_gutter);
    if (!answer) answer = xycut::margin_strip(boxes, min_x, max_right, config.min_gutter);
    straddles.by_regions.emplace(std::move(key), answer);
    return answer;
  }

  bool plain = true;
  size_t count = 0;
  float magnitude = 0;
  float min_x = std::nanf("");
  float max_right = std::nanf("");
  for (const size_t g : key) {
    const RegionOutline& o = outline_of(g, spans);
    plain = plain && o.plain;
    count += o.boxes.size();
    for (const auto& box : o.boxes) {
      if (o.plain) break;
      min_x = floats::min_skip_nan(min_x, box.x);
      max_right = floats::max_skip_nan(max_right, box.x + box.width);
    }
    if (!o.plain) continue;
    min_x = floats::min_skip_nan(min_x, o.min_x);
    max_right = floats::max_skip_nan(max_right, o.max_right);
    magnitude = std::max(magnitude, o.magnitude);
  }
  const auto boxes = [&] {
    std::vector<xycut::Block> all;
    all.reserve(count);
    for (const size_t g : key) {
      const auto& own = straddles.outlines.at(g).boxes;
      all.insert(all.end(), own.begin(), own.end());
    }
    boundary_reads_on_thread += all.size();
    return all;
  };

  std::optional<float> answer;
  // A text-column gutter needs lines of a quarter of the boxes' width on both sides.
  bool gutter_ruled_out = false;
  if (plain) {
    // Without a box wholly a gutter's width left of another, there is no channel between them,
    // neither a gutter's nor a strip's: most candidates of an ordinary page end here.
    float max_left = -std::numeric_limits<float>::infinity();
    float min_right = std::numeric_limits<float>::infinity();
    for (const size_t g : key) {
      max_left = std::max(max_left, straddles.outlines.at(g).max_left);
      min_right = std::min(min_right, straddles.outlines.at(g).min_right);
    }
    if (max_left - min_right < config.min_gutter) {
      straddles.by_regions.emplace(std::move(key), std::nullopt);
      return std::nullopt;
    }
    std::vector<RegionOutline::Stretch> stretches;
    for (const size_t g : key) {
      stretch(straddles.outlines.at(g));
      const auto& own = straddles.outlines.at(g).stretches;
      stretches.insert(stretches.end(), own.begin(), own.end());
    }
    boundary_reads_on_thread += stretches.size();
    gutter_ruled_out = count < 6 || !(max_right - min_x > 0) ||
                       no_line_reaches(std::move(stretches), 2.0f * config.min_gutter,
                                       0.25f * (max_right - min_x), magnitude);
  }
  if (!gutter_ruled_out) answer = xycut::text_column_gutter(boxes(), config.min_gutter);
  if (!answer) {
    bool decided = false;
    if (plain) answer = strip_between(key, min_x, max_right, spans, decided);
    if (!decided) answer = xycut::margin_strip(boxes(), min_x, max_right, config.min_gutter);
  }
  straddles.by_regions.emplace(std::move(key), answer);
  return answer;
}

}  // namespace tavlo::parser::table_detector
