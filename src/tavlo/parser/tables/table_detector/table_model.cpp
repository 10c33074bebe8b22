// Detected tables as tables of the document model.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/column_text.h"
#include "tavlo/parser/layout/text_block.h"
#include "tavlo/parser/layout/xycut_boxes.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace tavlo::parser::table_detector {
namespace {

namespace utf8 = morvel_shared::utf8;

// A span may start this far left of its column's position and still belong to it.
constexpr float kIntervalSlack = 10.0f;
// The last column's interval reaches this far past the table's right edge.
constexpr float kLastColumnReach = 100.0f;

// The column whose interval [c[i] - 10, c[i + 1] - 10) holds x (the last one up to right + 90),
// else the column starting nearest to x, the lowest of equally near ones.
size_t interval_column(const std::vector<float>& c, float right, float x) {
  if (c.empty()) return 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const float upper = i + 1 < c.size() ? c[i + 1] : right + kLastColumnReach;
    if (c[i] - kIntervalSlack <= x && x < upper - kIntervalSlack) return i;
  }
  size_t nearest = 0;
  for (size_t i = 1; i < c.size(); ++i) {
    if (std::fabs(c[i] - x) < std::fabs(c[nearest] - x)) nearest = i;
  }
  return nearest;
}

struct Placement {
  size_t interval;
  size_t provisional;
};

}  // namespace

model::Table TableDetector::to_table_model(const DetectedTable& table) {
  const std::vector<float>& c = table.columns;
  const size_t n = c.size();

  // Where each span's visible text ends: trailing white space does not reach into the next
  // column.
  const auto extent_end = [](const TextSpan& span) { return span.x + layout::visible_width(span); };

  column_text::ColumnText texts;
  texts.columns.resize(n);
  std::vector<std::vector<Placement>> placements(table.rows.size());
  for (size_t r = 0; r < table.rows.size(); ++r) {
    for (const auto& span : table.rows[r].spans) {
      const size_t i = interval_column(c, table.right, span.x);
      size_t provisional = i;
      const float r_end = extent_end(span);
      if (i + 1 < n) {
        // A span that starts at most one font size before the next column and lies mostly in it
        // belongs there, unless the other rows vote otherwise below.
        const float before = c[i + 1] - span.x;
        if (before > 0) {
          const float limit = i + 2 < n ? c[i + 2] : std::numeric_limits<float>::max();
          const float after = std::min(r_end, limit) - c[i + 1];
          if (before < after && before <= span.font_size) provisional = i + 1;
        }
      }
      if (provisional < n && !utf8::trim(span.text).empty()) {
        texts.columns[provisional].push_back({r, span.x, r_end});
      }
      placements[r].push_back({i, provisional});
    }
  }

  model::Table out;
  const bool has_header = table.rows.size() >= 2;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    std::vector<std::vector<std::string_view>> parts(n);
    const auto& spans = table.rows[r].spans;
    for (size_t k = 0; k < spans.size(); ++k) {
      const TextSpan& span = spans[k];
      const auto [i, provisional] = placements[r][k];
      size_t column = provisional;
      if (i + 1 < n) {
        const float low = span.x;
        const float high = extent_end(span);
        const size_t stay = texts.rows_under(i, r, true, c[i + 1], low, high);
        const size_t move = texts.rows_under(i + 1, r, false, 0, low, high);
        if (stay > 0 || move > 0) column = move > stay ? i + 1 : i;
      }
      if (column < n) parts[column].push_back(utf8::trim(span.text));
    }
    model::TableRow row;
    row.is_header = has_header && r == 0;
    row.cells.reserve(n);
    for (const auto& cell_parts : parts) {
      std::string joined;
      for (size_t p = 0; p < cell_parts.size(); ++p) {
        if (p > 0) joined += ' ';
        joined.append(cell_parts[p]);
      }
      row.cells.push_back(model::TableCell::text(std::string(layout::trim_leaders(joined))));
    }
    out.rows.push_back(std::move(row));
  }
  out.header_rows = has_header ? 1 : 0;
  std::vector<float> widths;
  widths.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    widths.push_back(i + 1 < n ? c[i + 1] - c[i] : table.right - c[i]);
  }
  out.column_widths = std::move(widths);
  return out;
}

}  // namespace tavlo::parser::table_detector
