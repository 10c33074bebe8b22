#include "tavlo/parser/layout/page_turn.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"

namespace tavlo::parser::layout::page_turn {
namespace {

using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;

float kept(float v) {
  return std::clamp(v, -limits::kMaxSpanCoordinate, limits::kMaxSpanCoordinate);
}

}  // namespace

RunDirection run_direction(float ax, float ay, float sx, float sy) {
  // A mirrored run turns no way that would make it read.
  if (!(ax * sy - ay * sx > 0.0f)) return RunDirection::Other;
  if (ax > 0.0f && std::fabs(ay) <= kAxisSlope * ax) return RunDirection::Right;
  if (ay > 0.0f && std::fabs(ax) <= kAxisSlope * ay) return RunDirection::Up;
  if (ax < 0.0f && std::fabs(ay) <= kAxisSlope * -ax) return RunDirection::Left;
  if (ay < 0.0f && std::fabs(ax) <= kAxisSlope * -ay) return RunDirection::Down;
  return RunDirection::Other;
}

uint16_t main_direction(const DirectionCounts& counts) {
  uint64_t total = 0;
  for (const uint64_t c : counts) total = c > UINT64_MAX - total ? UINT64_MAX : total + c;
  for (uint16_t d = 1; d < 4; ++d) {
    // More than half: at most one direction can hold it.
    if (counts[d] > total - counts[d]) return static_cast<uint16_t>(d * 90);
  }
  return 0;
}

clip::Point turn_point(uint16_t turn, const clip::Bounds& box, clip::Point p) {
  switch (turn) {
    case 90:
      return {kept((p.y - box.y0) + box.x0), kept((box.x1 - p.x) + box.y0)};
    case 180:
      return {kept((box.x1 - p.x) + box.x0), kept((box.y1 - p.y) + box.y0)};
    case 270:
      return {kept((box.y1 - p.y) + box.x0), kept((p.x - box.x0) + box.y0)};
    default:
      return p;
  }
}

clip::Bounds turn_bounds(uint16_t turn, const clip::Bounds& box, const clip::Bounds& r) {
  const clip::Point a = turn_point(turn, box, {r.x0, r.y0});
  const clip::Point b = turn_point(turn, box, {r.x1, r.y1});
  return clip::Bounds{min_skip_nan(a.x, b.x), min_skip_nan(a.y, b.y), max_skip_nan(a.x, b.x),
                      max_skip_nan(a.y, b.y)};
}

void turn_page(uint16_t turn, SpanList& spans, std::span<const AlongRun> along,
               std::vector<vector_graphics::GraphicsLine>& lines,
               std::vector<clip::Bounds>& image_rects, clip::Bounds& box) {
  if (turn != 90 && turn != 180 && turn != 270) return;
  size_t next_along = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (next_along < along.size() && along[next_along].span == i) {
      const AlongRun& run = along[next_along++];
      const clip::Point top = turn_point(turn, box, {run.x, run.y});
      // The middle of the column becomes the middle of the line's box.
      const float m = std::fabs(spans.font_size(i));
      spans.set_x(i, top.x);
      spans.set_y(i, kept(top.y - (1.0f - kDescent) * 0.5f * m));
      if (run.length_known) spans.set_width(i, kept(run.length));
      continue;
    }
    const clip::Point p = turn_point(turn, box, {spans.x(i), spans.y(i)});
    spans.set_x(i, p.x);
    spans.set_y(i, p.y);
  }
  for (vector_graphics::GraphicsLine& line : lines) {
    const clip::Point a = turn_point(turn, box, {line.x1, line.y1});
    const clip::Point b = turn_point(turn, box, {line.x2, line.y2});
    line.x1 = a.x;
    line.y1 = a.y;
    line.x2 = b.x;
    line.y2 = b.y;
  }
  for (clip::Bounds& rect : image_rects) rect = turn_bounds(turn, box, rect);
  box = turn_bounds(turn, box, box);
}

}  // namespace tavlo::parser::layout::page_turn
