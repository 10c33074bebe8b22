#include "tavlo/parser/tables/table_detector/regions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;

constexpr const char* kRegionsLogTarget = "tavlo::parser::table_detector";

// A span this close to a page-wide column starts on it; two column lists whose positions all lie
// this close are the same columns.
constexpr float kAlignSlack = 5.0f;
// A gap between rows this many times the region's usual pitch may part two stacked tables; a
// header row or a break between groups of one table may stand as far apart, so the columns on
// either side decide.
constexpr float kStackGapFactor = 2.0f;
// A caption or note stands further from the table than this many times its usual row gap.
constexpr float kCaptionGapFactor = 1.2f;
// A span crosses a column boundary when it reaches this far past it on both sides.
constexpr float kCrossSlack = 3.0f;
// A line of a caption set beside a table keeps its own leading: its baseline stands off the one
// most of the cells it shares a row with sit on by more than this many of its sizes, where a
// cell's text sits on its row's baseline.
constexpr float kOffBaseline = 0.25f;
// Sizes differing by no more than this share of the larger are one size.
constexpr float kOneSize = 0.1f;
// A caption set beside a table is at most this share of the table's width wide.
constexpr float kCaptionShare = 0.5f;

// The distances between consecutive rows first .. last (both included); their upper median, or
// NaN with fewer than two rows.
float usual_row_gap(std::span<const TableRowData> rows, size_t first, size_t last) {
  std::vector<float> gaps;
  for (size_t r = first; r < last; ++r) gaps.push_back(std::fabs(rows[r].y - rows[r + 1].y));
  return upper_median(std::move(gaps));
}

// The columns in which at least one span of the rows starts (a span starts in the last column
// whose position, less the slack, lies at or left of its x). Column detection over a few rows can
// put an edge where no cell begins; such an edge says nothing about the table's shape. Positions
// that are not numbers start no cell.
std::vector<float> occupied_columns(std::span<const TableRowData> rows,
                                    std::span<const float> columns) {
  std::vector<float> sorted;
  for (const float c : columns) {
    if (!std::isnan(c)) sorted.push_back(c);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<bool> used(sorted.size(), false);
  for (const auto& row : rows) {
    for (const auto& span : row.spans) {
      const auto after = std::partition_point(sorted.begin(), sorted.end(),
                                              [&](float c) { return c - kAlignSlack <= span.x; });
      if (after != sorted.begin()) used[static_cast<size_t>(after - sorted.begin()) - 1] = true;
    }
  }
  std::vector<float> out;
  for (size_t c = 0; c < sorted.size(); ++c) {
    if (used[c]) out.push_back(sorted[c]);
  }
  return out;
}

bool same_columns(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(std::fabs(a[i] - b[i]) <= kAlignSlack)) return false;
  }
  return true;
}

// A caption, title or note reaching across a boundary between columns. The row is read as a line
// of text, whatever number of spans it was set in: a label in another face ("Table 1:" in bold)
// or a producer that sets each word apart must not make its text a row of cells. Its spans must
// all be measured and follow one another with no more than half a font size between them, and
// the line must run through a boundary, not merely touch a span that begins on it: a header row
// whose cells sit in the columns stays a row however close its cells stand.
bool reads_across_columns(const TableRowData& row, std::span<const float> columns) {
  if (row.spans.empty()) return false;
  float left = row.spans.front().x;
  float right = left;
  for (const auto& span : row.spans) {
    if (!(span.width > 0) || std::isnan(span.x)) return false;
    left = std::min(left, span.x);
    right = std::max(right, span.x + span.width);
  }
  if (separated_runs(row.spans) != 1) return false;
  for (size_t c = 1; c < columns.size(); ++c) {
    const float boundary = columns[c];
    if (!(left < boundary - kCrossSlack && right > boundary + kCrossSlack)) continue;
    const bool cell_starts = std::any_of(row.spans.begin(), row.spans.end(), [&](const auto& s) {
      return s.x >= boundary - kCrossSlack && s.x <= boundary + kAlignSlack;
    });
    if (!cell_starts) return true;
  }
  return false;
}

