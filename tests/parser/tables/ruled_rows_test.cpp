/*
 * Checks which column gaps are found in rows of positioned text, whether a row set reads as a
 * worksheet, and whether it reads as a table. Small builders turn x ranges into spans and rows,
 * and parameterised tables of cases feed those rows to the functions under test. Gaps come first
 * from a histogram of covered half-point bins, then, where that yields nothing, from the words of
 * the first row. The last part repeats the histogram search in a simple form and compares both on
 * random rows. The builders place text by explicit coordinates, so expected gaps can be read
 * straight from the numbers in a case.
 */
#include "tavlo/parser/tables/ruled_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/fixture_lines.h"
#include "support/row_builder.h"
#include "support/span_builder.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut_boxes.h"

// The rows between the rules.
namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::ruled_rows::column_gaps;
using tavlo::parser::ruled_rows::ColumnGap;
using tavlo::parser::ruled_rows::is_tabular;
using tavlo::parser::ruled_rows::is_worksheet;
using tavlo::parser::ruled_rows::worksheet_gaps;
using tavlo::parser::table_detector::TableRowData;
using tavlo_test::row_of;
using tavlo_test::Span;
using Gaps = std::vector<ColumnGap>;

// Test names may hold only letters, digits and underscores, so the readable description stays in
// the `fault` field and the generated name is just the index, such as case3.
std::string name_of(size_t index) { return "case" + std::to_string(index); }

// A span of size 10 covering [x0, x1].
TextSpan piece(const char* text, float x0, float x1, float y) {
  // The width is set from the two edges, so the text need not fit the range: its length matters
  // only for word counts and trailing blanks.
  return Span(text).at(x0, y).size(10).width(x1 - x0);
}

// `count` rows made by `make` from the row's index and baseline.
template <class Make>
std::vector<TableRowData> rows_of(size_t count, Make make) {
  std::vector<TableRowData> rows;
  // Rows run down the page 20 points apart: baselines 700, 680, 660 and so on.
  for (size_t i = 0; i < count; ++i) rows.push_back(row_of(make(i, 700.0f - 20.0f * i)));
  return rows;
}

// The index is unused but keeps the signature that rows_of calls. The space between the pieces
// runs from 150 to 300, which is the gap most cases expect.
std::vector<TextSpan> two_pieces(size_t, float y) {
  return {piece("Item", 72, 150, y), piece("Value", 300, 400, y)};
}

// `count` two-piece rows (five unless given), of which the rows listed hold one piece from 72 to
// 400 instead.
std::vector<TableRowData> with_long_rows(std::vector<size_t> long_rows, size_t count = 5) {
  return rows_of(count, [&](size_t i, float y) {
    for (const size_t l : long_rows) {
      // One piece over the whole width covers the 150 to 300 gap, so this row counts against it.
      if (l == i) return std::vector<TextSpan>{piece("A long line of text", 72, 400, y)};
    }
    return two_pieces(i, y);
  });
}

// A worksheet: a header with a word on each side of a gap, over short questions on the left.
std::vector<TableRowData> worksheet(const char* last_question = "Your name") {
  // Only the header has text right of 140 to 300. A histogram gap needs two rows with text on both
  // sides, so these rows get their gap from the first row instead. The questions end at 130, left
  // of the gap start.
  return rows_of(4, [&](size_t i, float y) {
    if (i == 0)
      return std::vector<TextSpan>{piece("Question", 72, 140, y), piece("Answer", 300, 340, y)};
    return std::vector<TextSpan>{piece(i == 3 ? last_question : "Date", 72, 130, y)};
  });
}

// `fault` is printed when the comparison fails; `gaps` must match in order as well as in value,
// and an empty list means no gap by either route.
struct GapsCase {
  const char* fault;
  std::vector<TableRowData> rows;
  Gaps gaps;
};

class ColumnGaps : public testing::TestWithParam<GapsCase> {};

TEST_P(ColumnGaps, FindsTheGapsTheRowsShare) {
  const auto& c = GetParam();
  EXPECT_EQ(column_gaps(c.rows), c.gaps) << c.fault;
}

