// Column detection of the text-alignment detector.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/tables/table_detector/detector.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;

constexpr const char* kLogTarget = "tavlo::parser::table_detector";

// Left edges are counted in buckets of 5 points: a bucket b stands for the position b * 5.
constexpr float kBucketWidth = 5.0f;

int32_t bucket_of(float x) { return floats::round_to<int32_t>(x / kBucketWidth); }

// A column whose figures end together but start at different places; `boundary` is the middle of
// the whitespace channel to its left.
struct RightAlignedColumn {
  float boundary;
  float min_left;
  float max_right;
};

// How many rows an edge must recur in: max(2, count * share), the product truncated.
size_t occurrences_needed(size_t count, float share) {
  return std::max<size_t>(2, floats::saturating_to<size_t>(static_cast<float>(count) * share));
}

// Of a sorted list of candidates, the leftmost of every cluster closer than the gap.
std::vector<float> merge_candidates(const std::vector<float>& sorted, float gap) {
  std::vector<float> merged;
  for (const float value : sorted) {
    if (merged.empty() || value - merged.back() >= gap) merged.push_back(value);
  }
  return merged;
}

std::string bucket_counts_text(const std::map<int32_t, size_t>& counts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [bucket, count] : counts) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", bucket, count);
  }
  out += "}";
  return out;
}

// Which of the sorted edges a measured span straddles (starts more than 3 points left of the edge
// and ends more than 3 points right of it): one contiguous stretch, since both bounds of the test
// grow with the edge. Returns [first, last) into `sorted`.
std::pair<size_t, size_t> straddled_range(const std::vector<float>& sorted, const TextSpan& span) {
  if (!(span.width > 0)) return {0, 0};
  const float right = span.x + span.width;
  const auto first = std::partition_point(sorted.begin(), sorted.end(),
                                          [&](float e) { return !(span.x < e - 3.0f); });
  const auto last =
      std::partition_point(first, sorted.end(), [&](float e) { return right > e + 3.0f; });
  return {static_cast<size_t>(first - sorted.begin()), static_cast<size_t>(last - sorted.begin())};
}

bool has_cjk_span(const TextSpan& span) { return has_cjk_for_columns(span.text); }

// A piece of a row: spans following one another with no more than half a font size between them,
// as separated_runs counts them, each span reaching over its text without the white space at
// either end (a producer pads a cell's text with blanks up to the next column), its share of the
// width taken by the characters.
struct Piece {
  float left;
  float right;
};

Piece ink_of(const TextSpan& span) {
  const std::string_view text = span.text;
  const std::string_view inner = morvel_shared::utf8::trim(text);
  if (inner.empty()) return {span.x, span.x};
  const size_t all = char_count(text);
  // White space is cut off at whole characters, so the counts of the text's three parts add up
  // to the whole; the blank ends are short, and most texts have none.
  const auto lead = static_cast<size_t>(inner.data() - text.data());
  const size_t before = lead == 0 ? 0 : char_count(text.substr(0, lead));
  const std::string_view trail = text.substr(lead + inner.size());
  const size_t through = all - (trail.empty() ? 0 : char_count(trail));
  const float per_char = span.width / static_cast<float>(all);
  return {span.x + per_char * static_cast<float>(before),
          span.x + per_char * static_cast<float>(through)};
}

std::vector<Piece> pieces_of(const RowSpans& spans) {
  std::vector<std::pair<Piece, float>> inks;
  for (const auto& span : spans) {
    const Piece ink = ink_of(span);
    if (!std::isnan(ink.left) && !std::isnan(ink.right) && ink.right > ink.left) {
      inks.emplace_back(ink, span.font_size);
    }
  }
  std::stable_sort(inks.begin(), inks.end(),
                   [](const auto& a, const auto& b) { return a.first.left < b.first.left; });
  std::vector<Piece> pieces;
  for (const auto& [ink, size] : inks) {
    if (!pieces.empty() && !(ink.left - pieces.back().right > 0.5f * size)) {
      pieces.back().right = std::max(pieces.back().right, ink.right);
    } else {
      pieces.push_back(ink);
    }
  }
  return pieces;
}