// A line of text running through every boundary between the `columns`, none of them where a span
// of it begins: a paragraph or a caption set across the whole table. No cell of the table reaches
// over all its columns this way, so such a line is never one of its rows, however close it
// stands. A line crossing only some boundaries may be a heading over a few columns or a note in a
// row's first cell; a header whose cells touch starts a span on each column.
bool reads_across_every_column(const TableRowData& row, std::span<const float> columns) {
  if (columns.size() < 2 || !reads_across_columns(row, columns)) return false;
  float left = row.spans.front().x;
  float right = left;
  for (const auto& span : row.spans) {
    left = std::min(left, span.x);
    right = std::max(right, span.x + span.width);
  }
  for (size_t c = 1; c < columns.size(); ++c) {
    const float boundary = columns[c];
    if (!(left < boundary - kCrossSlack && right > boundary + kCrossSlack)) return false;
    const bool cell_starts = std::any_of(row.spans.begin(), row.spans.end(), [&](const auto& s) {
      return s.x >= boundary - kCrossSlack && s.x <= boundary + kAlignSlack;
    });
    if (cell_starts) return false;
  }
  return true;
}

// A line of one run that starts left of the second of the `columns` and has no span starting on
// any column but the first: a sentence, a caption or a note that does not break into the table's
// cells, however short. A line starting further right (a figure alone, a heading over some
// columns) is left to be a row. With fewer than two columns nothing is known of the cells, and no
// line is read this way.
bool stays_out_of_columns(const TableRowData& row, std::span<const float> columns) {
  if (columns.size() < 2 || row.spans.empty()) return false;
  float left = row.spans.front().x;
  for (const auto& span : row.spans) {
    if (!(span.width > 0) || std::isnan(span.x)) return false;
    left = std::min(left, span.x);
  }
  if (!(left < columns[1] - kCrossSlack) || separated_runs(row.spans) != 1) return false;
  for (size_t c = 1; c < columns.size(); ++c) {
    const float column = columns[c];
    const bool starts_on = std::any_of(row.spans.begin(), row.spans.end(), [&](const auto& s) {
      return s.x >= column - kCrossSlack && s.x <= column + kAlignSlack;
    });
    if (starts_on) return false;
  }
  return true;
}

bool is_aligned(const TableRowData& row, std::span<const float> columns, float min_alignment) {
  if (row.spans.empty()) return false;
  const auto on_column = std::count_if(row.spans.begin(), row.spans.end(), [&](const auto& span) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](float c) { return std::fabs(span.x - c) <= kAlignSlack; });
  });
  const float share = static_cast<float>(on_column) / static_cast<float>(row.spans.size());
  return share >= min_alignment;
}

// Calls `run(s, e)` for every maximal run [s, e) of rows for which `keep` holds.
template <class Keep, class Run>
void for_each_run(size_t count, Keep keep, Run run) {
  size_t start = 0;
  bool open = false;
  for (size_t r = 0; r <= count; ++r) {
    const bool kept = r < count && keep(r);
    if (kept && !open) {
      start = r;
      open = true;
    } else if (!kept && open) {
      run(start, r);
      open = false;
    }
  }
}

}  // namespace