// The number of rows allowed across a gap is the row count divided by five, rounded down: 1 for
// five rows, 1 for nine, 2 for ten. That is why two long rows pass among ten but not among nine.
INSTANTIATE_TEST_SUITE_P(
    RuledRows, ColumnGaps,
    testing::Values(
        GapsCase{"five two-piece rows", rows_of(5, two_pieces), {{150, 300}}},
        GapsCase{
            "a row across the gap is tolerated: 1 row of 5", with_long_rows({2}), {{150, 300}}},
        GapsCase{"two rows across it are not", with_long_rows({1, 3}), {}},
        GapsCase{"two rows of ten across it are a fifth", with_long_rows({1, 3}, 10), {{150, 300}}},
        GapsCase{"three rows of ten are not", with_long_rows({1, 3, 5}, 10), {}},
        GapsCase{"two rows of nine are more than a fifth", with_long_rows({1, 3}, 9), {}},
        GapsCase{"a run of open bins reaching the right end is margin",
                 rows_of(5,
                         [](size_t i, float y) {
                           std::vector<TextSpan> spans = {piece("Item", 72, 150, y)};
                           // One row of five is within the tolerance, so the bins under this piece
                           // stay open and the run goes from 150 to the right edge at 400. The
                           // first row has a single piece, so it offers no gap either.
                           if (i == 4) spans.push_back(piece("Note", 300, 400, y));
                           return spans;
                         }),
                 {}},
        GapsCase{"a gap of 7 at body size 10 is narrower than 0.8 x 10",
                 rows_of(5,
                         [](size_t, float y) {
                           // The open run is 157 - 150 = 7 points, below the minimum of 8.
                           return std::vector<TextSpan>{piece("Item", 72, 150, y),
                                                        piece("Value", 157, 250, y)};
                         }),
                 {}},
        GapsCase{"trailing white space does not cover the gap (2 blanks of size 10: 5 points)",
                 rows_of(5,
                         [](size_t, float y) {
                           // The span ends at 155, but its visible text ends at 150, and the
                           // expected gap starts there.
                           return std::vector<TextSpan>{piece("Item  ", 72, 155, y),
                                                        piece("Value", 300, 400, y)};
                         }),
                 {{150, 300}}},
        GapsCase{"an unmeasured span ends where the width estimate says (4 x 0.5 x 10)",
                 rows_of(5,
                         [](size_t, float y) {
                           // No width is given here, so the end is estimated: 72 + 20 = 92.
                           return std::vector<TextSpan>{Span("Item").at(72, y).size(10),
                                                        piece("Value", 300, 400, y)};
                         }),
                 {{92, 300}}},
        GapsCase{"text in a single row leaves the bins open: one gap from 150 to 410",
                 rows_of(5,
                         [](size_t i, float y) {
                           std::vector<TextSpan> spans = {piece("Item", 72, 150, y)};
                           // "Value" covers 300 to 400 in one row of five, which is tolerated. The
                           // other four rows have text on both sides of 150 to 410 and so support
                           // the wide gap.
                           spans.push_back(i == 0 ? piece("Value", 300, 400, y)
                                                  : piece("More", 410, 420, y));
                           return spans;
                         }),
                 {{150, 410}}},
        GapsCase{"a worksheet: no supported gap, so the first row's gap decides",
                 worksheet(),
                 {{140, 300}}},
        GapsCase{
            "a worksheet whose later row holds four words", worksheet("Your full name here"), {}},
        GapsCase{"a single span has no gap", {row_of({piece("Item", 72, 150, 700)})}, {}},
        GapsCase{"no rows", {}, {}}),
    [](const auto& info) { return name_of(info.index); });

// The histogram has a bin per half point: its size is capped, and a text wider than the cap
// allows reads as having no gap rather than asking for a histogram sized by its coordinates.
TEST(ColumnGaps, HistogramIsCappedAtTheLimit) {
  // Text starts at 0 and ends at `right`, with 100 points of text at either end, so the expected
  // gap is 100 to right - 100.
  const auto spread_to = [](float right) {
    return rows_of(5, [=](size_t, float y) {
      return std::vector<TextSpan>{piece("Item", 0, 100, y), piece("Value", right - 100, right, y)};
    });
  };
  // With two bins per point, half the bin limit is the widest extent that still gets a histogram.
  const float cap_width = static_cast<float>(tavlo::limits::kMaxRuledRowGapBins) / 2.0f;
  // 1,000,000 bins: within the cap.
  EXPECT_EQ(column_gaps(spread_to(500000)), (Gaps{{100, 499900}}));
  EXPECT_EQ(column_gaps(spread_to(cap_width)), (Gaps{{100, cap_width - 100}}));
  // One bin more than the cap.
  EXPECT_EQ(column_gaps(spread_to(cap_width + 0.5f)), Gaps{});
  // An empty answer also needs the first-row route to refuse. It does, because "Value" in the
  // later rows lies beyond the gap start.
  EXPECT_EQ(column_gaps(spread_to(1e30f)), Gaps{});
  EXPECT_EQ(column_gaps(spread_to(std::numeric_limits<float>::infinity())), Gaps{});
}