// Drops every edge whose column is the one before it with its lines set at another indent: a
// cell of a value and its note ("1.55, ns" over "df = 1"), or of two lines centred, starts its
// lines at two edges, which take turns row by row, each line alone in its row, and the line at
// the first edge runs on past where the other starts but stops short of where it ends. Two
// columns of a table share rows and keep apart; lines spilling over an empty cell, or a column
// of figures set flush right, do not take turns. A piece starts in the column of the last edge at
// or left of its start, less the slack every column allows. Each pair is judged on the columns
// as given, so a piece is placed once.
std::vector<float> merge_ragged_columns(std::span<const TableRowData> rows,
                                        std::vector<float> edges) {
  constexpr float kSlack = 5.0f;
  const size_t n = edges.size();
  if (n < 2 || !std::is_sorted(edges.begin(), edges.end())) return edges;
  if (std::any_of(edges.begin(), edges.end(), [](float e) { return std::isnan(e); })) return edges;
  std::vector<float> right(n, -std::numeric_limits<float>::infinity());
  std::vector<float> left(n, std::numeric_limits<float>::infinity());
  std::vector<size_t> lines(n, 0);
  // For the pair of columns c and c + 1: whether their lines take turns so far, and which of the
  // two held the last line (0 for none yet, 1 for c, 2 for c + 1).
  std::vector<bool> turns(n, true);
  std::vector<uint8_t> last(n, 0);
  std::vector<bool> started(n, false);
  std::vector<size_t> in_row;
  for (const auto& row : rows) {
    in_row.clear();
    for (const Piece& piece : pieces_of(row.spans)) {
      const auto after = std::partition_point(edges.begin(), edges.end(),
                                              [&](float e) { return e - kSlack <= piece.left; });
      if (after == edges.begin()) continue;
      const auto c = static_cast<size_t>(after - edges.begin()) - 1;
      right[c] = std::max(right[c], piece.right);
      left[c] = std::min(left[c], piece.left);
      if (!started[c]) {
        started[c] = true;
        in_row.push_back(c);
      }
    }
    for (const size_t c : in_row) {
      ++lines[c];
      if (c + 1 < n) {
        if (started[c + 1] || last[c] == 1) turns[c] = false;
        last[c] = 1;
      }
      if (c > 0 && !started[c - 1]) {
        if (last[c - 1] == 2) turns[c - 1] = false;
        last[c - 1] = 2;
      }
    }
    for (const size_t c : in_row) started[c] = false;
  }
  std::vector<float> kept = {edges.front()};
  for (size_t c = 0; c + 1 < n; ++c) {
    const bool overlap = right[c] > left[c + 1] && right[c] + kSlack < right[c + 1];
    if (turns[c] && lines[c] >= 2 && lines[c + 1] >= 2 && overlap) {
      TAVLO_LOG_DEBUG(kLogTarget,
                      "TableDetector: column at {:.1f} is the one at {:.1f} with its lines set "
                      "at another indent: they take turns row by row and overlap",
                      edges[c + 1], edges[c]);
    } else {
      kept.push_back(edges[c + 1]);
    }
  }
  return kept;
}

}  // namespace

std::vector<float> TableDetector::detect_columns(std::span<const TableRowData> rows) const {
  if (rows.empty()) return {};
  std::vector<const TableRowData*> multi;
  for (const auto& row : rows) {
    if (row.spans.size() >= 2) multi.push_back(&row);
  }
  TAVLO_LOG_DEBUG(kLogTarget, "TableDetector: {} rows have 2+ spans", multi.size());
  if (multi.size() < min_rows) return detect_columns_simple(rows);

  std::map<int32_t, size_t> counts;
  for (const auto* row : multi) {
    std::set<int32_t> buckets;
    for (const auto& span : row->spans) buckets.insert(bucket_of(span.x));
    for (const int32_t b : buckets) ++counts[b];
  }
  const size_t min_occurrences = occurrences_needed(multi.size(), min_alignment);
  TAVLO_LOG_DEBUG(kLogTarget, "TableDetector: min_occurrences = {}, edge_counts = {}",
                  min_occurrences, bucket_counts_text(counts));

  std::vector<float> left_candidates;
  for (const auto& [bucket, count] : counts) {
    if (count >= min_occurrences)
      left_candidates.push_back(static_cast<float>(bucket) * kBucketWidth);
  }
  const float gap = effective_min_column_gap(rows, min_column_gap);

  std::map<int32_t, std::vector<std::pair<size_t, const TextSpan*>>> right_groups;
  for (size_t r = 0; r < multi.size(); ++r) {
    for (const auto& span : multi[r]->spans) {
      if (span.width > 0) {
        right_groups[floats::round_to<int32_t>(span.x + span.width)].emplace_back(r, &span);
      }
    }
  }
  std::vector<RightAlignedColumn> right_aligned;
  for (const auto& [key, group] : right_groups) {
    std::set<size_t> group_rows;
    float min_left = std::nanf("");
    float max_left = std::nanf("");
    float max_right = std::nanf("");
    for (const auto& [r, span] : group) {
      group_rows.insert(r);
      min_left = floats::min_skip_nan(min_left, span->x);
      max_left = floats::max_skip_nan(max_left, span->x);
      max_right = floats::max_skip_nan(max_right, span->x + span->width);
    }
    if (group_rows.size() < min_occurrences || !(max_left - min_left >= 2.5f)) continue;
    std::optional<float> neighbour;
    for (const size_t r : group_rows) {
      for (const auto& span : multi[r]->spans) {
        const float right = span.x + span.width;
        if (span.width > 0 && span.x < min_left && right <= min_left + 0.5f &&
            (!neighbour || right > *neighbour)) {
          neighbour = right;
        }
      }
    }
    if (!neighbour) continue;
    const float boundary = (*neighbour + min_left) * 0.5f;
    // Infinite edges on both sides give no position to cut at.
    if (min_left - *neighbour >= gap && !std::isnan(boundary)) {
      right_aligned.push_back({boundary, min_left, max_right});
    }
  }

  std::vector<float> edges;
  for (const float e : left_candidates) {
    const bool inside_right_aligned = std::any_of(
        right_aligned.begin(), right_aligned.end(),
        [&](const RightAlignedColumn& c) { return c.boundary + 2.5f < e && e <= c.max_right; });
    if (!inside_right_aligned) edges.push_back(e);
  }
  for (const auto& column : right_aligned) edges.push_back(column.boundary);
  std::stable_sort(edges.begin(), edges.end(), floats::total_less<float>);
  std::vector<float> merged = merge_candidates(edges, gap);
  TAVLO_LOG_DEBUG(kLogTarget, "TableDetector: merged column edges = {}", decimal_list(merged));
  return merge_ragged_columns(rows, keep_whitespace_channels(rows, std::move(merged)));
}

