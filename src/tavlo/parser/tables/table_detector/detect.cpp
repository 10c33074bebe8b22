// The text-alignment detector's main road: rows, page-wide columns, candidate regions, and the
// checks each region goes through before it becomes a table.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/side_notes.h"
#include "tavlo/parser/tables/table_detector/column_context.h"
#include "tavlo/parser/tables/table_detector/detector.h"
#include "tavlo/parser/tables/table_detector/measures.h"
#include "tavlo/parser/tables/table_detector/region_checks.h"
#include "tavlo/parser/tables/table_detector/regions.h"
#include "tavlo/parser/tables/table_detector/wrapped_rows.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;

constexpr const char* kDetectLogTarget = "tavlo::parser::table_detector";

// Whether a region's rows are the labels of a figure rather than a table: a row whose every span
// runs across the lines (turned) may only head a table, as its turned column heads do; rows of
// such labels below a row of the lines, or as many of them as there are rows of the lines, are a
// chart's ticks and titles, which line up as cells by chance.
bool rows_are_labels(std::span<const TableRowData> rows) {
  size_t labels = 0;
  size_t lines = 0;
  for (const auto& row : rows) {
    const bool turned =
        !row.spans.empty() &&
        std::all_of(row.spans.begin(), row.spans.end(), [](const TextSpan& s) { return s.turned; });
    if (!turned) {
      ++lines;
    } else if (lines > 0) {
      return true;
    } else {
      ++labels;
    }
  }
  return labels > 0 && labels >= lines;
}

// A change mark set before a row of a table (NEW, or a version v3 set turned): a short word in a
// smaller size than the row's first cell, or turned, standing at least kMarkGap of the cell's size
// before it, where the cell starts as a cell of the row above or below does. It marks the row and
// is no part of a cell: the table leaves it to the text.
constexpr size_t kMaxMarkLength = 4;
constexpr float kMarkSize = 0.85f;
constexpr float kMarkGap = 0.5f;

bool opens_with_change_mark(const TableRowData& row, const TableRowData* above,
                            const TableRowData* below) {
  if (row.spans.size() < 2 || row.span_indices.size() != row.spans.size()) return false;
  const TextSpan& mark = row.spans[0];
  const TextSpan& cell = row.spans[1];
  // The cheap questions first: most rows open with a cell of the row's size.
  const float size = std::fabs(cell.font_size);
  if (!(mark.label || mark.turned || std::fabs(mark.font_size) <= kMarkSize * size)) return false;
  if (!(cell.x - (mark.x + mark.width) >= kMarkGap * size)) return false;
  const std::string_view word = morvel_shared::utf8::trim(mark.text);
  if (word.empty() || word.size() > kMaxMarkLength || word.find(' ') != std::string_view::npos ||
      std::none_of(word.begin(), word.end(),
                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); })) {
    return false;
  }
  const auto aligned = [&](const TableRowData* other) {
    return other != nullptr && !other->spans.empty() &&
           std::fabs(other->spans[0].x - cell.x) <= kMarkGap * size;
  };
  return aligned(above) || aligned(below);
}

// The rows without the change marks before them.
void take_out_change_marks(std::span<const TextSpan> spans, std::vector<TableRowData>& rows) {
  std::vector<bool> marked(rows.size(), false);
  for (size_t r = 0; r < rows.size(); ++r) {
    marked[r] = opens_with_change_mark(rows[r], r > 0 ? &rows[r - 1] : nullptr,
                                       r + 1 < rows.size() ? &rows[r + 1] : nullptr);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!marked[r]) continue;
    rows[r].span_indices.erase(rows[r].span_indices.begin());
    rows[r].spans = RowSpans::in(spans, rows[r].span_indices);
  }
}

// One call of the detector over one list of spans; a region split at a reading boundary runs a
// nested call on each side, one level deeper.
class Pass {
 public:
  Pass(const TableDetector& detector, std::span<const TextSpan> spans, size_t depth)
      : detector_(detector), spans_(spans), depth_(depth) {}

  // The tables; the consumed spans are left in consumed().
  std::vector<DetectedTable> run();
  const std::unordered_set<size_t>& consumed() const { return consumed_; }

