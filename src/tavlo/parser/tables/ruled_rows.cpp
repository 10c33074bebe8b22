#include "tavlo/parser/tables/ruled_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut_boxes.h"
#include "tavlo/parser/tables/table_detector/detector.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::ruled_rows {
namespace {

namespace floats = morvel_shared::floats;
using table_detector::TextSpan;

// Where a span's visible text ends: trailing white space does not reach into a gap.
float extent_end(const TextSpan& span) { return span.x + layout::visible_width(span); }

// What the worksheet test needs to know of the rows, gathered once so that every gap of the
// first row is judged without walking the rows again.
struct WorksheetView {
  size_t rows = 0;
  float first_min_end = std::nanf("");  // NaN: no span of the first row has a comparable end
  float first_max_x = std::nanf("");
  bool later_spans = false;
  // Every later span holds at most 3 words and has a comparable end.
  bool later_short = true;
  float later_max_end = -std::numeric_limits<float>::infinity();

  explicit WorksheetView(std::span<const TableRowData> all) : rows(all.size()) {
    if (all.empty()) return;
    for (const auto& span : all.front().spans) {
      first_min_end = floats::min_skip_nan(first_min_end, extent_end(span));
      first_max_x = floats::max_skip_nan(first_max_x, span.x);
    }
    for (const auto& row : all.subspan(1)) {
      for (const auto& span : row.spans) {
        later_spans = true;
        const float end = extent_end(span);
        if (std::isnan(end) || table_detector::word_count(span.text) > 3) later_short = false;
        later_max_end = floats::max_skip_nan(later_max_end, end);
      }
    }
  }

  bool accepts(float start, float end) const {
    if (rows < 3) return false;
    if (!(first_min_end <= start + 0.5f && first_max_x >= end - 0.5f)) return false;
    if (!later_spans) return true;
    return later_short && later_max_end <= start + 0.5f;
  }
};

}  // namespace

bool is_tabular(std::span<const TableRowData> rows) {
  if (rows.empty()) return false;
  size_t running = 0;
  size_t spans = 0;
  size_t wordy = 0;
  for (const auto& row : rows) {
    if (table_detector::is_running_text_row(row.spans)) ++running;
    for (const auto& span : row.spans) {
      ++spans;
      if (table_detector::word_count(span.text) > 6) ++wordy;
    }
  }
  if (2 * running > rows.size() || 2 * wordy > spans) return false;
  return !column_gaps(rows).empty();
}

std::vector<ColumnGap> column_gaps(std::span<const TableRowData> rows) {
  std::vector<float> sizes;
  float left = std::nanf("");
  float right = std::nanf("");
  for (const auto& row : rows) {
    for (const auto& span : row.spans) {
      sizes.push_back(span.font_size);
      left = floats::min_skip_nan(left, span.x);
      right = floats::max_skip_nan(right, extent_end(span));
    }
  }
  if (sizes.size() < 2) return {};
  const float min_gap = 0.8f * table_detector::upper_median(std::move(sizes));

  std::vector<ColumnGap> gaps;
  // A text wider than the histogram may grow (or without a finite width) reads as having no gap.
  const float extent_bins = std::ceil((right - left) * 2.0f);
  if (extent_bins <= static_cast<float>(limits::kMaxRuledRowGapBins)) {
    const size_t bins = std::max<size_t>(1, floats::saturating_to<size_t>(extent_bins));
    // The histogram is kept as the bins where its counts change: each row adds 1 over the union
    // of its spans' bins (so a bin counts a row at most once), and the work follows the spans,
    // not the width of the text.
    std::vector<std::pair<size_t, int>> changes;
    std::vector<std::pair<size_t, size_t>> marks;
    for (const auto& row : rows) {
      marks.clear();
      for (const auto& span : row.spans) {
        const size_t a = floats::saturating_to<size_t>(std::floor((span.x - left) * 2.0f));
        const size_t b = std::min(
            floats::saturating_to<size_t>(std::ceil((extent_end(span) - left) * 2.0f)), bins);
        if (a < b) marks.emplace_back(a, b);
      }
      std::sort(marks.begin(), marks.end());
      size_t marked_to = 0;
      for (const auto& [a, b] : marks) {
        const size_t from = std::max(a, marked_to);
        if (from < b) {
          changes.emplace_back(from, 1);
          changes.emplace_back(b, -1);
          marked_to = b;
        }
      }
    }
    std::sort(changes.begin(), changes.end());

    // Per row, the smallest end and the largest start tell whether it has text on both sides.
    std::vector<std::pair<float, float>> row_sides;
    row_sides.reserve(rows.size());
    for (const auto& row : rows) {
      float min_end = std::nanf("");
      float max_x = std::nanf("");
      for (const auto& span : row.spans) {
        min_end = floats::min_skip_nan(min_end, extent_end(span));
        max_x = floats::max_skip_nan(max_x, span.x);
      }
      row_sides.emplace_back(min_end, max_x);
    }
    const size_t needed = std::min<size_t>(rows.size(), 2);
    // Bins i to j - 1, all counted in at most a fifth of the rows.
    const auto try_run = [&](size_t i, size_t j) {
      // A run that reaches either end of the text is margin, not a gap between columns.
      if (i == 0 || j == bins) return;
      const float start = left + 0.5f * static_cast<float>(i);
      const float end = left + 0.5f * static_cast<float>(j);
      if (end - start < min_gap) return;
      const auto both_sides = [&](const std::pair<float, float>& sides) {
        return sides.first <= start + 0.5f && sides.second >= end - 0.5f;
      };
      const auto supported = std::count_if(row_sides.begin(), row_sides.end(), both_sides);
      if (static_cast<size_t>(supported) >= needed) gaps.push_back({start, end});
    };

    const int64_t limit = static_cast<int64_t>(rows.size() / 5);
    int64_t count = 0;
    size_t next_change = 0;
    std::optional<size_t> run_start;
    for (size_t bin = 0; bin < bins;) {
      while (next_change < changes.size() && changes[next_change].first == bin) {
        count += changes[next_change++].second;
      }
      // Every bin up to the next change has this count.
      const size_t until = next_change < changes.size() ? changes[next_change].first : bins;
      if (count <= limit) {
        if (!run_start) run_start = bin;
      } else if (run_start) {
        try_run(*run_start, bin);
        run_start.reset();
      }
      bin = until;
    }
    if (run_start) try_run(*run_start, bins);
  }
  if (gaps.empty()) return worksheet_gaps(rows, min_gap);
  return gaps;
}

std::vector<ColumnGap> worksheet_gaps(std::span<const TableRowData> rows, float min_gap) {
  if (rows.empty()) return {};
  const auto& first = rows.front().spans;
  std::vector<ColumnGap> gaps;
  if (first.size() < 2) return gaps;
  const WorksheetView view(rows);
  for (size_t k = 0; k + 1 < first.size(); ++k) {
    const float e = extent_end(first[k]);
    const float s = first[k + 1].x;
    if (s - e >= min_gap && view.accepts(e, s)) gaps.push_back({e, s});
  }
  return gaps;
}

bool is_worksheet(std::span<const TableRowData> rows, float start, float end) {
  return WorksheetView(rows).accepts(start, end);
}

}  // namespace tavlo::parser::ruled_rows
