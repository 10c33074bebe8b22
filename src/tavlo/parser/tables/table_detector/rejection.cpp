// Region tests of the text-alignment detector: the ways in which text that is not a table lines up
// like one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/tables/table_detector/detector.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;

// These tests look at the rows or cell texts of a region for signs that it is, or is not, a table.
// One group works on cell texts: it measures how full and terse the cells are, whether the last
// column runs like page numbers, and whether text flows on from row to row. The other group works
// on measured spans: how many fall in each column, whether a row is spaced like prose, and which
// edge rows look like headings. The tests share no state and need no order among themselves.
// Shares are compared by cross-multiplying integers, so a row or cell exactly on a limit is
// decided without rounding.
constexpr const char* kRejectionLogTarget = "tavlo::parser::table_detector";

// A cell of a figure and its note holds no more words than this ("2.10, ns", "df = 2").
constexpr size_t kFigureCellWords = 3;

// A decimal page number: ASCII digits with an optional leading "+", fitting 32 bits unsigned.
std::optional<uint32_t> decimal_page_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The limit is checked after each digit, so the value is at most UINT32_MAX before it is
    // multiplied and a long run of digits cannot wrap the 64 bits.
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Roman page numbers of front matter: i, v, x, l, c in either case (not d or m).
bool is_roman_page_number(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::string_view("ivxlcIVXLC").find(c) != std::string_view::npos;
  });
}

// A missing cell reads as an empty one.
std::string_view cell_at(const std::vector<std::string>& row, size_t column) {
  return column < row.size() ? std::string_view(row[column]) : std::string_view();
}

// The text must not be empty, or the start index wraps. The index steps back over UTF-8
// continuation bytes (10xxxxxx) to the byte that begins the last character.
char32_t last_char(std::string_view text) {
  size_t begin = text.size() - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  return utf8::decode(text, begin);
}

char32_t first_char(std::string_view text) {
  size_t i = 0;
  return utf8::decode(text, i);
}

// Both texts must be non-empty. A closing hyphen decides at once, whatever follows; otherwise
// closing punctuation ends the sentence, and only then does a lower-case start below count as a
// continuation.
bool continues_into(std::string_view upper, std::string_view lower) {
  if (upper.back() == '-') return true;
  const char32_t end = last_char(upper);
  if (std::u32string_view(U".:;!?)]").find(end) != std::u32string_view::npos) return false;
  return is_lower_case(first_char(lower));
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a word of the text (between white space) opens with an ASCII digit.
bool has_number_word(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const bool word_start = i == 0 || text[i - 1] == ' ';
    if (word_start && is_decimal_digit(text[i])) return true;
  }
  return false;
}

// A figure heading its cell over a short line holding a number: a value and its note ("1.55, ns"
// over "df = 1"), each of a few words, which prose never sets line under line.
bool figure_over_note(std::string_view upper, std::string_view lower) {
  return is_decimal_digit(upper.front()) && word_count(upper) <= kFigureCellWords &&
         has_number_word(lower) && word_count(lower) <= kFigureCellWords;
}

// The column of a span among ascending positions: the highest whose position minus 5 is at most
// its x; column 0 when there is none.
size_t column_of(float x, std::span<const float> columns) {
  // Scanning from the right makes the first hit the highest column. With columns at 50 and 200, x
  // = 196 gives column 1 and x = 194 gives column 0; a NaN x fails every test and lands in column
  // 0.
  for (size_t c = columns.size(); c-- > 0;) {
    if (columns[c] - 5.0f <= x) return c;
  }
  return 0;
}

std::string count_list(const std::vector<size_t>& counts) {
  std::string out = "[";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(counts[i]);
  }
  out += "]";
  return out;
}

}  // namespace

// A grid has at least three rows, three quarters of its cells filled and at most four words per
// filled cell on average. Of 12 cells, 9 must be filled, and those 9 may hold 36 words together.
bool TableDetector::reads_as_grid(const CellTexts& cells) {
  if (cells.size() < 3) return false;
  size_t total = 0;
  size_t filled = 0;
  size_t words = 0;
  for (const auto& row : cells) {
    total += row.size();
    for (const auto& cell : row) {
      if (cell.empty()) continue;
      ++filled;
      words += word_count(cell);
    }
  }
  // Without the zero check, rows that hold no cells would pass both comparisons as 0 against 0.
  if (total == 0 || 4 * filled < 3 * total) return false;
  return words <= 4 * filled;
}