 private:
  void judge(const Region& region);
  // Detects each side of the boundary on its own; false when the split would not make either
  // side smaller than the region (so the region is judged whole).
  bool split(const Region& region, std::span<const TableRowData> rows, float boundary);
  void accept(std::vector<TableRowData> rows, std::vector<float> columns, const Region& region,
              float top, float bottom, float left, float right);
  // The page's reading segmentation, found the first time a region asks for it: most regions
  // are settled before they do, and on a page of many spans the segmentation is the dearest step
  // of the pass.
  const ColumnContext& context();
  // Whether one of the two columns is a column of side notes beside the page's body, which the
  // layout reads each before its paragraph: every row of the region [first, last] with a span in
  // the first column opens with a piece of such a note, or every row with a span in the second
  // ends with one.
  bool notes_beside_body(size_t first, size_t last, std::span<const float> columns);

  const TableDetector& detector_;
  std::span<const TextSpan> spans_;
  size_t depth_;
  std::vector<TableRowData> rows_;
  std::optional<ColumnContext> context_;
  // The pieces of side notes in each row, found the first time a region asks: only a region about
  // to become a table does.
  std::optional<std::vector<layout::NoteSpans>> notes_;
  std::vector<DetectedTable> tables_;
  std::unordered_set<size_t> consumed_;
};

std::vector<DetectedTable> Pass::run() {
  const size_t n = spans_.size();
  TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: starting with {} spans", n);
  const size_t needed = detector_.min_rows * detector_.min_columns;
  if (n < needed) {
    TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: not enough spans ({} < {})", n, needed);
    return {};
  }
  rows_ = group_into_rows(spans_, detector_.row_tolerance);
  take_out_change_marks(spans_, rows_);
  TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: grouped into {} rows", rows_.size());
  if (rows_.size() < detector_.min_rows) {
    TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: not enough rows ({} < {})", rows_.size(),
                    detector_.min_rows);
    return {};
  }
  const auto columns = detector_.detect_columns(rows_);
  TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: detected {} columns at positions: {}",
                  columns.size(), decimal_list(columns));
  const auto regions = find_regions(detector_, rows_, columns);
  if (regions.empty()) {
    TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: no table regions found");
    return {};
  }
  for (const auto& region : regions) judge(region);
  return std::move(tables_);
}

const ColumnContext& Pass::context() {
  if (!context_) context_ = ColumnContext::of(spans_);
  return *context_;
}

bool Pass::notes_beside_body(size_t first, size_t last, std::span<const float> columns) {
  if (columns.size() != 2) return false;
  if (!notes_) {
    std::vector<layout::TextLine> lines;
    lines.reserve(rows_.size());
    for (const auto& row : rows_) {
      lines.push_back(
          layout::TextLine::from_spans(std::vector<TextSpan>(row.spans.begin(), row.spans.end())));
    }
    notes_ = layout::side_note_spans(lines);
  }
  if (notes_->empty()) return false;
  // Notes left of the body open their rows; notes right of it end them.
  bool left = true;
  bool right = true;
  size_t left_rows = 0;
  size_t right_rows = 0;
  for (size_t r = first; r <= last && r < rows_.size(); ++r) {
    const RowSpans& spans = rows_[r].spans;
    if (spans.size() == 0) continue;
    const layout::NoteSpans& note = (*notes_)[r];
    const bool noted = note.from < note.to;
    if (spans[0].x < columns[1]) {
      left = left && noted && note.from == 0;
      ++left_rows;
    }
    if (spans[spans.size() - 1].x >= columns[1]) {
      right = right && noted && note.to == spans.size();
      ++right_rows;
    }
  }
  return (left && left_rows >= detector_.min_rows) || (right && right_rows >= detector_.min_rows);
}

