// Tables set with horizontal rules only: the tests on the rows of text between the rules of a
// stack (see rule_stacks.h): whether they read as table rows, where their column gaps lie, and
// whether they form a worksheet (a header with text on both sides of a gap over rows of short
// texts that all stay left of it, the right-hand column left empty to be filled in).
#pragma once

#include <span>
#include <vector>

#include "tavlo/parser/content/rule_stacks.h"
#include "tavlo/parser/tables/table_detector/rows.h"

namespace tavlo::parser::ruled_rows {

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