bool TableDetector::is_table_of_contents(const CellTexts& cells) {
  if (cells.empty() || cells.front().size() < 2) return false;
  const size_t last = cells.front().size() - 1;
  std::vector<uint32_t> pages;
  size_t entries = 0;
  for (const auto& row : cells) {
    const std::string_view number = cell_at(row, last);
    // A row without a page number is passed over here but still counts in the row total that the
    // entries are measured against below.
    if (number.empty()) continue;
    if (const auto page = decimal_page_number(number)) {
      pages.push_back(*page);
    } else if (!is_roman_page_number(number)) {
      // One last cell that is neither kind of number settles the answer for the whole region.
      return false;
    }
    bool titled = false;
    for (size_t c = 0; c < last && c < row.size(); ++c) titled = titled || !row[c].empty();
    if (!titled) return false;
    ++entries;
  }
  // Roman pages count as entries but not towards the three decimal pages or their order, so front
  // matter may precede page 1. Of 5 rows, 4 must be entries (16 >= 15). Equal neighbouring pages
  // still count as ascending.
  if (pages.size() < 3 || 4 * entries < 3 * cells.size()) return false;
  return std::is_sorted(pages.begin(), pages.end());
}

bool TableDetector::columns_read_as_prose(const CellTexts& cells) {
  if (cells.empty() || cells.front().empty()) return false;
  const size_t columns = cells.front().size();
  size_t compared = 0;
  size_t continued = 0;
  for (size_t c = 0; c < columns; ++c) {
    for (size_t r = 0; r + 1 < cells.size(); ++r) {
      const std::string_view upper = cell_at(cells[r], c);
      const std::string_view lower = cell_at(cells[r + 1], c);
      // An empty cell breaks the chain: the texts above and below it are not compared with each
      // other.
      if (upper.empty() || lower.empty()) continue;
      ++compared;
      // A figure over its note stays in the compared count, so it weighs against prose; "1.55, ns"
      // over "df = 1" would otherwise pass as a sentence running on in lower case.
      if (!figure_over_note(upper, lower) && continues_into(upper, lower)) ++continued;
    }
  }
  return compared >= 2 && 2 * continued > compared;
}

bool TableDetector::is_sparse_misdetection(std::span<const TableRowData> rows,
                                           std::span<const float> columns) {
  if (columns.size() < 2 || rows.size() < 6) return false;
  std::vector<size_t> occupancy(columns.size(), 0);
  for (const auto& row : rows) {
    for (const auto& span : row.spans) ++occupancy[column_of(span.x, columns)];
  }
  // A quarter of the rows, rounded up: 6 rows ask for 2 spans in each column, 10 rows for 3. Spans
  // are counted, not rows, so two spans of one row in the same column count twice.
  const size_t min_required =
      floats::saturating_to<size_t>(std::ceil(static_cast<float>(rows.size()) * 0.25f));
  const bool sparse = std::any_of(occupancy.begin(), occupancy.end(),
                                  [&](size_t count) { return count < min_required; });
  TAVLO_LOG_DEBUG(kRejectionLogTarget,
                  "TableDetector: sparse check rows={} cols={} occupancy={} min_required={} "
                  "sparse={}",
                  rows.size(), columns.size(), count_list(occupancy), min_required, sparse);
  return sparse;
}

