/*
 * Judges a candidate region by its rows and column positions. Some functions look at how rows open
 * and run on, while others read the cells as labels and figures or as the ticks of an axis, and
 * the confidence is lowered for wide or sparse regions. They share no state and pass everything
 * through arguments. The axis test pairs rows with cell texts by index, so it needs the result of
 * cell_texts for the same rows in the same order.
 */
#include "tavlo/parser/tables/table_detector/region_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/list_marker.h"
#include "tavlo/parser/layout/run_coalescing.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::table_detector {
namespace {

namespace utf8 = morvel_shared::utf8;

// Ticks of one axis stand where their values put them along it, within this share of the labels'
// size.
constexpr float kTickPlaceSlack = 0.5f;

// Text may start this far left of its column's position and still belong to it.
constexpr float kColumnSlack = 5.0f;

// Fewer rows of a label and figures than this are too few to vouch for a wide table.
constexpr size_t kMinLabelledFigureRows = 3;

constexpr std::array<std::string_view, 23> kBulletTexts = {
    "*",      "-",      "\u00b7", "\u2013", "\u2014", "\u2022", "\u203b", "\u25a0",
    "\u25a1", "\u25aa", "\u25b6", "\u25b7", "\u25b8", "\u25b9", "\u25ba", "\u25c6",
    "\u25c7", "\u25cb", "\u25cf", "\u25e6", "\u261e", "\u279c", "\u27a4",
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The first of the row's spans with the smallest x (NaN positions are never the smallest while
// a number is present).
const TextSpan* leftmost_span(const RowSpans& spans) {
  // Stays null only for an empty row; when every position is NaN the first span is returned.
  const TextSpan* best = nullptr;
  for (const auto& span : spans) {
    if (!best || less_nan_last(span.x, best->x)) best = &span;
  }
  return best;
}

// The first span with the smallest x among those starting right of `of`.
const TextSpan* next_span(const RowSpans& spans, const TextSpan& of) {
  const TextSpan* best = nullptr;
  for (const auto& span : spans) {
    // Spans at the same x as the given one are passed over, and a NaN position on either side
    // never matches.
    if (span.x > of.x && (!best || span.x < best->x)) best = &span;
  }
  return best;
}

}  // namespace

bool is_bullet_text(std::string_view text) {
  // The whole trimmed text has to be the marker, so a span holding "- item" is no bullet text.
  const std::string_view trimmed = utf8::trim(text);
  return std::find(kBulletTexts.begin(), kBulletTexts.end(), trimmed) != kBulletTexts.end();
}

bool is_list_number(std::string_view text) {
  std::string s;
  std::vector<char32_t> chars;
  for (size_t i = 0; i < text.size();) {
    const size_t begin = i;
    const char32_t c = utf8::decode(text, i);
    if (utf8::is_white_space(c)) continue;
    // The bytes serve the digit tests and the decoded characters the letter test, since a letter
    // outside ASCII takes more than one byte.
    s.append(text.substr(begin, i - begin));
    chars.push_back(c);
  }
  if (s.empty()) return false;
  // Digits and one closing "." or ")".
  if (s.size() >= 2 && (s.back() == '.' || s.back() == ')') &&
      std::all_of(s.begin(), s.end() - 1, is_ascii_digit)) {
    // "12." and "1 )" end here, however many digits they have; "(1)" fits none of the three forms.
    return true;
  }
  // A plain decimal number that fits 32 bits unsigned.
  std::string_view digits = s;
  // A lone "+" leaves nothing behind, which the next test turns away; without that test all_of
  // would accept the empty text.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
    uint64_t value = 0;
    bool fits = true;
    for (const char c : digits) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Leaving at the first value past the limit also keeps the 64-bit value from overflowing on
      // a long run of digits.
      if (value > UINT32_MAX) {
        fits = false;
        break;
      }
    }
    if (fits) return true;
  }
  // A letter and "." or ")".
  return chars.size() == 2 && is_alphabetic(chars[0]) && (chars[1] == '.' || chars[1] == ')');
}

