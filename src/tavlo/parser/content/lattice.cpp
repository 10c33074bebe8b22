#include "tavlo/parser/content/lattice.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "tavlo/limits.h"

namespace tavlo::parser::lattice {
namespace {

// Grid inference runs inside the content interpreter and reports under its target.
constexpr std::string_view kLogTarget = "tavlo::parser::layout";

// A grid of a single column must be this wide to read as a table rather than a framed box.
constexpr float kOneColumnMinWidth = 120.0f;
// A shaded edge this close to a ruled one is the same edge drawn twice, not a row of its own.
constexpr float kShadedEdgeClearance = 8.0f;
// Pieces of one shaded edge this far apart along it still count as one stretch (a row's
// background drawn cell by cell).
constexpr float kShadedSpanJoin = 3.0f;
// A shaded row edge counts only when it reaches this close to a vertical ruling of the table.
constexpr float kShadedRowReach = 2.0f;
// Rulings that all run on this far past the outermost edge close a row or column left open.
constexpr float kOpenSideOverrun = 12.0f;

using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;
using morvel_shared::floats::total_less;
using vector_graphics::GraphicsLine;

// Sorts are done in the IEEE total order: a comparator on raw `<` would not be a strict weak
// order if a position read from a file were ever not a number.
void sort_ascending(std::vector<float>& values) {
  std::sort(values.begin(), values.end(), [](float a, float b) { return total_less(a, b); });
}

void sort_descending(std::vector<float>& values) {
  std::sort(values.begin(), values.end(), [](float a, float b) { return total_less(b, a); });
}

std::optional<AxisSegment> segment_of(const GraphicsLine& line, const LatticeConfig& config) {
  const float dx = std::fabs(line.x2 - line.x1);
  const float dy = std::fabs(line.y2 - line.y1);
  // A coordinate that is not a number makes both differences fail every comparison.
  if (dx >= config.min_segment_length && dy <= config.max_skew) {
    return AxisSegment{(line.y1 + line.y2) * 0.5f, std::min(line.x1, line.x2),
                       std::max(line.x1, line.x2), Axis::Horizontal, line.ruled};
  }
  if (dx <= config.max_skew && dy >= config.min_segment_length) {
    return AxisSegment{(line.x1 + line.x2) * 0.5f, std::min(line.y1, line.y2),
                       std::max(line.y1, line.y2), Axis::Vertical, line.ruled};
  }
  return std::nullopt;
}

// Collinear and overlapping (or at most t apart), or crossing (or at most t short of crossing).
bool touch(const AxisSegment& a, const AxisSegment& b, float t) {
  if (a.axis == b.axis) {
    return std::fabs(a.position - b.position) <= t && b.end + t >= a.start && a.end + t >= b.start;
  }
  return a.start - t <= b.position && b.position <= a.end + t && b.start - t <= a.position &&
         a.position <= b.end + t;
}

// Representative of `i`, pointing every index on the way straight at it.
size_t find_root(std::vector<size_t>& parent, size_t i) {
  size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const size_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

std::vector<float> positions_of(std::span<const AxisSegment> segments, Axis axis, bool ruled) {
  std::vector<float> out;
  for (const auto& s : segments) {
    if (s.axis == axis && s.ruled == ruled) out.push_back(s.position);
  }
  sort_ascending(out);
  return out;
}

// The stretches along the axis covered by the shaded segments at `position`, joined where they
// touch or nearly touch.
std::vector<std::pair<float, float>> shaded_spans(std::span<const AxisSegment> segments, Axis axis,
                                                  float position, float snap_tolerance) {
  std::vector<std::pair<float, float>> spans;
  for (const auto& s : segments) {
    if (s.axis == axis && !s.ruled && std::fabs(s.position - position) <= snap_tolerance) {
      spans.emplace_back(s.start, s.end);
    }
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::vector<std::pair<float, float>> merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second + kShadedSpanJoin) {
      merged.back().second = max_skip_nan(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

bool reaches_cross_position(const std::vector<std::pair<float, float>>& spans,
                            std::span<const float> cross_positions) {
  for (const auto& [s, e] : spans) {
    for (const float p : cross_positions) {
      if (s - kShadedRowReach <= p && p <= e + kShadedRowReach) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<float> cluster_positions(std::span<const float> values, float snap_tolerance) {
  std::vector<float> means;
  size_t i = 0;
  while (i < values.size()) {
    const float first = values[i];
    float sum = 0;
    size_t count = 0;
    for (; i < values.size() && (count == 0 || std::fabs(values[i] - first) <= snap_tolerance);
         ++i) {
      sum += values[i];
      ++count;
    }
    means.push_back(sum / static_cast<float>(count));
  }
  return means;
}

std::vector<float> ruled_positions(std::span<const AxisSegment> segments, Axis axis,
                                   float snap_tolerance) {
  return cluster_positions(positions_of(segments, axis, true), snap_tolerance);
}

std::optional<std::vector<float>> boundaries(std::span<const AxisSegment> segments, Axis axis,
                                             std::span<const float> cross_positions,
                                             const LatticeConfig& config) {
  const std::vector<float> ruled = ruled_positions(segments, axis, config.snap_tolerance);
  if (ruled.size() < 2) return std::nullopt;
  const std::vector<float> shaded =
      cluster_positions(positions_of(segments, axis, false), config.snap_tolerance);

  std::vector<float> result = ruled;
  for (const float k : shaded) {
    const bool near_ruled = std::any_of(ruled.begin(), ruled.end(), [k](float r) {
      return std::fabs(r - k) <= kShadedEdgeClearance;
    });
    if (near_ruled) continue;
    // A shaded column edge is taken as it is; a shaded row edge must meet a column ruling, or
    // the background of a heading band beside the table would add a row.
    if (axis == Axis::Horizontal &&
        !reaches_cross_position(shaded_spans(segments, axis, k, config.snap_tolerance),
                                cross_positions)) {
      continue;
    }
    result.push_back(k);
  }
  return result;
}

std::vector<float> open_sides(std::span<const AxisSegment> segments, Axis axis,
                              std::span<const float> edges) {
  std::vector<const AxisSegment*> rulings;
  for (const auto& s : segments) {
    if (s.axis == axis && s.ruled) rulings.push_back(&s);
  }
  std::vector<float> out;
  if (rulings.empty() || edges.empty()) return out;

  float lo = edges.front();
  float hi = edges.front();
  for (const float e : edges) {
    lo = min_skip_nan(lo, e);
    hi = max_skip_nan(hi, e);
  }
  const bool all_before = std::all_of(rulings.begin(), rulings.end(), [lo](const AxisSegment* s) {
    return s->start <= lo - kOpenSideOverrun;
  });
  if (all_before) {
    float largest_start = rulings.front()->start;
    for (const auto* s : rulings) largest_start = max_skip_nan(largest_start, s->start);
    out.push_back(largest_start);
  }
  const bool all_beyond = std::all_of(rulings.begin(), rulings.end(), [hi](const AxisSegment* s) {
    return s->end >= hi + kOpenSideOverrun;
  });
  if (all_beyond) {
    float smallest_end = rulings.front()->end;
    for (const auto* s : rulings) smallest_end = min_skip_nan(smallest_end, s->end);
    out.push_back(smallest_end);
  }
  return out;
}

std::optional<LatticeGrid> grid_from_component(std::span<const AxisSegment> segments,
                                               const LatticeConfig& config) {
  const float t = config.snap_tolerance;
  const std::vector<float> xs = ruled_positions(segments, Axis::Vertical, t);
  const std::vector<float> ys = ruled_positions(segments, Axis::Horizontal, t);
  auto rows = boundaries(segments, Axis::Horizontal, xs, config);
  if (!rows) return std::nullopt;
  auto columns = boundaries(segments, Axis::Vertical, ys, config);
  if (!columns) return std::nullopt;

  const std::vector<float> extra_rows = open_sides(segments, Axis::Vertical, *rows);
  const std::vector<float> extra_columns = open_sides(segments, Axis::Horizontal, *columns);
  rows->insert(rows->end(), extra_rows.begin(), extra_rows.end());
  columns->insert(columns->end(), extra_columns.begin(), extra_columns.end());
  sort_descending(*rows);
  sort_ascending(*columns);

  // boundaries() gives at least two edges per axis, so both counts are at least 1.
  const size_t row_count = rows->size() - 1;
  const size_t column_count = columns->size() - 1;
  bool keep = false;
  if (column_count == 1 && row_count >= 3) {
    keep =
        row_count >= config.min_rows &&
        (config.min_columns < 2 || std::fabs((*columns)[1] - (*columns)[0]) >= kOneColumnMinWidth);
  } else {
    keep = row_count >= config.min_rows && column_count >= config.min_columns;
  }
  if (!keep) return std::nullopt;

  LatticeGrid grid;
  grid.top = rows->front();
  grid.bottom = rows->back();
  grid.left = columns->front();
  grid.right = columns->back();
  grid.row_edges = std::move(*rows);
  grid.column_edges = std::move(*columns);
  return grid;
}

std::vector<LatticeGrid> infer_grids(std::span<const GraphicsLine> lines,
                                     const LatticeConfig& config) {
  std::vector<AxisSegment> segments;
  for (const auto& line : lines) {
    if (auto s = segment_of(line, config)) segments.push_back(*s);
  }
  if (segments.empty()) return {};
  if (segments.size() > limits::kMaxLatticeSegments) {
    TAVLO_LOG_DEBUG(kLogTarget,
                    "page has {} straight line segments, more than {}: no lattice grid inferred",
                    segments.size(), limits::kMaxLatticeSegments);
    return {};
  }

  const float t = config.snap_tolerance;
  std::vector<size_t> parent(segments.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (size_t i = 0; i < segments.size(); ++i) {
    for (size_t j = i + 1; j < segments.size(); ++j) {
      if (!touch(segments[i], segments[j], t)) continue;
      const size_t root_i = find_root(parent, i);
      const size_t root_j = find_root(parent, j);
      if (root_i != root_j) parent[root_i] = root_j;
    }
  }

  // Keyed by representative: the components come in the order of their representative's index,
  // which decides the order of grids with the same top.
  std::map<size_t, std::vector<AxisSegment>> components;
  for (size_t i = 0; i < segments.size(); ++i) {
    components[find_root(parent, i)].push_back(segments[i]);
  }

  std::vector<LatticeGrid> grids;
  for (const auto& [root, members] : components) {
    if (auto grid = grid_from_component(members, config)) grids.push_back(std::move(*grid));
  }
  std::stable_sort(grids.begin(), grids.end(), [](const LatticeGrid& a, const LatticeGrid& b) {
    return total_less(b.top, a.top);
  });
  return grids;
}

}  // namespace tavlo::parser::lattice