std::vector<Region> find_regions(const TableDetector& detector, std::span<const TableRowData> rows,
                                 std::span<const float> columns) {
  std::vector<Region> regions;
  if (columns.size() < detector.min_columns) {
    TAVLO_LOG_DEBUG(kRegionsLogTarget, "TableDetector: not enough page-wide columns ({} < {})",
                    columns.size(), detector.min_columns);
  } else {
    for_each_run(
        rows.size(), [&](size_t r) { return is_aligned(rows[r], columns, detector.min_alignment); },
        [&](size_t s, size_t e) {
          if (e - s < detector.min_rows) return;
          const auto kept = without_heading_ends(rows.subspan(s, e - s));
          const size_t length = kept.end > kept.start ? kept.end - kept.start : 0;
          if (length >= detector.min_rows) {
            regions.push_back({s + kept.start, s + kept.end - 1, false});
          }
        });
  }

  // A page-wide region is weighed against the local runs by the parts it splits into: a run of
  // aligned rows can take in the first row of a table set below a paragraph, the paragraph's lines
  // starting where the table's labels do, and the part left of it once the paragraph is set apart
  // is too short to be a table while it would still keep the table's run of broken rows out.
  std::vector<Region> parts;
  for (const Region& region : regions) {
    for (const Region& part : split_at_gaps(detector, rows, region)) {
      if (part.last - part.first + 1 >= detector.min_rows) parts.push_back(part);
    }
  }
  regions = std::move(parts);

  std::vector<Region> local;
  for_each_run(
      rows.size(), [&](size_t r) { return separated_runs(rows[r].spans) >= detector.min_columns; },
      [&](size_t s, size_t e) {
        if (e - s >= detector.min_rows) local.push_back({s, e - 1, true});
      });
  // The page-wide parts come in ascending order without overlap, and the local runs overlap no
  // other local run, so each local run needs only the first page-wide part not above it.
  const size_t page_wide = regions.size();
  for (const auto& candidate : local) {
    const auto end = regions.begin() + static_cast<std::ptrdiff_t>(page_wide);
    const auto other = std::partition_point(
        regions.begin(), end, [&](const Region& r) { return r.last < candidate.first; });
    if (other == end || other->first > candidate.last) {
      for (const Region& part : split_at_gaps(detector, rows, candidate)) regions.push_back(part);
    }
  }
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  TAVLO_LOG_DEBUG(kRegionsLogTarget, "TableDetector: found {} table regions", regions.size());
  return regions;
}

std::vector<Region> split_at_gaps(const TableDetector& detector, std::span<const TableRowData> rows,
                                  const Region& region) {
  const size_t min_rows = std::max<size_t>(detector.min_rows, 1);
  if (region.last >= rows.size() || region.last - region.first + 1 < 2 * min_rows) return {region};
  const float pitch = usual_row_gap(rows, region.first, region.last);
  if (!(pitch > 0)) return {region};

  // Stretches of rows between wide gaps, each with its own columns.
  std::vector<Region> stretches;
  size_t start = region.first;
  for (size_t r = region.first; r < region.last; ++r) {
    if (std::fabs(rows[r].y - rows[r + 1].y) > kStackGapFactor * pitch) {
      stretches.push_back({start, r, region.local});
      start = r + 1;
    }
  }
  if (stretches.empty()) return {region};
  stretches.push_back({start, region.last, region.local});
  std::vector<std::vector<float>> columns;
  columns.reserve(stretches.size());
  for (const Region& s : stretches) {
    const auto part = rows.subspan(s.first, s.last - s.first + 1);
    columns.push_back(occupied_columns(part, detector.detect_columns(part)));
  }

  // Only two stretches that could each be a table are two tables.
  const auto could_be_table = [&](size_t k) {
    return stretches[k].last - stretches[k].first + 1 >= min_rows &&
           columns[k].size() >= detector.min_columns;
  };
  // Lines set apart at an edge of which none breaks into pieces (a title, a few lines of text,
  // notes) could not be a table, and are no part of this one: they stay text. The pieces, not the
  // stretch's own columns, decide: a header standing off is one row, too few for the column
  // detection, but its cells stand apart.
  const auto one_column = [&](size_t k) {
    for (size_t r = stretches[k].first; r <= stretches[k].last; ++r) {
      if (separated_runs(rows[r].spans) >= detector.min_columns) return false;
    }
    return true;
  };
  size_t begin = 0;
  size_t end = stretches.size();
  while (begin < end && one_column(begin)) ++begin;
  while (end > begin && one_column(end - 1)) --end;
  if (begin == end) return {region};
  if (begin > 0 || end < stretches.size()) {
    TAVLO_LOG_DEBUG(kRegionsLogTarget,
                    "TableDetector: region [{}..{}] leaves the lines of one column set apart at "
                    "its edges as text: [{}..{}]",
                    region.first, region.last, stretches[begin].first, stretches[end - 1].last);
  }
  std::vector<Region> parts = {stretches[begin]};
  for (size_t k = begin + 1; k < end; ++k) {
    const bool apart =
        could_be_table(k - 1) && could_be_table(k) && !same_columns(columns[k - 1], columns[k]);
    if (apart) {
      TAVLO_LOG_DEBUG(kRegionsLogTarget,
                      "TableDetector: region [{}..{}] parts between rows {} and {}: a wide gap and "
                      "other columns below it",
                      region.first, region.last, stretches[k - 1].last, stretches[k].first);
      parts.push_back(stretches[k]);
    } else {
      parts.back().last = stretches[k].last;
    }
  }
  return parts;
}

