// Random span sets through row grouping, column detection, the region tests, the rule-separated
// row tests and the whole text-alignment detector with the conversion of what it finds. Spans come
// on a grid (so rows, columns and script marks do form) or with raw float bits (huge, infinite and
// NaN coordinates, widths and sizes). Every input span must land in exactly one row, the columns
// must come out ascending, every span must come out of detection either in one table or as
// leftover, every converted row must have one cell per column, and no call may fault, hang or
// allocate beyond its caps.
//
// Input: byte 0 picks the grouping tolerance; then one record per span: a mode byte (bit 0 = raw
// floats, bits 1-7 = text) followed by 5 grid bytes (x, y, width, size, x fraction) or 16 bytes of
// little-endian floats (x, y, width, size).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/tables/ruled_rows.h"
#include "tavlo/parser/tables/table_detector/detector.h"
#include "tavlo/parser/tables/table_detector/rows.h"

namespace {

namespace td = tavlo::parser::table_detector;
namespace rr = tavlo::parser::ruled_rows;
using tavlo::parser::layout::TextSpan;

const char* const kTexts[] = {
    "Total",
    "12",
    "1",
    "*",
    "3.50",
    "+7",
    "iv",
    "Introduction",
    "the quick brown fox jumps over the lazy dog",
    "one two three four five six seven",
    "\u2022",
    "-",
    "inter-",
    "and more text",
    "\u5408\u8a08",
    "\ud55c\uad6d\uc5b4",
    "\uff10\uff11",
    "   ",
    "",
    "Item  ",
    "caf\u00e9",
    "A.",
    "Q1 2024",
    "Name",
};
constexpr size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

float read_float(const uint8_t* p) {
  uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::vector<TextSpan> read_spans(const uint8_t* data, size_t size) {
  std::vector<TextSpan> spans;
  size_t i = 0;
  while (i < size) {
    const uint8_t mode = data[i++];
    const char* text = kTexts[(mode >> 1) % kTextCount];
    if (mode & 1) {
      if (size - i < 16) break;
      TextSpan span(text, "Helvetica", read_float(data + i), read_float(data + i + 4),
                    read_float(data + i + 12));
      span.width = read_float(data + i + 8);
      span.width_known = span.width > 0;
      spans.push_back(std::move(span));
      i += 16;
    } else {
      if (size - i < 5) break;
      const float x = data[i] * 4.0f + data[i + 4] / 64.0f;
      const float y = 700.0f - data[i + 1] * 3.5f;
      const float size_pt = 4.0f + data[i + 3] / 16.0f;
      TextSpan span(text, "Helvetica", x, y, size_pt);
      span.width = data[i + 2];
      span.width_known = span.width > 0;
      spans.push_back(std::move(span));
      i += 5;
    }
  }
  return spans;
}

td::CellTexts cells_of(const std::vector<td::TableRowData>& rows, const std::vector<float>& cols) {
  td::CellTexts cells;
  const size_t n = std::max<size_t>(cols.size(), 1);
  for (const auto& row : rows) {
    cells.emplace_back(n);
    for (const auto& span : row.spans) {
      size_t c = 0;
      for (size_t k = cols.size(); k-- > 0;) {
        if (span.x >= cols[k] - 5.0f) {
          c = k;
          break;
        }
      }
      if (span.text.find_first_not_of(' ') == std::string::npos) continue;
      auto& cell = cells.back()[c];
      if (!cell.empty()) cell += ' ';
      cell += span.text;
    }
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const float tolerances[] = {0.4f, 0.5f, 1.0f, 0.0f, -1.0f, 1e30f, std::nanf("")};
  const float tolerance = tolerances[data[0] % (sizeof(tolerances) / sizeof(tolerances[0]))];
  const std::vector<TextSpan> spans = read_spans(data + 1, size - 1);

  const auto rows = td::group_into_rows(spans, tolerance);
  // Every span lands in exactly one row, through its own index or a folded mark's.
  std::vector<size_t> seen(spans.size(), 0);
  for (const auto& row : rows) {
    if (row.spans.size() > row.span_indices.size()) std::abort();
    for (const size_t i : row.span_indices) {
      if (i >= spans.size() || seen[i]++ != 0) std::abort();
    }
  }
  if (std::count(seen.begin(), seen.end(), size_t{1}) != static_cast<ptrdiff_t>(spans.size())) {
    std::abort();
  }

  const td::TableDetector detector;
  const auto columns = detector.detect_columns(rows);
  if (!std::is_sorted(columns.begin(), columns.end(), morvel_shared::floats::total_less<float>)) {
    std::abort();
  }
  if (!rows.empty() && columns.size() > 0) {
    (void)td::TableDetector::is_multicolumn_layout(rows, columns);
    (void)td::TableDetector::is_sparse_misdetection(rows, columns);
  }
  (void)detector.detect_columns_simple(rows);
  const auto cells = cells_of(rows, columns);
  (void)td::TableDetector::reads_as_grid(cells);
  (void)td::TableDetector::is_table_of_contents(cells);
  (void)td::TableDetector::columns_read_as_prose(cells);

  const auto kept = td::without_heading_ends(rows);
  if (kept.start > kept.end || kept.end > rows.size()) std::abort();
  if (!rows.empty() && kept.end == kept.start) std::abort();
  for (const auto& row : rows) {
    (void)td::is_running_text_row(row.spans);
    if (td::separated_runs(row.spans) > row.spans.size()) std::abort();
  }

  (void)rr::is_tabular(rows);
  for (const auto& gap : rr::column_gaps(rows)) (void)rr::is_worksheet(rows, gap.start, gap.end);
  (void)rr::worksheet_gaps(rows, 8.0f);

  const auto detection = detector.detect(spans);
  size_t taken = 0;
  for (const auto& table : detection.tables) {
    if (!(table.confidence >= 0.0f && table.confidence <= 1.0f)) std::abort();
    for (const auto& row : table.rows) {
      for (const size_t i : row.span_indices) {
        if (i >= spans.size()) std::abort();
        ++taken;
      }
    }
    const auto model = td::TableDetector::to_table_model(table);
    if (model.rows.size() != table.rows.size()) std::abort();
    for (const auto& row : model.rows) {
      if (row.cells.size() != table.columns.size()) std::abort();
    }
  }
  if (taken + detection.leftover.size() != spans.size()) std::abort();
  return 0;
}
