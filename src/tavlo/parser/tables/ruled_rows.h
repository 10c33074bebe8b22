// Tables set with horizontal rules only: stacks of rules of about the same length, one above the
// other, and the ruling material of a page (stacks and lattice grids) that the content
// interpreter hands to table building; then the tests on the rows of text between the rules:
// whether they read as table rows, where their column gaps lie, and whether they form a worksheet
// (a header with text on both sides of a gap over rows of short texts that all stay left of it,
// the right-hand column left empty to be filled in).
#pragma once

#include <span>
#include <vector>

#include "tavlo/parser/content/lattice.h"
#include "tavlo/parser/content/vector_graphics.h"
#include "tavlo/parser/tables/table_detector/rows.h"

namespace tavlo::parser::ruled_rows {

// Horizontal rules stacked one under another. Every rule has both ends within 3.0 of the top
// rule's ends, which are `left` and `right` and never change.
struct RuleStack {
  std::vector<float> rule_ys;  // top first, at least 2, each more than 1.0 below the one before
  float left = 0;
  float right = 0;
  bool operator==(const RuleStack&) const = default;
};

// The ruling material of one page. Neither list is filtered against the other: the full-width
// rulings of a lattice grid also form a rule stack.
struct PageRulings {
  std::vector<lattice::LatticeGrid> grids;  // top first
  std::vector<RuleStack> rule_stacks;       // in the order their top rules were met: top first
  bool operator==(const PageRulings&) const = default;
};

// The stacks among a page's lines (after the unseen-fill removal). Only stroked lines and edges
// of thin bars at least 40.0 long count as rules; a rule within 1.0 of its stack's last one is
// the same rule drawn twice (or a double rule) and is dropped; lone rules make no stack.
std::vector<RuleStack> rule_stacks(std::span<const vector_graphics::GraphicsLine> lines);

using table_detector::TableRowData;

// Where a column gap begins and ends, in x.
struct ColumnGap {
  float start = 0;
  float end = 0;
  bool operator==(const ColumnGap&) const = default;
};

// True when the rows read as table rows: at most half of them running text, at most half of
// their spans holding seven words or more, and some column gap.
bool is_tabular(std::span<const TableRowData> rows);

// The gaps, left to right, that the rows' text leaves open (covered in at most a fifth of the
// rows), at least 0.8 body sizes wide, inside the text's width and with text on both sides in at
// least two rows; when there is none, the worksheet gaps of the first row.
std::vector<ColumnGap> column_gaps(std::span<const TableRowData> rows);

// The gaps between neighbouring spans of the first row, at least `min_gap` wide, around which the
// rows form a worksheet.
std::vector<ColumnGap> worksheet_gaps(std::span<const TableRowData> rows, float min_gap);

// True when there are at least 3 rows, the first has text ending left of the gap and text
// starting right of it, and every later span ends left of the gap and holds at most 3 words.
bool is_worksheet(std::span<const TableRowData> rows, float start, float end);

}  // namespace tavlo::parser::ruled_rows