bool is_running_text_row(const RowSpans& spans) {
  if (spans.empty()) return false;
  std::vector<float> sizes;
  sizes.reserve(spans.size());
  for (const auto& span : spans) sizes.push_back(span.font_size);
  const float m = upper_median(std::move(sizes));
  // A NaN median (sizes sort in the IEEE total order) reads as no body size either.
  if (!(m > 0)) return false;

  // NaN stands for "no edge yet", as the skipping min and max take the first number they meet. If
  // no edge is found, the comparisons below keep no span and the row is not running text.
  float left = std::nanf("");
  float right = std::nanf("");
  for (const auto& span : spans) {
    if (!(std::fabs(span.font_size - m) <= 0.25f * m)) continue;
    left = floats::min_skip_nan(left, span.x);
    right = floats::max_skip_nan(right, span.x + span.width);
  }
  left -= 0.5f;
  right += 0.5f;

  std::vector<const TextSpan*> kept;
  for (const auto& span : spans) {
    // Only body-sized spans set the extent, but a span of any size inside it is kept, such as a
    // small mark within the line; odd-sized pieces beyond the ends are left out.
    if (span.x >= left && span.x + span.width <= right) kept.push_back(&span);
  }
  if (kept.empty()) return false;

  std::vector<float> wide_gaps;
  if (kept.size() >= 2) {
    std::vector<const TextSpan*> by_x = kept;
    std::stable_sort(by_x.begin(), by_x.end(), [](const TextSpan* a, const TextSpan* b) {
      return floats::total_less(a->x, b->x);
    });
    for (size_t i = 1; i < by_x.size(); ++i) {
      const float gap = by_x[i]->x - (by_x[i - 1]->x + by_x[i - 1]->width);
      if (gap > 0.15f * m) wide_gaps.push_back(gap);
    }
  }
  size_t inner_gaps = 0;
  size_t words = 0;
  size_t lettered = 0;
  for (const TextSpan* span : kept) {
    const std::string_view text = span->text;
    size_t span_words = 0;
    bool in_word = false;
    bool has_letter = false;
    for (size_t i = 0; i <= text.size();) {
      const bool at_end = i == text.size();
      // The loop runs one step past the end with a made-up space, so the last word is closed and
      // counted like the others.
      const char32_t c = at_end ? U' ' : utf8::decode(text, i);
      if (at_end) ++i;
      if (utf8::is_white_space(c)) {
        if (in_word && has_letter) ++lettered;
        in_word = false;
        continue;
      }
      if (!in_word) {
        ++span_words;
        in_word = true;
        has_letter = false;
      }
      has_letter = has_letter || is_alphabetic(c);
    }
    if (span_words > 0) inner_gaps += span_words - 1;
    words += span_words;
  }
  if (inner_gaps + wide_gaps.size() < 3) return false;

  bool even = true;
  if (!wide_gaps.empty()) {
    const float largest =
        *std::max_element(wide_gaps.begin(), wide_gaps.end(), floats::total_less<float>);
    // With a size of 10, gaps of 3, 3 and 4 are even (4 <= 4.8), while 3, 3 and 9 are not. A
    // single gap passes the median test by itself, so only the font size limits it.
    even = !(largest > m) && largest <= 1.6f * upper_median(wide_gaps);
  }
  // At least two thirds of the words must hold a letter: 4 of 6. This keeps evenly spaced rows of
  // figures from reading as text.
  return even && 2 * words <= 3 * lettered;
}

RowRange without_heading_ends(std::span<const TableRowData> rows) {
  if (rows.empty()) return {0, 0};
  std::vector<float> sizes;
  std::vector<float> starts;
  for (const auto& row : rows) {
    float start = std::nanf("");
    for (const auto& span : row.spans) {
      sizes.push_back(span.font_size);
      start = floats::min_skip_nan(start, span.x);
    }
    // A row whose every x is NaN has no start to take part in the usual one.
    if (!std::isnan(start)) starts.push_back(start);
  }
  const float big = sizes.empty() ? 0.0f : 1.15f * upper_median(std::move(sizes));
  const float usual_start = starts.empty() ? 0.0f : upper_median(std::move(starts));

  const auto heading_like = [&](const TableRowData& row) {
    // An empty row has no runs and stops here; the all_of tests below would otherwise hold for it.
    if (separated_runs(row.spans) != 1) return false;
    const bool large = std::all_of(row.spans.begin(), row.spans.end(),
                                   [&](const TextSpan& s) { return s.font_size >= big; });
    // Every span must start at least its own font size left of the usual start: with 72 and size
    // 10, at 62 or less.
    const bool outdented = std::all_of(row.spans.begin(), row.spans.end(), [&](const TextSpan& s) {
      return s.x + s.font_size <= usual_start;
    });
    return large || outdented;
  };
  // The top is trimmed first and stops short of the last row, so when all rows look like headings
  // the last one remains.
  size_t start = 0;
  while (start < rows.size() - 1 && heading_like(rows[start])) ++start;
  // The end is one past the last kept row, and the bound leaves at least one row in the range.
  size_t end = rows.size();
  while (end > start + 1 && heading_like(rows[end - 1])) --end;
  return {start, end};
}

}  // namespace tavlo::parser::table_detector