// Each row adds to at most one counter, judged by its leftmost span. When that span is a bullet
// text, the nearest span to its right decides: if there is none, or a space belongs between the
// two, the row is bulleted; otherwise they are joined and tested as a signed number.
ListMarkerCounts count_list_markers(std::span<const TableRowData> rows) {
  ListMarkerCounts counts;
  for (const auto& row : rows) {
    const TextSpan* first = leftmost_span(row.spans);
    if (!first) continue;
    const std::string_view t = utf8::trim(first->text);
    if (is_bullet_text(t)) {
      const TextSpan* next = next_span(row.spans, *first);
      if (!next || layout::should_insert_space_between(*first, *next)) {
        ++counts.bullets;
        continue;
      }
      // Only the left end is trimmed, so a blank closing the first span stays in the joined text:
      // "- " and "5" give "- 5".
      std::string joined(utf8::trim_start(first->text));
      joined += next->text;
      if (!layout::opens_with_signed_number(joined)) {
        ++counts.bullets;
        continue;
      }
    }
    // A bullet text that turned out to be a sign also gets here, but none of the bullet texts
    // passes as a list number, so its row counts as neither.
    if (is_list_number(t)) ++counts.numbers;
  }
  return counts;
}

bool rows_read_as_running_text(std::span<const TableRowData> rows) {
  std::vector<float> sizes;
  for (const auto& row : rows) {
    for (const auto& span : row.spans) sizes.push_back(span.font_size);
  }
  if (sizes.empty()) return false;
  // The median is taken over spans, not rows, so a row cut into many spans weighs more in choosing
  // the body size.
  const float m = upper_median(std::move(sizes));
  size_t body = 0;
  size_t running = 0;
  for (const auto& row : rows) {
    const bool body_size = std::any_of(row.spans.begin(), row.spans.end(), [&](const auto& s) {
      // With a median of 10, sizes from 7.5 to 12.5 are body size, and one such span is enough for
      // its row to be counted.
      return std::fabs(s.font_size - m) <= 0.25f * m;
    });
    if (!body_size) continue;
    ++body;
    if (is_running_text_row(row.spans)) ++running;
  }
  // Two running rows of three pass (4 > 3); two of four do not (4 > 4).
  return running >= 2 && 2 * running > body;
}

namespace {

// Digits with their signs and marks, or a dash standing for none.
bool is_figure_text(std::string_view text) {
  bool digit = false;
  bool dash_only = true;
  bool any = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8::decode(text, i);
    if (utf8::is_white_space(c)) continue;
    any = true;
    const bool dash = c == U'-' || c == U'\u2212' || c == U'\u2013' || c == U'\u2014';
    if (c >= U'0' && c <= U'9') {
      digit = true;
    } else if (!dash && c != U'.' && c != U',' && c != U'+' && c != U'%' && c != U'(' &&
               c != U')') {
      return false;
    }
    if (!dash) dash_only = false;
  }
  // "(1,250)" passes by its digits and a lone dash by dash_only, while "%" alone has neither. A
  // blank text leaves dash_only true, so it has to be refused through any.
  return any && (digit || dash_only);
}

// A row has the shape when its labels come first and at least two figures follow. Spans are taken
// in stored order and not sorted by x, so the result depends on the row holding them from left to
// right.
bool reads_as_labelled_figures(std::span<const TableRowData> rows) {
  if (rows.size() < kMinLabelledFigureRows) return false;
  size_t shaped = 0;
  for (const auto& row : rows) {
    size_t labels = 0;
    size_t figures = 0;
    bool broken = false;
    for (const auto& span : row.spans) {
      const std::string_view text = utf8::trim(span.text);
      if (text.empty()) continue;
      // Labels are accepted only before the first figure; a later text that is no figure reaches
      // the last branch and breaks the row. A label without a letter, such as "#", breaks it too.
      if (figures == 0 && !is_figure_text(text)) {
        bool letter = false;
        for (size_t i = 0; i < text.size() && !letter;)
          letter = is_alphabetic(utf8::decode(text, i));
        if (!letter) broken = true;
        ++labels;
      } else if (is_figure_text(text)) {
        ++figures;
      } else {
        broken = true;
      }
    }
    if (!broken && labels > 0 && figures >= 2) ++shaped;
  }
  // Nine tenths in whole numbers: 9 rows of 10 pass, but 8 of 9 do not (80 against 81), so with
  // fewer than ten rows each one must have the shape.
  return 10 * shaped >= 9 * rows.size();
}

}  // namespace

CellTexts cell_texts(std::span<const TableRowData> rows, std::span<const float> columns) {
  CellTexts cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) {
    auto& texts = cells.emplace_back(columns.size());
    // The row's entry is added before this skip, so the result stays parallel to the rows even
    // without columns, and texts[column] below is never reached on an empty list.
    if (columns.empty()) continue;
    for (const auto& span : row.spans) {
      size_t column = 0;
      for (size_t c = columns.size(); c-- > 0;) {
        if (span.x >= columns[c] - kColumnSlack) {
          column = c;
          break;
        }
      }
      const std::string_view text = utf8::trim(span.text);
      if (text.empty()) continue;
      auto& cell = texts[column];
      // Spans are joined in stored order, not by x.
      if (!cell.empty()) cell += ' ';
      cell.append(text);
    }
  }
  return cells;
}

