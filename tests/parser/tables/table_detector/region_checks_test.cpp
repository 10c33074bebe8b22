// The measures of one candidate region: list markers, running text, cell texts and confidence.
#include "tavlo/parser/tables/table_detector/region_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_builder.h"
#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::cell_texts;
using tavlo::parser::table_detector::CellTexts;
using tavlo::parser::table_detector::count_list_markers;
using tavlo::parser::table_detector::is_bullet_text;
using tavlo::parser::table_detector::is_list_number;
using tavlo::parser::table_detector::rows_are_axis_ticks;
using tavlo::parser::table_detector::rows_read_as_running_text;
using tavlo::parser::table_detector::TableDetector;
using tavlo::parser::table_detector::TableRowData;
using tavlo_test::row_of;
using tavlo_test::Span;

// A list number is an unsigned 32-bit figure, with or without one closing mark, or a single letter
// with such a mark. White space is dropped even between digits, so " 1 2 . " reads as "12.". The
// letter may lie outside ASCII, and a plus sign may lead but a minus may not.
TEST(RegionChecks, ListNumbers) {
  for (const char* yes : {"12.", "3)", "7", "+7", "a)", "B.", " 1 2 . ", "4294967295", "\u00e9)"}) {
    EXPECT_TRUE(is_list_number(yes)) << yes;
  }
  // Near misses: a mark inside the figure, two letters, two marks, a sign or mark without a
  // figure, and 4294967296, one more than the largest 32-bit value.
  for (const char* no : {"-7", "12.3", "ab.", "1.)", "+", "-", "", "4294967296", "."}) {
    EXPECT_FALSE(is_list_number(no)) << no;
  }
}

// The text must be exactly one mark from a fixed set once outer spaces are ignored. A doubled
// asterisk, the letter o and the triangular bullet U+2023 are outside it.
TEST(RegionChecks, BulletTexts) {
  for (const char* yes : {"*", " - ", "\u2022", "\u25cf", "\u27a4", "\u00b7"}) {
    EXPECT_TRUE(is_bullet_text(yes)) << yes;
  }
  for (const char* no : {"**", "+", "o", "\u2023", ""}) EXPECT_FALSE(is_bullet_text(no)) << no;
}

TEST(RegionChecks, ListMarkers) {
  const std::vector<TableRowData> rows = {
      // A bullet at a word gap before its text.
      row_of({Span("\u2022").at(72, 700).size(10).width(4),
              Span("Milk").at(84, 700).size(10).width(20)}),
      // A lone bullet.
      row_of({Span("-").at(72, 686).size(10).width(4)}),
      // A minus glued to a figure opens a signed number: neither bullet nor number.
      row_of({Span("-").at(72, 672).size(10).width(4), Span("5").at(76, 672).size(10).width(5)}),
      row_of({Span("12.").at(72, 658).size(10).width(15),
              Span("Item").at(100, 658).size(10).width(20)}),
      row_of({Span("Total").at(72, 644).size(10).width(25)}),
      TableRowData{},
  };
  // The first two rows give the bullets and "12." gives the number. The distance to the next span
  // decides for the minus: it ends at 76, where the 5 begins, while the bullet in the first row
  // also ends at 76 but its text begins at 84. The row without spans adds nothing.
  const auto counts = count_list_markers(rows);
  EXPECT_EQ(counts.bullets, 2);
  EXPECT_EQ(counts.numbers, 1);
}

// Eleven words in one span, so the row reads as a line of prose; `size` lets a test set it apart
// from the body size.
std::vector<TextSpan> running(float y, float size = 10) {
  return {Span("the results of the survey are shown in the table below")
              .at(72, y)
              .size(size)
              .width(300)};
}
// The label ends at 97 and the figure starts at 200: a gap of 103 at size 10, and only two words,
// so the row does not read as prose.
std::vector<TextSpan> cells(float y) {
  return {Span("Total").at(72, y).size(10).width(25), Span("12").at(200, y).size(10).width(10)};
}

TEST(RegionChecks, RunningTextRegions) {
  // 2 of 3 body-size rows are running text.
  EXPECT_TRUE(rows_read_as_running_text(
      std::vector<TableRowData>{row_of(running(700)), row_of(running(686)), row_of(cells(672))}));
  // 1 of 1 is too few.
  EXPECT_FALSE(rows_read_as_running_text(std::vector<TableRowData>{row_of(running(700))}));
  // 2 of 4 is not more than half.
  EXPECT_FALSE(rows_read_as_running_text(std::vector<TableRowData>{
      row_of(running(700)), row_of(running(686)), row_of(cells(672)), row_of(cells(658))}));
  // Rows set in another size than the body's do not count.
  EXPECT_FALSE(rows_read_as_running_text(
      std::vector<TableRowData>{row_of(running(700, 20)), row_of(running(686, 20)),
                                row_of(cells(672)), row_of(cells(658)), row_of(cells(644))}));
  // A row without spans has neither a size nor words and must not count as running text.
  EXPECT_FALSE(rows_read_as_running_text(std::vector<TableRowData>{TableRowData{}}));
}