RowRange without_caption_ends(const TableDetector& detector, std::span<const TableRowData> rows,
                              std::span<const float> columns) {
  const size_t n = rows.size();
  const size_t min_rows = detector.min_rows;
  if (n < 2 || columns.size() < 2) return {0, n};
  // The columns the edge lines are weighed against are those of the rows between the lines of
  // one run at either edge: a caption and a source line whose labels are set in another face can
  // make an edge of their own where their plain text starts, and must not be read as cells
  // because of it. A header whose cells touch is one run too, but its cells start on the inner
  // rows' columns.
  std::vector<float> inner;
  {
    size_t first = 0;
    while (first < n && separated_runs(rows[first].spans) == 1) ++first;
    size_t end = n;
    while (end > first && separated_runs(rows[end - 1].spans) == 1) --end;
    if (end - first >= std::max<size_t>(min_rows, 2) && (first > 0 || end < n)) {
      inner = detector.detect_columns(rows.subspan(first, end - first));
    }
  }
  // Lines of one run at the edges can hide the gap between two of the rows' columns from the
  // region's detection, which counts them: weighed against those columns, such a line crosses
  // fewer of them than it does.
  const bool columns_hidden = inner.size() >= 2 && !same_columns(columns, inner);
  const auto across_every_column = [&](const TableRowData& row) {
    return columns_hidden && reads_across_every_column(row, inner);
  };
  const auto is_text_line = [&](const TableRowData& row) {
    return reads_across_columns(row, columns) || stays_out_of_columns(row, inner) ||
           across_every_column(row);
  };
  size_t first = 0;
  while (first < n && is_text_line(rows[first])) ++first;
  size_t end = n;
  while (end > first && is_text_line(rows[end - 1])) --end;
  if (first == 0 && end == n) return {0, n};
  if (end - first < std::max<size_t>(min_rows, 2)) return {0, n};
  // The usual gap is that of the rows between the text lines at either edge.
  const float usual = usual_row_gap(rows, first, end - 1);
  // The text lines at an edge are weighed as one run against the table, not each against its
  // outer neighbour: they leave it from the gap nearest to it that is wider than its rows stand
  // apart, however close they stand to one another beyond it (a caption and its source line, a
  // paragraph under them). Those short of that gap stay rows, up to the first that runs across
  // every column when such lines hide a column of the rows from the region's detection: no cell
  // runs so, and kept as a row it would merge the table's columns, so it leaves the table however
  // close it stands, and the lines beyond it with it. A line of that kind that hides nothing
  // stays a row, as a line crossing some of the columns does.
  const auto set_apart = [&](size_t a) {
    return std::fabs(rows[a].y - rows[a + 1].y) > kCaptionGapFactor * usual;
  };
  size_t start = first;
  while (start > 0 && !set_apart(start - 1) && !across_every_column(rows[start - 1])) --start;
  size_t stop = end;
  while (stop < n && !set_apart(stop - 1) && !across_every_column(rows[stop])) ++stop;
  return {start, stop};
}

namespace {

// The column whose band holds x: the last whose position less the slack lies at or left of it,
// or the first when none does, as cell_texts places a span.
size_t band_of(float x, std::span<const float> columns) {
  const auto after = std::partition_point(columns.begin(), columns.end(),
                                          [&](float c) { return c - kAlignSlack <= x; });
  return after == columns.begin() ? 0 : static_cast<size_t>(after - columns.begin()) - 1;
}

std::vector<TextSpan> spans_in_band(const TableRowData& row, std::span<const float> columns,
                                    size_t column) {
  std::vector<TextSpan> in_band;
  for (const auto& span : row.spans) {
    if (band_of(span.x, columns) == column) in_band.push_back(span);
  }
  return in_band;
}

bool has_letter(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (is_alphabetic(morvel_shared::utf8::decode(text, i))) return true;
  }
  return false;
}

}  // namespace

