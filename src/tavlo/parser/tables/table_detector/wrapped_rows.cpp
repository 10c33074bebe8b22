#include "tavlo/parser/tables/table_detector/wrapped_rows.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "morvel_shared/floats.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;

// Text may start this far left of its column's position and still belong to it.
constexpr float kWrapColumnSlack = 5.0f;
// A gap wider than this many pitches begins a new cell.
constexpr float kNewCellStep = 1.25f;
// A header cell of this many words or more is body text, not a label.
constexpr size_t kHeaderMaxWords = 5;

float row_gap(std::span<const TableRowData> rows, size_t i, size_t j) {
  return std::fabs(rows[i].y - rows[j].y);
}

// The column whose band holds x: the highest column whose position less the slack is at most x;
// none left of every column (or for NaN). With ascending columns the bands [c[u] - 5,
// c[u + 1] - 5) and [c[last] - 5, infinity) tile the line, so this is also the band a span starts
// in. A binary search keeps a region with many columns linear in its spans.
std::optional<size_t> column_at(std::span<const float> columns, float x) {
  const auto past = std::partition_point(columns.begin(), columns.end(),
                                         [x](float c) { return c - kWrapColumnSlack <= x; });
  if (past == columns.begin()) return std::nullopt;
  return static_cast<size_t>(past - columns.begin()) - 1;
}

// The lines of every column, from one pass over the spans.
std::vector<ColumnLines> all_column_lines(std::span<const TableRowData> rows,
                                          std::span<const float> columns) {
  std::vector<ColumnLines> lines(columns.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const auto& span : rows[r].spans) {
      const auto u = column_at(columns, span.x);
      if (!u) continue;
      auto& text_rows = lines[*u].text_rows;
      if (text_rows.empty() || text_rows.back() != r) text_rows.push_back(r);
    }
  }
  for (auto& column : lines) {
    const auto& text_rows = column.text_rows;
    std::vector<float> gaps;
    for (size_t k = 1; k < text_rows.size(); ++k) {
      gaps.push_back(row_gap(rows, text_rows[k - 1], text_rows[k]));
    }
    if (gaps.size() == 1) {
      column.pitch = gaps.front();
    } else if (gaps.size() > 1) {
      std::vector<float> sorted = gaps;
      std::sort(sorted.begin(), sorted.end(), floats::total_less<float>);
      column.pitch = sorted[sorted.size() / 4];
    }
    if (!text_rows.empty()) {
      column.starts.push_back(text_rows.front());
      for (size_t k = 1; k < text_rows.size(); ++k) {
        if (gaps[k - 1] > kNewCellStep * column.pitch) column.starts.push_back(text_rows[k]);
      }
    }
  }
  return lines;
}

}  // namespace

ColumnLines column_lines(std::span<const TableRowData> rows, std::span<const float> columns,
                         size_t column) {
  return all_column_lines(rows, columns).at(column);
}

std::optional<std::vector<size_t>> wrapped_row_starts(std::span<const TableRowData> rows,
                                                      std::span<const float> columns) {
  if (rows.empty() || columns.empty()) return std::nullopt;
  const std::vector<ColumnLines> lines = all_column_lines(rows, columns);

  std::vector<size_t> wrapping;
  for (size_t u = 0; u < lines.size(); ++u) {
    if (lines[u].starts.size() >= 3) wrapping.push_back(u);
  }
  if (wrapping.empty()) return std::nullopt;
  float pitch = std::nanf("");
  for (const size_t u : wrapping) pitch = floats::min_skip_nan(pitch, lines[u].pitch);

  // Every column must open with a short label in row 0, set apart from the column's next line.
  std::vector<size_t> header_words(columns.size(), 0);
  for (const auto& span : rows[0].spans) {
    if (const auto u = column_at(columns, span.x)) header_words[*u] += word_count(span.text);
  }
  for (size_t u = 0; u < lines.size(); ++u) {
    const auto& text_rows = lines[u].text_rows;
    if (text_rows.empty() || text_rows.front() != 0) return std::nullopt;
    if (header_words[u] >= kHeaderMaxWords) return std::nullopt;
    if (text_rows.size() >= 2 && row_gap(rows, 0, text_rows[1]) <= kNewCellStep * pitch) {
      return std::nullopt;
    }
  }

  // Two wrapping columns must begin their cells on (nearly) the same rows.
  const auto matched = [&](const std::vector<size_t>& from, const std::vector<size_t>& to) {
    return static_cast<size_t>(std::count_if(from.begin(), from.end(), [&](size_t s) {
      return std::any_of(to.begin(), to.end(),
                         [&](size_t t) { return row_gap(rows, s, t) <= pitch; });
    }));
  };
  bool agree = false;
  for (size_t a = 0; a < wrapping.size() && !agree; ++a) {
    for (size_t b = a + 1; b < wrapping.size() && !agree; ++b) {
      const auto& starts_a = lines[wrapping[a]].starts;
      const auto& starts_b = lines[wrapping[b]].starts;
      agree = 3 * matched(starts_a, starts_b) >= 2 * starts_a.size() &&
              3 * matched(starts_b, starts_a) >= 2 * starts_b.size();
    }
  }
  if (!agree) return std::nullopt;

  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t u = 0; u < lines.size(); ++u) {
    for (const size_t s : lines[u].starts) pairs.emplace_back(s, u);
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<size_t> starts{0};
  size_t pos = 0;
  while (pos < pairs.size()) {
    const size_t first_row = pairs[pos].first;
    std::set<size_t> cluster_columns;
    size_t end = pos;
    while (end < pairs.size() && row_gap(rows, first_row, pairs[end].first) <= pitch) {
      cluster_columns.insert(pairs[end].second);
      ++end;
    }
    // A NaN gap joins nothing: the pair opens (and closes) a cluster of its own.
    if (end == pos) {
      cluster_columns.insert(pairs[pos].second);
      end = pos + 1;
    }
    if (cluster_columns.size() >= 2 && first_row > starts.back()) starts.push_back(first_row);
    pos = end;
  }

  // The lines between starts must mostly leave some column empty, as continued cells do.
  size_t continuation = 0;
  size_t partial = 0;
  size_t next_start = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    while (next_start < starts.size() && starts[next_start] < r) ++next_start;
    if (next_start < starts.size() && starts[next_start] == r) continue;
    ++continuation;
    std::set<size_t> touched;
    for (const auto& span : rows[r].spans) {
      if (const auto c = column_at(columns, span.x)) touched.insert(*c);
    }
    if (touched.size() < columns.size()) ++partial;
  }
  if (3 * partial >= 2 * continuation) return starts;
  return std::nullopt;
}

std::vector<TableRowData> merge_wrapped_rows(std::vector<TableRowData> rows,
                                             std::span<const size_t> starts) {
  std::vector<TableRowData> merged;
  size_t next_start = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    while (next_start < starts.size() && starts[next_start] < r) ++next_start;
    const bool is_start = next_start < starts.size() && starts[next_start] == r;
    if (r == 0 || is_start || merged.empty()) {
      merged.push_back(std::move(rows[r]));
      continue;
    }
    auto& target = merged.back();
    target.spans.append(rows[r].spans);
    target.span_indices.insert(target.span_indices.end(), rows[r].span_indices.begin(),
                               rows[r].span_indices.end());
  }
  return merged;
}

}  // namespace tavlo::parser::table_detector
