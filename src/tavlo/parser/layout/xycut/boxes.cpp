/*
 * Sorts boxes by mid, top to bottom, then builds their lines or one side's line widths.
 */
#include "tavlo/parser/layout/xycut/boxes.h"

#include <span>
#include <vector>

#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {

std::vector<Line> lines_of(std::span<const Block> boxes, float gap) {
  if (boxes.empty()) return {};
  return lines_in_order(boxes, mid_order(boxes), gap);
}

std::vector<float> line_widths(std::span<const Block> boxes, Side side, float position, float gap) {
  SideWidths sides(boxes);
  // Returned by value: `of` gives a reference into `sides`, which is destroyed here.
  return sides.of(side, position, gap);
}

}  // namespace tavlo::parser::xycut
