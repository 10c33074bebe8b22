#include "tavlo/parser/tables/table_detector/column_context.h"

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/parser/layout/xycut_boxes.h"

namespace tavlo::parser::table_detector {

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

std::optional<float> ColumnContext::boundary_straddled_by(std::span<const TableRowData> rows,
                                                          std::span<const TextSpan> spans) const {
  std::set<size_t> touched;
  for (const auto& row : rows) {
    for (const size_t i : row.span_indices) touched.insert(group_of_span.at(i));
  }
  if (touched.size() < 2) return std::nullopt;
  std::vector<size_t> key(touched.begin(), touched.end());
  if (const auto known = straddles.by_regions.find(key); known != straddles.by_regions.end()) {
    return known->second;
  }

  std::vector<xycut::Block> boxes;
  for (const size_t g : touched) {
    for (const size_t i : groups.at(g)) boxes.push_back(layout::xycut_block(spans[i]));
  }
  float min_x = std::nanf("");
  float max_right = std::nanf("");
  for (const auto& box : boxes) {
    min_x = morvel_shared::floats::min_skip_nan(min_x, box.x);
    max_right = morvel_shared::floats::max_skip_nan(max_right, box.x + box.width);
  }
  std::optional<float> answer = xycut::text_column_gutter(boxes, config.min_gutter);
  if (!answer) answer = xycut::margin_strip(boxes, min_x, max_right, config.min_gutter);
  straddles.by_regions.emplace(std::move(key), answer);
  return answer;
}

}  // namespace tavlo::parser::table_detector
