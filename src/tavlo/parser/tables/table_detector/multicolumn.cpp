// The test that tells a page set in text columns from a table: its columns are wide and their
// text fills them from edge to edge, line after line.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "tavlo/parser/tables/table_detector/detector.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;

constexpr const char* kMulticolumnLogTarget = "tavlo::parser::table_detector";

// Share of the font size one character is taken to cover when a span's width is unknown.
constexpr float kLatinCharWidth = 0.55f;
constexpr float kCjkCharWidth = 1.0f;

}  // namespace

// Measures how much of each column's width its text takes in the rows that have text there, and
// reports a layout when at least two columns are wide, used often enough and well filled. The
// column positions must ascend: widths are the differences of neighbours, and column_of searches
// from the right.
bool TableDetector::is_multicolumn_layout(std::span<const TableRowData> rows,
                                          std::span<const float> columns) {
  // The test on columns also guards the calls to back() below, which need a list that is not
  // empty.
  if (rows.size() < 8 || columns.size() < 2) return false;

  bool cjk = false;
  for (const auto& row : rows) {
    for (const auto& span : row.spans) cjk = cjk || has_cjk_for_columns(span.text);
  }
  // One CJK character anywhere sets the estimate for the whole region: ten characters at size 10
  // count as 100 wide instead of 55.
  const float char_width = cjk ? kCjkCharWidth : kLatinCharWidth;
  const auto estimated_width = [&](const TextSpan& span) {
    if (span.width > 0) return span.width;
    return static_cast<float>(char_count(span.text)) * span.font_size * char_width;
  };
  float right_extent = 0;
  for (const auto& row : rows) {
    for (const auto& span : row.spans) {
      right_extent = floats::max_skip_nan(right_extent, span.x + estimated_width(span));
    }
  }
  std::vector<float> widths(columns.size());
  for (size_t c = 0; c + 1 < columns.size(); ++c) widths[c] = columns[c + 1] - columns[c];
  // The last column has no right neighbour, so it runs to the furthest right end of the spans.
  widths.back() = right_extent - columns.back();
  TAVLO_LOG_DEBUG(kMulticolumnLogTarget,
                  "TableDetector: multicolumn entered rows={} cols={} right_extent={:.0f} "
                  "col_widths={}",
                  rows.size(), columns.size(), right_extent, decimal_list(widths));

  const auto column_of = [&](float x) {
    for (size_t c = columns.size(); c-- > 0;) {
      // With columns at 50 and 300, a span at 296 falls in the second and one at 294 in the first.
      // A span left of them all goes to column 0.
      if (columns[c] - 5.0f <= x) return c;
    }
    return size_t{0};
  };
  std::vector<std::vector<float>> fills(columns.size());
  std::vector<float> widest(columns.size());
  std::vector<size_t> chars(columns.size());
  for (const auto& row : rows) {
    std::fill(widest.begin(), widest.end(), 0.0f);
    std::fill(chars.begin(), chars.end(), size_t{0});
    for (const auto& span : row.spans) {
      const size_t c = column_of(span.x);
      chars[c] += char_count(span.text);
      const float width = estimated_width(span);
      // The widest single span stands for the cell, not the sum of its spans: 60 and 90 in a
      // column 200 wide give a fill of 0.45.
      if (width > widest[c]) widest[c] = width;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      // Rows without characters in the column add no fill, so they do not lower its mean. The cap
      // of 2 limits how far one line running over several columns can raise it.
      if (chars[c] != 0) fills[c].push_back(std::min(widest[c] / widths[c], 2.0f));
    }
  }

  size_t layout_columns = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    float sum = 0;
    for (const float fill : fills[c]) sum += fill;
    const float mean = fills[c].empty() ? 0.0f : sum / static_cast<float>(fills[c].size());
    TAVLO_LOG_DEBUG(kMulticolumnLogTarget,
                    "TableDetector: multicolumn col {} \u2014 width={:.0f} rows_with_text={}, "
                    "avg_fill={:.2f}",
                    c, widths[c], fills[c].size(), mean);
    // A column 200 wide with fills 0.9, 0.8, 0.3 and 0.8 has a mean of 0.7 and counts.
    if (widths[c] >= 80.0f && fills[c].size() >= 4 && mean >= 0.6f) ++layout_columns;
  }
  const bool layout = layout_columns >= 2;
  TAVLO_LOG_DEBUG(kMulticolumnLogTarget,
                  "TableDetector: multicolumn check rows={} cols={} layout_cols={} => {}",
                  rows.size(), columns.size(), layout_columns,
                  layout ? "REJECT-AS-LAYOUT" : "keep-as-table");
  return layout;
}

}  // namespace tavlo::parser::table_detector