std::optional<size_t> side_caption_column(std::span<const TableRowData> rows,
                                          std::span<const float> columns,
                                          const TableRowData* before, const TableRowData* after) {
  if (rows.size() < 2 || columns.size() < 3) return std::nullopt;
  const bool placed =
      std::is_sorted(columns.begin(), columns.end()) &&
      std::none_of(columns.begin(), columns.end(), [](float c) { return std::isnan(c); });
  if (!placed) return std::nullopt;
  enum class Line { None, Alone, Apart, Level, Other };
  // What the row holds in the column: nothing, one lettered piece alone in the row, one standing
  // off the baseline most of the row's other spans sit on, one level with it, or something else.
  const auto line_of = [&](const TableRowData& row, size_t column) {
    const std::vector<TextSpan> in_band = spans_in_band(row, columns, column);
    if (in_band.empty()) return Line::None;
    std::string text;
    for (const auto& span : in_band) text += span.text;
    if (separated_runs(RowSpans(in_band)) != 1 || !has_letter(text)) return Line::Other;
    std::vector<float> others;
    for (const auto& span : row.spans) {
      if (band_of(span.x, columns) != column) others.push_back(span.y);
    }
    if (others.empty()) return Line::Alone;
    const TextSpan& first = in_band.front();
    const float baseline = upper_median(std::move(others));
    return std::fabs(first.y - baseline) > kOffBaseline * std::fabs(first.font_size) ? Line::Apart
                                                                                     : Line::Level;
  };
  for (const size_t column : {columns.size() - 1, size_t{0}}) {
    bool apart = false;
    bool level = false;
    // One row level with the others' baseline rules the column out: most regions show it at once.
    for (const auto& row : rows) {
      const Line line = line_of(row, column);
      apart = apart || line == Line::Apart || line == Line::Alone;
      level = level || line == Line::Level || line == Line::Other;
      if (level) break;
    }
    if (!apart || level) continue;
    const auto filled = [&](const TableRowData* row) {
      if (!row) return false;
      const Line line = line_of(*row, column);
      return line == Line::Apart || line == Line::Alone;
    };
    const bool hangs_below = !filled(&rows.front()) && filled(after);
    const bool hangs_above = !filled(&rows.back()) && filled(before);
    if (!hangs_below && !hangs_above) continue;
    // A caption is set in one size; a column of the page beside the table, a letter heading over
    // its entries, is not.
    std::vector<float> sizes;
    const auto add_sizes = [&](const TableRowData* row) {
      if (!row) return;
      for (const auto& span : spans_in_band(*row, columns, column)) sizes.push_back(span.font_size);
    };
    for (const auto& row : rows) add_sizes(&row);
    add_sizes(hangs_below ? after : before);
    const auto [smallest, largest] = std::minmax_element(sizes.begin(), sizes.end());
    if (smallest == sizes.end() || !(*largest - *smallest <= kOneSize * *largest)) continue;
    // Set beside the table, the caption is a narrow column by a wide one: a column of the page
    // (an index's other column) runs about as wide as the one beside it.
    float caption_left = std::nanf("");
    float caption_right = std::nanf("");
    float table_left = std::nanf("");
    float table_right = std::nanf("");
    for (const auto& row : rows) {
      for (const auto& span : row.spans) {
        const bool in_caption = band_of(span.x, columns) == column;
        float& left = in_caption ? caption_left : table_left;
        float& right = in_caption ? caption_right : table_right;
        left = floats::min_skip_nan(left, span.x);
        right = floats::max_skip_nan(right, span.x + span.width);
      }
    }
    if (caption_right - caption_left <= kCaptionShare * (table_right - table_left)) return column;
  }
  return std::nullopt;
}

std::optional<std::vector<TableRowData>> without_column(std::span<const TableRowData> rows,
                                                        std::span<const float> columns,
                                                        size_t column) {
  std::vector<TableRowData> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.span_indices.size() != row.spans.size()) return std::nullopt;
    TableRowData kept;
    kept.y = row.y;
    std::vector<TextSpan> spans;
    for (size_t k = 0; k < row.spans.size(); ++k) {
      const TextSpan& span = row.spans[k];
      if (band_of(span.x, columns) == column) continue;
      spans.push_back(span);
      kept.span_indices.push_back(row.span_indices[k]);
    }
    if (spans.empty()) continue;
    kept.spans = RowSpans(std::move(spans));
    out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace tavlo::parser::table_detector
