// Test helper: table rows written directly from spans, e.g.
//   row_of({Span("Item").at(72, 700).width(20), Span("12").at(200, 700).width(10)})
// The row is finished as row grouping finishes one (spans in ascending x, mean baseline), with
// span indices 0, 1, ... in the order given; no script rows are folded.
#pragma once

#include <initializer_list>
#include <numeric>
#include <vector>

#include "tavlo/parser/tables/table_detector/rows.h"

namespace tavlo_test {

inline tavlo::parser::table_detector::TableRowData row_of(
    std::vector<tavlo::parser::layout::TextSpan> spans) {
  std::vector<size_t> indices(spans.size());
  std::iota(indices.begin(), indices.end(), size_t{0});
  auto row = tavlo::parser::table_detector::finish(spans, std::move(indices));
  row.spans.hold_all();  // the row outlives `spans`
  return row;
}

}  // namespace tavlo_test