TEST(ColumnGaps, BeyondTheCapTheWorksheetTestStillAnswers) {
  auto rows = worksheet();
  // Moving "Answer" far right makes the extent too wide for a histogram. The later rows still end
  // at 130, so the header pair alone gives the gap from 140 to the new position.
  rows[0].spans.edit(1).x = 1e30f;
  EXPECT_EQ(column_gaps(rows), (Gaps{{140, 1e30f}}));
}

TEST(ColumnGaps, NonFiniteCoordinatesAreHandled) {
  // Four rows of an odd span beside "Value" (300 to 400). A span whose extent is not a number
  // marks nothing, so the open bins from the left edge are margin; one reaching to infinity
  // leaves no histogram at all. A width that is not a number falls back to the estimate
  // (3 x 0.5 x 10).
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, w, size;
    Gaps gaps;
  };
  // The fourth case has a usable position but no usable width, so its end is 72 + 15 = 87 and the
  // gap is 87 to 300.
  const Case cases[] = {
      {nan, 10, 10, {}}, {inf, 10, 10, {}}, {-inf, 10, 10, {}}, {72, nan, 10, {{87, 300}}},
      {72, inf, 10, {}}, {72, 10, nan, {}}, {72, 10, inf, {}},
  };
  for (const Case& c : cases) {
    const auto rows = rows_of(4, [&](size_t, float y) {
      return std::vector<TextSpan>{Span("odd").at(c.x, y).size(c.size).width(c.w),
                                   piece("Value", 300, 400, y)};
    });
    EXPECT_EQ(column_gaps(rows), c.gaps) << c.x << " " << c.w << " " << c.size;
    // Both texts are single words, so no rule about running text interferes and the answer follows
    // from whether a gap was found.
    EXPECT_EQ(is_tabular(rows), !c.gaps.empty()) << c.x << " " << c.w << " " << c.size;
  }
}

// `start` and `end` are the gap being judged. They are passed separately from the rows so that a
// case can shift an edge slightly past the tolerance.
struct WorksheetCase {
  const char* fault;
  std::vector<TableRowData> rows;
  float start;
  float end;
  bool worksheet;
};

class IsWorksheet : public testing::TestWithParam<WorksheetCase> {};

TEST_P(IsWorksheet, Judges) {
  const auto& c = GetParam();
  EXPECT_EQ(is_worksheet(c.rows, c.start, c.end), c.worksheet) << c.fault;
}

// The edge cases miss by a tenth of a point: text at 300 is left of 300.6 - 0.5 = 300.1, and text
// ending at 140 is right of 139.4 + 0.5 = 139.9.
INSTANTIATE_TEST_SUITE_P(
    RuledRows, IsWorksheet,
    testing::Values(
        WorksheetCase{"a worksheet", worksheet(), 140, 300, true},
        WorksheetCase{"2 rows are too few", {worksheet()[0], worksheet()[1]}, 140, 300, false},
        WorksheetCase{"the header needs text right of the gap (within 0.5)", worksheet(), 140,
                      300.6f, false},
        WorksheetCase{"and text ending left of it (within 0.5)", worksheet(), 139.4f, 300, false},
        WorksheetCase{"a later span reaching past the gap start",
                      [] {
                        auto rows = worksheet();
                        // 142 is beyond 140 even with the half point of slack.
                        rows[2].spans.edit(0).width = 70;  // ends at 142
                        return rows;
                      }(),
                      140, 300, false},
        WorksheetCase{"a later span of four words", worksheet("one two three four"), 140, 300,
                      false},
        WorksheetCase{"later rows without spans pass",
                      [] {
                        auto rows = worksheet();
                        rows[2].spans.clear();
                        return rows;
                      }(),
                      140, 300, true},
        WorksheetCase{"a first row without spans",
                      [] {
                        auto rows = worksheet();
                        rows[0].spans.clear();
                        return rows;
                      }(),
                      140, 300, false},
        WorksheetCase{"a later span with a NaN end",
                      [] {
                        auto rows = worksheet();
                        // Ordered comparisons with NaN are false. The row is refused only if the
                        // check asks that the end lie at or before the gap start; asking whether
                        // it lies beyond the start would let NaN through.
                        rows[2].spans.edit(0).x = std::nanf("");
                        return rows;
                      }(),
                      140, 300, false}),
    [](const auto& info) { return name_of(info.index); });