void Pass::judge(const Region& whole) {
  Region region = whole;
  const size_t first = region.first;
  const size_t last = region.last;
  // The region's rows are read where they lie; only a region whose wrapped rows are merged, or
  // one that becomes a table, gets rows of its own.
  std::span<const TableRowData> rows = std::span(rows_).subspan(first, last - first + 1);
  if (rows_read_as_running_text(rows)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region [{}..{}] \u2014 its rows are lines of running "
                    "text",
                    first, last);
    return;
  }
  auto columns = detector_.detect_columns(rows);
  const RowRange kept = without_caption_ends(detector_, rows, columns);
  if (kept.start > 0 || kept.end < rows.size()) {
    // The entries of a table of contents that run from the title to the page number in one piece
    // (sections under a chapter, with their leaders) leave it as edge lines; the rest is still
    // part of the contents and no table.
    if (TableDetector::is_table_of_contents(cell_texts(rows, columns))) {
      TAVLO_LOG_DEBUG(kDetectLogTarget,
                      "TableDetector: skipping region [{}..{}] \u2014 table of contents with its "
                      "edge lines",
                      first, last);
      return;
    }
    region = Region{first + kept.start, first + kept.end - 1, region.local};
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: region [{}..{}] leaves its caption or note lines as text: "
                    "[{}..{}]",
                    first, last, region.first, region.last);
    rows = rows.subspan(kept.start, kept.end - kept.start);
    columns = detector_.detect_columns(rows);
  }
  // A caption set beside the table leaves it as text, and the columns are those of the cells.
  std::vector<TableRowData> uncaptioned;
  {
    const TableRowData* before = region.first > 0 ? &rows_[region.first - 1] : nullptr;
    const TableRowData* after = region.last + 1 < rows_.size() ? &rows_[region.last + 1] : nullptr;
    if (const auto side = side_caption_column(rows, columns, before, after)) {
      auto cells = without_column(rows, columns, *side);
      if (cells && cells->size() >= std::max<size_t>(detector_.min_rows, 1)) {
        TAVLO_LOG_DEBUG(kDetectLogTarget,
                        "TableDetector: region [{}..{}] leaves the caption set beside it at "
                        "x={:.0f} as text",
                        region.first, region.last, columns[*side]);
        uncaptioned = std::move(*cells);
        rows = uncaptioned;
        columns = detector_.detect_columns(rows);
      }
    }
  }
  const auto starts = wrapped_row_starts(rows, columns);
  if (!starts) {
    if (const auto boundary = context().boundary_straddled_by(rows, spans_)) {
      if (split(region, rows, *boundary)) return;
    }
  }

  // Spans whose x or right edge is not a number are left out of the bounds.
  float left = std::nanf("");
  float right = std::nanf("");
  for (const auto& row : rows) {
    for (const auto& span : row.spans) {
      left = floats::min_skip_nan(left, span.x);
      right = floats::max_skip_nan(right, span.x + span.width);
    }
  }
  if (std::isnan(left)) left = 0;
  if (std::isnan(right)) right = 0;
  const float top = rows.front().y;
  const float bottom = rows.back().y;
  std::vector<TableRowData> merged;
  if (starts) {
    merged = merge_wrapped_rows(std::vector<TableRowData>(rows.begin(), rows.end()), *starts);
    rows = merged;
  }

  if (columns.size() < detector_.min_columns) return;
  if (columns.size() > detector_.max_columns) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region \u2014 too many columns ({} > {})",
                    columns.size(), detector_.max_columns);
    return;
  }
  if (columns.size() >= 2 && !rows.empty()) {
    const auto markers = count_list_markers(rows);
    const float row_count = static_cast<float>(rows.size());
    const float bullet_ratio = static_cast<float>(markers.bullets) / row_count;
    const float total_ratio = static_cast<float>(markers.bullets + markers.numbers) / row_count;
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: list markers: bullets={}, numbers={}, total rows={}, "
                    "bullet_ratio={:.2f}, total_ratio={:.2f}",
                    markers.bullets, markers.numbers, rows.size(), bullet_ratio, total_ratio);
    if (bullet_ratio >= 0.5f || (columns.size() == 2 && total_ratio >= 0.5f)) {
      TAVLO_LOG_DEBUG(kDetectLogTarget,
                      "TableDetector: skipping region \u2014 detected as list pattern");
      return;
    }
  }
  if (!starts && TableDetector::is_multicolumn_layout(rows, columns)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region \u2014 looks like 2-column page layout");
    return;
  }
  const auto cells = cell_texts(rows, columns);
  const auto two_cells = std::count_if(cells.begin(), cells.end(), [](const auto& row) {
    return std::count_if(row.begin(), row.end(), [](const auto& c) { return !c.empty(); }) >= 2;
  });
  if (static_cast<size_t>(two_cells) < detector_.min_rows) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region \u2014 no row holds two cells");
    return;
  }
  if (region.local && !TableDetector::reads_as_grid(cells)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: skipping local region \u2014 not grid-like");
    return;
  }
  if (TableDetector::columns_read_as_prose(cells)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region \u2014 columns flow as prose");
    return;
  }
  if (TableDetector::is_table_of_contents(cells)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: skipping region \u2014 table of contents");
    return;
  }
  if (TableDetector::is_sparse_misdetection(rows, columns)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region \u2014 sparse column occupancy");
    return;
  }
  if (rows_are_axis_ticks(rows, cells)) {
    TAVLO_LOG_DEBUG(
        kDetectLogTarget,
        "TableDetector: skipping region \u2014 its cells are the ticks of a chart's axes");
    return;
  }
  if (rows_are_labels(rows)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region \u2014 its rows are labels set across the "
                    "lines, as a chart's ticks are");
    return;
  }
  if (notes_beside_body(region.first, region.last, columns)) {
    TAVLO_LOG_DEBUG(kDetectLogTarget,
                    "TableDetector: skipping region \u2014 its first column is side notes beside "
                    "the lines of the page's paragraphs");
    return;
  }
  if (!starts) merged.assign(rows.begin(), rows.end());
  accept(std::move(merged), std::move(columns), region, top, bottom, left, right);
}

