#include "tavlo/parser/layout/column_text.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "morvel_shared/floats.h"

namespace tavlo::parser::column_text {

size_t ColumnText::rows_under(size_t column, size_t except_row, bool apply_limit, float limit,
                              float low, float high) const {
  if (column >= columns.size()) return 0;
  std::vector<size_t> rows;
  for (const ColumnEntry& entry : columns[column]) {
    if (entry.row == except_row) continue;
    if (apply_limit && !(limit >= entry.high)) continue;
    if (!(morvel_shared::floats::min_skip_nan(high, entry.high) >
          morvel_shared::floats::max_skip_nan(low, entry.low))) {
      continue;
    }
    rows.push_back(entry.row);
  }
  std::sort(rows.begin(), rows.end());
  return static_cast<size_t>(std::unique(rows.begin(), rows.end()) - rows.begin());
}

}  // namespace tavlo::parser::column_text
