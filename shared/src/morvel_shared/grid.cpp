/*
 * Turns spans into start columns with one counter per column, lowered as the rows go by. The
 * counters carry over between rows, so each row needs begin_row(), its cells from left to right,
 * then end_row().
 */
#include "morvel_shared/grid.h"

namespace morvel_shared::grid {

size_t Placer::place(uint32_t rowspan, uint32_t colspan) {
  while (current_ < covered_.size() && covered_[current_] > 0) {
    --covered_[current_];
    ++current_;
  }
  const size_t start = current_;
  const size_t width = colspan > 1 ? colspan : 1;
  const uint32_t height = rowspan > 1 ? rowspan : 1;
  if (covered_.size() < start + width) covered_.resize(start + width, 0);
  // A cell two rows high leaves 1 here, so the next row's cells pass over its columns.
  for (size_t c = start; c < start + width; ++c) covered_[c] = height - 1;
  current_ = start + width;
  if (current_ > column_count_) column_count_ = current_;
  return start;
}

void Placer::end_row() {
  // Columns before current_ were already lowered or newly set by place().
  for (size_t c = current_; c < covered_.size(); ++c) {
    if (covered_[c] > 0) --covered_[c];
  }
}

Placement place(std::span<const std::vector<Span>> rows) {
  Placement result;
  result.rows.reserve(rows.size());
  Placer placer;
  for (const auto& row : rows) {
    placer.begin_row();
    auto& starts = result.rows.emplace_back();
    starts.reserve(row.size());
    for (const Span& span : row) starts.push_back(placer.place(span.rowspan, span.colspan));
    placer.end_row();
  }
  result.column_count = placer.column_count();
  return result;
}

}  // namespace morvel_shared::grid