TEST(WorksheetGaps, TakesTheFirstRowsNeighbouringPairs) {
  EXPECT_EQ(worksheet_gaps(worksheet(), 8), (Gaps{{140, 300}}));
  // The header gap is 300 - 140 = 160 points, so 161 refuses it and 160 accepts it: the minimum is
  // inclusive.
  EXPECT_EQ(worksheet_gaps(worksheet(), 161), Gaps{}) << "narrower than the minimum";
  EXPECT_EQ(worksheet_gaps(worksheet(), 160), (Gaps{{140, 300}})) << "exactly the minimum";
  EXPECT_EQ(worksheet_gaps({}, 8), Gaps{});
  auto three = worksheet();
  // A third header word adds a second neighbouring pair, 340 to 360. Its 20 points exceed the
  // minimum of 8, and the questions below end left of both gaps.
  three[0].spans.push_back(piece("Notes", 360, 400, three[0].y));
  EXPECT_EQ(worksheet_gaps(three, 8), (Gaps{{140, 300}, {340, 360}}));
}

struct TabularCase {
  const char* fault;
  std::vector<TableRowData> rows;
  bool tabular;
};

class IsTabular : public testing::TestWithParam<TabularCase> {};

TEST_P(IsTabular, Judges) {
  const auto& c = GetParam();
  EXPECT_EQ(is_tabular(c.rows), c.tabular) << c.fault;
}

// Twelve words in one span across the full width: a line of running text with no gap of its own.
std::vector<TextSpan> sentence(size_t, float y) {
  return {piece("the quick brown fox jumps over the lazy dog and runs away", 72, 400, y)};
}

INSTANTIATE_TEST_SUITE_P(
    RuledRows, IsTabular,
    testing::Values(
        TabularCase{"no rows", {}, false},
        TabularCase{"a grid of short numbers with clear gaps",
                    rows_of(4,
                            [](size_t, float y) {
                              // The gaps 82 to 200 and 210 to 300 are open in all four rows.
                              return std::vector<TextSpan>{piece("12", 72, 82, y),
                                                           piece("34", 200, 210, y),
                                                           piece("56", 300, 310, y)};
                            }),
                    true},
        TabularCase{"three lines of running text out of four",
                    rows_of(4, [](size_t i,
                                  float y) { return i == 0 ? two_pieces(i, y) : sentence(i, y); }),
                    false},
        TabularCase{"two lines of running text out of four leave the gaps to decide",
                    rows_of(4,
                            [](size_t i, float y) {
                              // The pieces are 3 points apart, so they read as one line of text.
                              // The other two rows have text on both sides of 150 to 300, just
                              // enough to support that gap.
                              return i < 2 ? std::vector<TextSpan>{piece("the quick brown fox", 72,
                                                                         110, y),
                                                                   piece("jumps over", 113, 150, y)}
                                           : two_pieces(i, y);
                            }),
                    true},
        TabularCase{"spans that mostly hold sentences of seven words or more",
                    rows_of(4,
                            [](size_t, float y) {
                              // Two of the three spans hold seven words. The spaces between them
                              // are 30 and 20 points, wide enough for gaps, so it is the sentence
                              // rule that must refuse these rows.
                              return std::vector<TextSpan>{
                                  piece("one two three four five six seven", 72, 180, y),
                                  piece("eight nine ten eleven twelve thirteen fourteen", 210, 380,
                                        y),
                                  piece("12", 400, 410, y)};
                            }),
                    false},
        TabularCase{"a single span gives no gap", {row_of({piece("Item", 72, 150, 700)})}, false},
        TabularCase{"a bullet list whose items are sentences",
                    rows_of(4,
                            [](size_t, float y) {
                              // The bullet ends at 75.5 and the text starts at 84. That 8.5 point
                              // space passes the 8 point minimum, so gap width alone would not
                              // refuse the list.
                              return std::vector<TextSpan>{
                                  piece("\u2022", 72, 75.5f, y),
                                  piece("Apples are grown in many temperate regions", 84, 274, y)};
                            }),
                    false}),
    [](const auto& info) { return name_of(info.index); });

}  // namespace

