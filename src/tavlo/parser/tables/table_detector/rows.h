// Rows of positioned text: spans that share a baseline, left to right, each row remembering which
// spans of the list it was built from it holds. Every table road reads a page this way.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::table_detector {

using layout::TextSpan;

struct TableRowData {
  // Copies of the row's spans, ascending x.
  std::vector<TextSpan> spans;
  // Position of each span in the list the row was built from, in the order of `spans`. Folding
  // script rows and merging wrapped rows append the indices of the spans they absorb, so the list
  // may grow longer than `spans`; it is what a table marks as consumed.
  std::vector<size_t> span_indices;
  // The mean baseline of the spans when the row was built; never recomputed afterwards.
  float y = 0;

  bool operator==(const TableRowData&) const = default;
};

// Rows top to bottom. A row is anchored on the baseline of its first span (in descending y, then
// ascending x); a later span joins while its distance from that anchor is at most its own
// font size times `tolerance`, so a slope of baselines is cut into rows rather than chained into
// one. Rows of superscripts and subscripts are folded into the rows they belong to.
std::vector<TableRowData> group_into_rows(std::span<const TextSpan> spans, float tolerance);

// One finished row of group_into_rows: the listed spans in ascending x (IEEE total order, stable)
// and their mean baseline summed in that order.
TableRowData finish(std::span<const TextSpan> spans, std::vector<size_t> indices);

// Folds a row of superscripts into the row directly below it and a row of subscripts into the row
// directly above it; the other rows pass through in order.
std::vector<TableRowData> attach_script_rows(std::vector<TableRowData> rows);

// True when `candidate` reads as footnote marks or exponents set beside the text of `base`:
// between 0.45 and 0.8 of its size, within 0.6 of its size vertically, every piece short and
// starting at the right edge of a base span or of another piece.
bool is_script_of(const TableRowData& candidate, const TableRowData& base);

// Appends each mark's trimmed text to the base span whose right edge is nearest to the mark and
// widens that span to cover it. The base keeps its baseline and its number of spans; the marks'
// indices join its span_indices.
void fold_marks(TableRowData& base, TableRowData marks);

// The number of pieces of a row separated by more than half a font size of empty space (widths
// as stored: an unmeasured span counts 0 wide here).
size_t separated_runs(std::span<const TextSpan> spans);

}  // namespace tavlo::parser::table_detector
