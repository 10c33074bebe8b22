// Test helper: XY-cut answers as their definitions read, built from the public pieces alone, for
// checking the faster searches against.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo_test {

struct HorizontalBounds {
  float min_x;
  float max_right;
};

inline HorizontalBounds horizontal_bounds_of(
    const std::vector<tavlo::parser::xycut::Block>& boxes) {
  HorizontalBounds b{std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
  for (const tavlo::parser::xycut::Block& box : boxes) {
    b.min_x = morvel_shared::floats::min_skip_nan(b.min_x, box.x);
    b.max_right = morvel_shared::floats::max_skip_nan(b.max_right, box.x + box.width);
  }
  return b;
}

// The narrow-gutter test as its definition reads, every side formed afresh from the public
// pieces: lines of each side, the side column's own channel, the narrow side's full lines.
inline bool narrow_gutter_by_definition(const std::vector<tavlo::parser::xycut::Block>& boxes,
                                        float g, float min_x, float max_right, size_t start,
                                        size_t len) {
  const float width = max_right - min_x;
  const float gap = 2.0f * static_cast<float>(len);
  const float gap_left = min_x + 2.0f * static_cast<float>(start);
  const float gap_right = gap_left + gap;
  const float gc = (gap_left + gap_right) / 2.0f;
  const std::vector<float> left =
      tavlo::parser::xycut::line_widths(boxes, tavlo::parser::xycut::Side::Left, gc, 2.0f * g);
  const std::vector<float> right =
      tavlo::parser::xycut::line_widths(boxes, tavlo::parser::xycut::Side::Right, gc, 2.0f * g);
  if (left.size() < 3 || right.size() < 3) return false;
  const float lw = gap_left - min_x;
  const float rw = max_right - gap_right;
  if (lw >= 0.3f * width && rw >= 0.3f * width) return true;
  const float wider = std::max(lw, rw);
  const float narrower = std::min(lw, rw);
  if (wider < 0.3f * width || narrower < 6.0f * g) return false;
  const bool wide_left = !(lw < rw);
  std::vector<tavlo::parser::xycut::Block> wide_narrow_boxes;
  for (const tavlo::parser::xycut::Block& b : boxes) {
    if ((b.x + 0.5f * b.width < gc) == wide_left && b.width <= 0.5f * wider) {
      wide_narrow_boxes.push_back(b);
    }
  }
  if (tavlo::parser::xycut::vertical_channels(wide_narrow_boxes, g).empty()) return false;
  size_t full = 0;
  float full_sum = -0.0f, all_sum = -0.0f;
  for (const float w : lw < rw ? left : right) {
    all_sum += w;
    if (w >= 0.6f * narrower) {
      ++full;
      full_sum += w;
    }
  }
  return full >= 3 && 2.0f * full_sum >= all_sum;
}

// The whole search by its definition: the x profile with right edges pulled in by a fifth of the
// gutter, its free runs left to right, the longest that passes (the leftmost of equals).
inline std::optional<tavlo::parser::xycut::VerticalCut> gap_by_definition(
    const std::vector<tavlo::parser::xycut::Block>& boxes,
    const tavlo::parser::xycut::XyCutConfig& config) {
  const HorizontalBounds b = horizontal_bounds_of(boxes);
  const float g = config.min_gutter;
  const float width = b.max_right - b.min_x;
  if (2.0f * morvel_shared::floats::min_skip_nan(config.min_x_gap, g) > width) return std::nullopt;
  const size_t bins =
      std::max<size_t>(1, morvel_shared::floats::saturating_to<size_t>(width / 2.0f));
  if (bins > tavlo::limits::kMaxXyCutProfileBins) return std::nullopt;
  std::vector<bool> marked(bins, false);
  for (const tavlo::parser::xycut::Block& box : boxes) {
    const size_t lo = morvel_shared::floats::saturating_to<size_t>((box.x - b.min_x) / 2.0f);
    const float pulled = morvel_shared::floats::max_skip_nan(box.x + box.width - 0.2f * g, box.x);
    const size_t hi =
        std::min(bins, morvel_shared::floats::saturating_to<size_t>((pulled - b.min_x) / 2.0f));
    for (size_t i = lo; i < hi; ++i) marked[i] = true;
  }
  std::optional<std::pair<size_t, size_t>> best;
  for (size_t i = 0; i < bins;) {
    if (marked[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < bins && !marked[end]) ++end;
    const size_t len = end - i;
    const float gap = 2.0f * static_cast<float>(len);
    const bool passes =
        gap >= config.min_x_gap ||
        (!(gap < g) && narrow_gutter_by_definition(boxes, g, b.min_x, b.max_right, i, len));
    if (passes && (!best || len > best->second)) best = {i, len};
    i = end;
  }
  if (!best) return std::nullopt;
  return tavlo::parser::xycut::VerticalCut{
      b.min_x + 2.0f * static_cast<float>(best->first) + static_cast<float>(best->second),
      2.0f * static_cast<float>(best->second)};
}

// text_column_gutter: a channel among the boxes, widest first, with a column of running text on
// each side; else the same among the boxes of the lines no wider than half the set.
inline std::optional<float> gutter_by_definition(
    const std::vector<tavlo::parser::xycut::Block>& boxes, float g) {
  namespace xycut = tavlo::parser::xycut;
  if (boxes.size() < 6) return std::nullopt;
  float min_x = std::numeric_limits<float>::max(), max_right = -min_x;
  for (const xycut::Block& b : boxes) {
    min_x = morvel_shared::floats::min_skip_nan(min_x, b.x);
    max_right = morvel_shared::floats::max_skip_nan(max_right, b.x + b.width);
  }
  const float width = max_right - min_x;
  if (width <= 0) return std::nullopt;
  const auto check = [&](const std::vector<xycut::Block>& set) -> std::optional<float> {
    if (set.size() < 6) return std::nullopt;
    for (const float c : xycut::vertical_channels(set, g)) {
      if (xycut::reads_as_text_column(xycut::line_widths(set, xycut::Side::Left, c, 2 * g),
                                      width) &&
          xycut::reads_as_text_column(xycut::line_widths(set, xycut::Side::Right, c, 2 * g),
                                      width)) {
        return c;
      }
    }
    return std::nullopt;
  };
  if (const auto c = check(boxes)) return c;
  return check(xycut::narrow_blocks(boxes, width, g));
}

// margin_strip as its definition reads: every channel splits the boxes afresh, and each box of
// a side looks through the whole other side for one on its baseline.
inline std::optional<float> margin_strip_by_definition(
    const std::vector<tavlo::parser::xycut::Block>& boxes, float min_x, float max_right,
    float min_width) {
  using tavlo::parser::xycut::Block;
  namespace floats = morvel_shared::floats;
  const float width = max_right - min_x;
  if (width <= 0) return std::nullopt;
  const float max_strip = 0.12f * width;
  const auto is_strip = [&](const std::vector<const Block*>& side,
                            const std::vector<const Block*>& other) {
    if (side.size() < 3 || other.size() < 3) return false;
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    for (const Block* b : side) {
      lo = floats::min_skip_nan(lo, b->x);
      hi = floats::max_skip_nan(hi, b->x + b->width);
    }
    if (!(hi - lo <= max_strip)) return false;
    size_t matched = 0;
    for (const Block* a : side) {
      for (const Block* b : other) {
        if (std::fabs(a->y - b->y) <= 0.2f * floats::max_skip_nan(a->font_size, b->font_size)) {
          ++matched;
          break;
        }
      }
    }
    return 2 * matched < side.size();
  };
  std::vector<const Block*> left, right;
  for (const float c : tavlo::parser::xycut::vertical_channels(boxes, min_width)) {
    left.clear();
    right.clear();
    for (const Block& b : boxes) (b.x + 0.5f * b.width < c ? left : right).push_back(&b);
    if (is_strip(left, right) || is_strip(right, left)) return c;
  }
  return std::nullopt;
}

// An empty text when find_best_vertical_gap and text_column_gutter give what their definitions
// give, bit for bit, else which one differs.
inline std::string xycut_definition_fault(const std::vector<tavlo::parser::xycut::Block>& boxes,
                                          const tavlo::parser::xycut::XyCutConfig& config) {
  const HorizontalBounds b = horizontal_bounds_of(boxes);
  const auto cut =
      tavlo::parser::xycut::find_best_vertical_gap(boxes, config, b.min_x, b.max_right);
  const auto cut_expected = gap_by_definition(boxes, config);
  const auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
  if (cut.has_value() != cut_expected.has_value() ||
      (cut &&
       (bits(cut->x) != bits(cut_expected->x) || bits(cut->gap) != bits(cut_expected->gap)))) {
    return "vertical gap";
  }
  const auto gutter = tavlo::parser::xycut::text_column_gutter(boxes, config.min_gutter);
  const auto gutter_expected = gutter_by_definition(boxes, config.min_gutter);
  if (gutter.has_value() != gutter_expected.has_value() ||
      (gutter && bits(*gutter) != bits(*gutter_expected))) {
    return "text-column gutter";
  }
  return "";
}

}  // namespace tavlo_test