namespace {

// The histogram search as a plain array of bins, a byte of marks per row cleared for every row:
// the reference the search over count changes must agree with.
Gaps reference_histogram_gaps(const std::vector<TableRowData>& rows) {
  std::vector<float> sizes;
  float left = INFINITY;
  float right = -INFINITY;
  // Ends are taken from the visible width, so trailing blanks neither cover bins nor stretch the
  // right edge.
  const auto end_of = [](const TextSpan& s) {
    return s.x + tavlo::parser::layout::visible_width(s);
  };
  for (const auto& row : rows) {
    for (const auto& span : row.spans) {
      sizes.push_back(span.font_size);
      left = std::min(left, span.x);
      right = std::max(right, end_of(span));
    }
  }
  // Returning here also keeps the median lookup and the edge subtraction below from running on no
  // spans.
  if (sizes.size() < 2) return {};
  std::sort(sizes.begin(), sizes.end());
  // For an even count this takes the upper middle size: sizes 6, 10, 12, 14 give 12 and a minimum
  // gap of 9.6.
  const float min_gap = 0.8f * sizes[sizes.size() / 2];
  // Text from 72 to 400 gets 656 bins. There is no cap here, and converting an infinite or NaN
  // count to an integer is undefined, so callers must pass finite and modest coordinates.
  const size_t bins = std::max<size_t>(1, static_cast<size_t>(std::ceil((right - left) * 2.0f)));
  std::vector<size_t> coverage(bins, 0);
  for (const auto& row : rows) {
    // Marks are kept per row so that overlapping spans in one row add one to a bin, not several.
    // The limit below counts rows, not spans.
    std::vector<uint8_t> marked(bins, 0);
    for (const auto& span : row.spans) {
      // The start is rounded down and the end up, so a partly touched bin counts as covered. With
      // left at 72, a span from 72 to 150 marks bins 0 to 155.
      const float a = std::max(std::floor((span.x - left) * 2.0f), 0.0f);
      const float b = std::min(std::ceil((end_of(span) - left) * 2.0f), static_cast<float>(bins));
      for (size_t k = static_cast<size_t>(a); static_cast<float>(k) < b; ++k) marked[k] = 1;
    }
    for (size_t k = 0; k < bins; ++k) coverage[k] += marked[k];
  }
  Gaps gaps;
  const size_t limit = rows.size() / 5;
  // The step is left out because covered bins advance by one while an open run is skipped whole.
  for (size_t i = 0; i < bins;) {
    if (coverage[i] > limit) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < bins && coverage[j] <= limit) ++j;
    // Bin numbers turn back into points: with left at 72, a run from bin 156 up to bin 456 gives
    // 150 to 300.
    const float start = left + 0.5f * static_cast<float>(i);
    const float end = left + 0.5f * static_cast<float>(j);
    // A run touching the first or last bin is page margin, not a gap between columns.
    if (i != 0 && j != bins && !(end - start < min_gap)) {
      size_t supported = 0;
      for (const auto& row : rows) {
        bool before = false, after = false;
        for (const auto& span : row.spans) {
          before = before || end_of(span) <= start + 0.5f;
          after = after || span.x >= end - 0.5f;
        }
        // A row supports the gap only with text on both sides, allowing one bin of slack. Two such
        // rows are needed, or one when there is only one row.
        supported += before && after;
      }
      if (supported >= std::min<size_t>(rows.size(), 2)) gaps.push_back({start, end});
    }
    i = j;
  }
  return gaps;
}

TEST(ColumnGaps, AgreesWithAPlainHistogramOnRandomRows) {
  // The fixed seed makes a failing trial repeatable with the same standard library; the
  // distributions may give other values elsewhere.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> row_count(1, 9), span_count(1, 5), position(0, 400);
  std::uniform_int_distribution<int> length(1, 120), size(6, 14), blanks(0, 2);
  size_t with_gaps = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<TableRowData> rows;
    const int n = row_count(random);
    for (int r = 0; r < n; ++r) {
      std::vector<TextSpan> spans;
      const int m = span_count(random);
      for (int s = 0; s < m; ++s) {
        // Steps of 0.75 put many edges off the half-point grid, which exercises the rounding.
        // Spans are neither sorted nor kept apart, so overlaps occur too.
        const float x = static_cast<float>(position(random)) * 0.75f;
        spans.push_back(Span(std::string("word") + std::string(blanks(random), ' '))
                            .at(x, 700.0f - 20.0f * r)
                            .size(static_cast<float>(size(random)))
                            .width(static_cast<float>(length(random)) * 0.5f));
      }
      rows.push_back(row_of(spans));
    }
    const Gaps expected = reference_histogram_gaps(rows);
    // Counts the trials that really compare something, so that the check after the loop fails if
    // nearly all of them were skipped.
    with_gaps += !expected.empty();
    // Where the histogram finds nothing, the worksheet gaps follow; compare only the search.
    if (!expected.empty()) {
      EXPECT_EQ(column_gaps(rows), expected) << "trial " << trial;
    }
  }
  EXPECT_GT(with_gaps, 30u) << "the random rows should often leave gaps";
}

}  // namespace