namespace {

// The value of a text that is a lone number as a chart's axis labels one (a sign, digits, and a
// decimal point with more digits), or none. Twelve digits at most: a tick never needs more.
std::optional<float> tick_value(std::string_view text) {
  text = utf8::trim(text);
  bool negative = false;
  if (text.starts_with("-") || text.starts_with("+")) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  } else if (text.starts_with("\u2212")) {
    negative = true;
    // This minus sign takes three bytes in UTF-8, so its length comes from the literal.
    text.remove_prefix(std::string_view("\u2212").size());
  }
  double value = 0;
  double scale = 1;
  size_t digits = 0;
  bool point = false;
  for (const char c : text) {
    // A second point is not skipped here and fails the digit test below, so "1.2.3" has no value.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9' || ++digits > 12) return std::nullopt;
    if (point) scale /= 10;
    // Digits gather as a whole number and the scale is applied once at the end: "2.75" builds 275
    // with a scale of 0.01.
    value = value * 10 + (c - '0');
  }
  // The digit count is tested first because back() needs a text that is not empty. "5." is
  // refused, while ".5" gives 0.5.
  if (digits == 0 || text.back() == '.') return std::nullopt;
  value *= scale;
  return static_cast<float>(negative ? -value : value);
}

}  // namespace

// Checks the shape of the cells first, then draws a line of baseline against value through the
// first and last tick of each column and holds the ticks to it.
bool rows_are_axis_ticks(std::span<const TableRowData> rows, const CellTexts& cells) {
  const size_t n = std::min(rows.size(), cells.size());
  if (n == 0) return false;
  const size_t columns = cells[0].size();
  bool gap = false;
  for (size_t r = 0; r < n; ++r) {
    // The loops below index each row by the column count of the first, so a row of another length
    // has to end the test.
    if (cells[r].size() != columns) return false;
    for (const std::string& cell : cells[r]) {
      if (utf8::trim(cell).empty()) {
        gap = true;
      } else if (!tick_value(cell)) {
        return false;
      }
    }
  }
  if (!gap || columns < 2) return false;
  float size = 0;
  for (size_t r = 0; r < n; ++r) {
    for (const auto& span : rows[r].spans)
      size = morvel_shared::floats::max_skip_nan(size, std::fabs(span.font_size));
  }
  for (size_t c = 0; c < columns; ++c) {
    std::vector<std::pair<float, float>> ticks;  // (value, baseline)
    for (size_t r = 0; r < n; ++r) {
      if (const auto value = tick_value(cells[r][c])) ticks.emplace_back(*value, rows[r].y);
    }
    if (ticks.size() < 2) return false;
    // Equal first and last values divide by zero, and the infinity or NaN that results is turned
    // away by the next test.
    const float pitch =
        (ticks.back().second - ticks.front().second) / (ticks.back().first - ticks.front().first);
    if (!std::isfinite(pitch) || pitch == 0) return false;
    for (size_t k = 1; k < ticks.size(); ++k) {
      const float along = ticks.front().second + (ticks[k].first - ticks.front().first) * pitch;
      // Ticks 0 at 700 and 20 at 600 give a pitch of -5, so 10 belongs at 650 and, at size 10, may
      // stand from 645 to 655. The negated comparison also refuses a NaN distance.
      if (!(std::fabs(ticks[k].second - along) <= kTickPlaceSlack * size)) return false;
    }
  }
  return true;
}

// The factors multiply: two rows of nine columns, not labelled figures and a quarter filled, give
// 0.7 * 0.6 * 0.5 * 0.5 = 0.105.
float TableDetector::table_confidence(std::span<const TableRowData> rows, size_t columns) {
  if (rows.empty() || columns < 2) return 0;
  size_t filled = 0;
  // Capping each row at the column count keeps a row cut into many spans from making up for sparse
  // ones.
  for (const auto& row : rows) filled += std::min(row.spans.size(), columns);
  float confidence = rows.size() >= 3 ? 1.0f : 0.7f;
  // Many columns are mostly words parted at wide gaps; rows of labelled figures are a table
  // however wide they run.
  if (!reads_as_labelled_figures(rows)) {
    if (columns >= 7) confidence *= 0.6f;
    if (columns >= 9) confidence *= 0.5f;
  }
  const float fill = static_cast<float>(filled) / static_cast<float>(rows.size() * columns);
  if (fill < 0.3f) confidence *= 0.5f;
  return std::min(1.0f, confidence);
}

}  // namespace tavlo::parser::table_detector