TEST(RegionChecks, CellTexts) {
  // The edges are 70 and 200. The span at 10 lies left of both and still goes to the first cell.
  // The one at 195.1 is 4.9 short of 200 and goes to the second, so a start slightly left of an
  // edge belongs to that edge's column. Outer spaces are trimmed, the blank span adds nothing, and
  // the parts of a cell are joined by one space.
  const std::vector<TableRowData> rows = {
      row_of({Span(" far ").at(10, 700).size(10).width(20), Span("a").at(72, 700).size(10).width(5),
              Span("  ").at(150, 700).size(10).width(5),
              Span("b").at(195.1f, 700).size(10).width(5),
              Span("c").at(210, 700).size(10).width(5)}),
  };
  EXPECT_EQ(cell_texts(rows, std::vector<float>{70, 200}), (CellTexts{{"far a", "b c"}}));
  // Without columns the row remains, as a row with no cells, so the indices of rows and cell texts
  // still agree.
  EXPECT_EQ(cell_texts(rows, std::vector<float>{}), (CellTexts{{}}));
}

// Rows of lone numbers in two columns 300 points apart, each row's cells given as texts ("" for
// none) at its baseline: the ticks of a plot's two side axes are no table, where each column's
// numbers stand where their values put them on a steady scale and some row lacks a cell; rows of
// numbers that fill every row, keep to no scale, hold a word, or hold one number in a column are.
TEST(RegionChecks, AxisTicks) {
  struct Row {
    float y;
    const char* left;
    const char* right;
  };
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool ticks;
  };
  // In the first case the left axis falls by 0.5 every 100 points and the right one by 0.5 every
  // 50: each column has its own scale, and both are steady. The three full rows of figures are
  // just as steady, 10 and 18 a row, and are a table only because no cell is missing. In the case
  // off the scale, 1.5 stands at 630, though halfway between 2 at 650 and 1 at 550 is 600.
  const Case cases[] = {
      {"the ticks of two side axes",
       {{650, "1", "2"}, {600, "", "1.5"}, {550, "0.5", "1"}, {500, "", "0.5"}, {450, "0", "0"}},
       true},
      {"negative ticks",
       {{650, "1", "\u22121"},
        {600, "", "\u22121.5"},
        {550, "0", "\u22122"},
        {500, "", "\u22122.5"},
        {450, "-1", "-3"}},
       true},
      {"a table of figures in every row",
       {{650, "0", "32"}, {600, "10", "50"}, {550, "20", "68"}},
       false},
      {"figures doubling down evenly spaced rows",
       {{650, "1", "2"}, {600, "", "4"}, {550, "0.5", "8"}, {500, "", "16"}, {450, "0", "32"}},
       false},
      {"figures off a steady scale",
       {{650, "1", "2"}, {630, "", "1.5"}, {550, "0.5", "1"}, {500, "", "0.5"}, {450, "0", "0"}},
       false},
      {"a word among the figures",
       {{650, "1", "2"}, {600, "", "1.5"}, {550, "0.5", "1"}, {500, "", "0.5"}, {450, "none", "0"}},
       false},
      {"one figure in a column", {{650, "1", "2"}, {600, "", "1.5"}, {550, "", "1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TableRowData> rows;
    for (const Row& row : c.rows) {
      std::vector<TextSpan> spans;
      // An empty string starts with its terminating zero, so no span is made and the row lacks
      // that cell. The x positions equal the column edges passed below, which puts each number in
      // its own column.
      if (*row.left) spans.push_back(Span(row.left).at(130, row.y).size(9).width(12));
      if (*row.right) spans.push_back(Span(row.right).at(455, row.y).size(9).width(12));
      rows.push_back(row_of(std::move(spans)));
    }
    EXPECT_EQ(rows_are_axis_ticks(rows, cell_texts(rows, std::vector<float>{130, 455})), c.ticks);
  }
}

// Spans start 50 apart and are 5 wide. Their number is independent of the column count given to
// the confidence, so a test can leave columns short of text or overfill them.
std::vector<TableRowData> filled_rows(size_t count, size_t spans_per_row) {
  std::vector<TableRowData> rows;
  for (size_t r = 0; r < count; ++r) {
    std::vector<TextSpan> spans;
    for (size_t k = 0; k < spans_per_row; ++k) {
      spans.push_back(Span("1").at(72.0f + 50.0f * k, 700.0f - 14.0f * r).size(10).width(5));
    }
    rows.push_back(row_of(std::move(spans)));
  }
  return rows;
}

TEST(RegionChecks, Confidence) {
  struct Case {
    size_t rows, spans, columns;
    float confidence;
  };
  // The expected values multiply. Two rows instead of three give 0.7, seven or eight columns 0.6,
  // nine columns 0.3, and one span for four or more columns 0.5. Two rows with one span each in
  // nine columns thus come to 0.7 * 0.3 * 0.5 = 0.105. No rows or a single column give 0, and more
  // spans than columns do not lift the value above 1.
  const Case cases[] = {
      {2, 2, 2, 0.7f},   {3, 2, 2, 1.0f}, {3, 1, 4, 0.5f},  {2, 1, 4, 0.35f}, {3, 7, 7, 0.6f},
      {3, 1, 8, 0.3f},   {3, 9, 9, 0.3f}, {3, 1, 9, 0.15f}, {2, 8, 8, 0.42f}, {2, 9, 9, 0.21f},
      {2, 1, 9, 0.105f}, {0, 0, 2, 0.0f}, {3, 3, 1, 0.0f},  {3, 5, 2, 1.0f},
  };
  for (const auto& c : cases) {
    // The factors are not exact in binary, so the comparison allows for rounding in the last
    // places.
    EXPECT_FLOAT_EQ(TableDetector::table_confidence(filled_rows(c.rows, c.spans), c.columns),
                    c.confidence)
        << c.rows << " rows of " << c.spans << " spans in " << c.columns << " columns";
  }
}

// Rows of the given texts, one span each, laid out left to right.
std::vector<TableRowData> text_rows(const std::vector<std::vector<std::string>>& texts) {
  std::vector<TableRowData> rows;
  for (size_t r = 0; r < texts.size(); ++r) {
    std::vector<TextSpan> spans;
    for (size_t k = 0; k < texts[r].size(); ++k) {
      spans.push_back(
          Span(texts[r][k]).at(72.0f + 45.0f * k, 700.0f - 14.0f * r).size(9).width(20));
    }
    rows.push_back(row_of(std::move(spans)));
  }
  return rows;
}

// A wide table is doubted unless its rows read as a label followed by figures.
TEST(RegionChecks, ConfidenceOfWideLabelledFigures) {
  using Row = std::vector<std::string>;
  // One label and nine entries make the ten columns the test passes. A dash stands for an empty
  // figure and counts as one.
  const Row figures = {"Assam", "12.69", "10.02", "-",     "2.41",
                       "0.26",  "0.08",  "-",     "-0.06", "0.24"};
  // A label followed by dashes alone still counts as a row of figures, whether they are hyphens or
  // en dashes.
  const Row dashes = {"Jharkhand", "-", "-", "-", "\u2013", "-", "-", "-", "-", "-"};
  // Forms that must count as figures: parentheses, a plus sign, a percent sign, a thousands comma
  // and the minus sign U+2212.
  const Row signed_row = {"Bihar", "40.75",      "(1.42)", "+0.19", "12%",
                          "1,024", "\u22120.36", "-",      "0.2",   "3"};
  // The label takes up two spans, so the figures start in the third.
  const Row two_word_label = {"Tamil", "Nadu", "34.11", "31.41", "-",
                              "2.7",   "1.3",  "-",     "0.6",   "0.68"};
  const Row words = {"the",  "state", "loans", "were", "drawn",
                     "from", "the",   "banks", "and",  "funds"};
  const Row word_inside = {"Goa", "1.4", "1.02", "nil", "0.38", "0.31", "-", "0.07", "-", "-"};
  const Row no_label = {"1", "48.11", "40.45", "-", "3.26", "4.4", "2.62", "-", "0.91", "0.25"};
  struct Case {
    const char* name;
    std::vector<Row> rows;
    float confidence;
  };
  // With ten columns the value is 1.0 where the rows read as labelled figures and 0.3 where they
  // do not. Nine such rows in ten are enough; eight in ten and two in three are not, so the first
  // case passes only if the dashes and the signed figures both count. Two rows are not excused,
  // however well they read: 0.7 * 0.3 = 0.21.
  const Case cases[] = {
      {"labelled figures", {figures, dashes, signed_row}, 1.0f},
      {"label of two words", {two_word_label, figures, figures}, 1.0f},
      {"two rows only", {figures, figures}, 0.21f},
      {"rows of words", {words, words, words}, 0.3f},
      {"a word among the figures", {figures, word_inside, figures}, 0.3f},
      {"figures without a label", {no_label, no_label, no_label}, 0.3f},
      {"one stray row in ten",
       {figures, figures, figures, figures, figures, figures, figures, figures, figures, words},
       1.0f},
      {"two stray rows in ten",
       {figures, figures, figures, figures, figures, figures, figures, figures, words, words},
       0.3f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(TableDetector::table_confidence(text_rows(c.rows), 10), c.confidence) << c.name;
  }
}

}  // namespace