std::vector<float> TableDetector::detect_columns_simple(std::span<const TableRowData> rows) const {
  std::map<int32_t, size_t> counts;
  for (const auto& row : rows) {
    for (const auto& span : row.spans) ++counts[bucket_of(span.x)];
  }
  const size_t threshold = occurrences_needed(rows.size(), min_alignment);
  std::vector<float> candidates;
  for (const auto& [bucket, count] : counts) {
    if (count >= threshold) candidates.push_back(static_cast<float>(bucket) * kBucketWidth);
  }
  const float gap = effective_min_column_gap(rows, min_column_gap);
  return keep_whitespace_channels(rows, merge_candidates(candidates, gap));
}

float TableDetector::effective_min_column_gap(std::span<const TableRowData> rows, float base_gap) {
  const bool cjk = std::any_of(rows.begin(), rows.end(), [](const TableRowData& row) {
    return std::any_of(row.spans.begin(), row.spans.end(), has_cjk_span);
  });
  if (!cjk) return base_gap;
  std::vector<float> sizes;
  for (const auto& row : rows) {
    for (const auto& span : row.spans) sizes.push_back(span.font_size);
  }
  // A NaN median (sizes sort in the IEEE total order) leaves the base gap.
  return floats::max_skip_nan(base_gap, 1.5f * upper_median(std::move(sizes)));
}

std::vector<float> TableDetector::keep_whitespace_channels(std::span<const TableRowData> rows,
                                                           std::vector<float> edges) {
  if (rows.empty() || edges.empty()) return edges;
  // The edges in ascending order, NaN left out: a NaN edge is never straddled.
  std::vector<size_t> order;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!std::isnan(edges[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return floats::total_less(edges[a], edges[b]); });
  std::vector<float> sorted;
  sorted.reserve(order.size());
  for (const size_t i : order) sorted.push_back(edges[i]);

  const auto row_straddles_any = [&](const TableRowData& row) {
    return std::any_of(row.spans.begin(), row.spans.end(), [&](const TextSpan& span) {
      const auto [first, last] = straddled_range(sorted, span);
      return first < last;
    });
  };
  // Only whether fewer than 5 leading rows are straddled matters.
  size_t leading = 0;
  while (leading < rows.size() && leading < 5 && !rows[leading].spans.empty() &&
         row_straddles_any(rows[leading])) {
    ++leading;
  }
  const size_t skipped = (leading < 5 && 2 * leading < rows.size()) ? leading : 0;
  const std::span<const TableRowData> body = rows.subspan(skipped);
  const size_t tolerance = std::max<size_t>(1, body.size() / 10);

  // Rows straddling each sorted edge: every row adds 1 over the union of its spans' ranges.
  std::vector<int64_t> delta(sorted.size() + 1, 0);
  std::vector<std::pair<size_t, size_t>> ranges;
  for (const auto& row : body) {
    ranges.clear();
    for (const auto& span : row.spans) {
      const auto range = straddled_range(sorted, span);
      if (range.first < range.second) ranges.push_back(range);
    }
    std::sort(ranges.begin(), ranges.end());
    size_t covered_to = 0;
    for (const auto& [first, last] : ranges) {
      const size_t from = std::max(first, covered_to);
      if (from < last) {
        ++delta[from];
        --delta[last];
        covered_to = last;
      }
    }
  }
  std::vector<size_t> straddled_rows(edges.size(), 0);
  int64_t running = 0;
  for (size_t k = 0; k < sorted.size(); ++k) {
    running += delta[k];
    straddled_rows[order[k]] = static_cast<size_t>(running);
  }
  std::vector<float> kept;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (straddled_rows[i] <= tolerance) kept.push_back(edges[i]);
  }
  return kept;
}

}  // namespace tavlo::parser::table_detector