void Pass::accept(std::vector<TableRowData> rows, std::vector<float> columns, const Region& region,
                  float top, float bottom, float left, float right) {
  const float confidence = TableDetector::table_confidence(rows, columns.size());
  TAVLO_LOG_DEBUG(kDetectLogTarget, "TableDetector: region [{}..{}] confidence={:.2f}",
                  region.first, region.last, confidence);
  for (auto& row : rows) {
    consumed_.insert(row.span_indices.begin(), row.span_indices.end());
    // A table outlives the spans the detector read.
    row.spans.hold_all();
  }
  tables_.push_back(
      DetectedTable{std::move(columns), std::move(rows), top, bottom, left, right, confidence});
}

bool Pass::split(const Region& region, std::span<const TableRowData> rows, float boundary) {
  std::vector<size_t> indices;
  for (const auto& row : rows) {
    indices.insert(indices.end(), row.span_indices.begin(), row.span_indices.end());
  }
  const auto on_right = [&](size_t i) {
    const TextSpan& span = spans_[i];
    return boundary <= span.x + 0.5f * span.width;
  };
  std::vector<size_t> sides[2];
  for (const size_t i : indices) sides[on_right(i) ? 1 : 0].push_back(i);
  // A side holding the whole region (or the whole input) would meet the same boundary again, and
  // every level of nesting repeats the page's segmentation: past the cap the region is judged
  // whole, as a region with no boundary is.
  for (const auto& side : sides) {
    if (side.size() == indices.size() || side.size() == spans_.size()) return false;
  }
  if (depth_ >= limits::kMaxTableSplitDepth) return false;

  TAVLO_LOG_DEBUG(kDetectLogTarget,
                  "TableDetector: region [{}..{}] reaches across a reading boundary at x={:.0f} "
                  "\u2014 detecting each side on its own",
                  region.first, region.last, boundary);
  for (const auto& side : sides) {
    std::vector<TextSpan> copies;
    copies.reserve(side.size());
    for (const size_t i : side) copies.push_back(spans_[i]);
    Pass nested(detector_, copies, depth_ + 1);
    for (auto& table : nested.run()) {
      for (auto& row : table.rows) {
        for (auto& k : row.span_indices) {
          k = side.at(k);
          consumed_.insert(k);
        }
      }
      tables_.push_back(std::move(table));
    }
  }
  return true;
}

}  // namespace

Detection TableDetector::detect(std::vector<TextSpan> spans) const {
  Pass pass(*this, spans, 0);
  Detection detection;
  detection.tables = pass.run();
  const auto& consumed = pass.consumed();
  if (consumed.empty()) {
    detection.leftover = std::move(spans);
    return detection;
  }
  remove_consumed(spans, consumed);
  detection.leftover = std::move(spans);
  return detection;
}

void remove_consumed(std::vector<TextSpan>& spans, const std::unordered_set<size_t>& consumed) {
  if (consumed.empty()) return;
  size_t kept = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (consumed.contains(i)) continue;
    if (kept != i) spans[kept] = std::move(spans[i]);
    ++kept;
  }
  spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(kept), spans.end());
}

}  // namespace tavlo::parser::table_detector
