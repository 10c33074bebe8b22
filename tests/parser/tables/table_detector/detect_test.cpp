// The text-alignment detector on whole pages: each case asserts the decision through the debug
// line the detector writes for it, and the tables it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "morvel_shared/log.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/peer_spans.h"
#include "support/span_builder.h"
#include "tavlo/limits.h"
#include "tavlo/parser/tables/table_detector/column_context.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::ColumnContext;
using tavlo::parser::table_detector::Detection;
using tavlo::parser::table_detector::group_into_rows;
using tavlo::parser::table_detector::TableDetector;
using tavlo_test::LogCapture;
using tavlo_test::Span;
using Texts = std::vector<std::vector<std::string>>;

constexpr const char* kDetectTarget = "tavlo::parser::table_detector";

struct Run {
  Detection detection;
  std::vector<std::string> lines;

  bool logged(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t count_starting(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

Run detect(std::vector<TextSpan> spans) {
  LogCapture capture(morvel_shared::log::Level::Debug);
  Run run;
  run.detection = TableDetector{}.detect(std::move(spans));
  for (const auto& record : capture.records()) {
    if (record.target == kDetectTarget) run.lines.push_back(record.message);
  }
  return run;
}

std::string dump(const Run& run) {
  std::string out;
  for (const auto& line : run.lines) out += line + "\n";
  return out;
}

// The cell texts of a converted table.
Texts cells_of(const tavlo::parser::table_detector::DetectedTable& table) {
  Texts texts;
  for (const auto& row : TableDetector::to_table_model(table).rows) {
    auto& out = texts.emplace_back();
    for (const auto& cell : row.cells) out.push_back(cell.plain_text());
  }
  return texts;
}

// Words 5 points a character wide at size 10.
TextSpan word(const std::string& text, float x, float y) {
  return Span(text).at(x, y).size(10).width(5.0f * static_cast<float>(text.size()));
}

// A line of running text of about `width` points from x.
TextSpan prose(float x, float y, float width) {
  return Span("the quick brown fox jumps over the lazy dog and runs on")
      .at(x, y)
      .size(10)
      .width(width);
}

TEST(Detect, EarlyExitsReturnEverySpanAsLeftover) {
  const auto empty = detect({});
  EXPECT_TRUE(empty.detection.tables.empty());
  EXPECT_TRUE(empty.detection.leftover.empty());
  EXPECT_EQ(empty.lines, (std::vector<std::string>{"TableDetector: starting with 0 spans",
                                                   "TableDetector: not enough spans (0 < 4)"}));

  const std::vector<TextSpan> one_row = {word("a", 72, 700), word("b", 200, 700),
                                         word("c", 300, 700), word("d", 400, 700)};
  const auto row = detect(one_row);
  EXPECT_EQ(row.detection.leftover, one_row);
  EXPECT_TRUE(row.logged("TableDetector: not enough rows (1 < 2)")) << dump(row);

  // Lines of text, one span each: no column, no broken row.
  std::vector<TextSpan> text;
  for (int i = 0; i < 6; ++i) text.push_back(prose(72, 700.0f - 14.0f * i, 400));
  const auto none = detect(text);
  EXPECT_EQ(none.detection.leftover, text);
  EXPECT_TRUE(none.logged("TableDetector: found 0 table regions")) << dump(none);
  EXPECT_TRUE(none.logged("TableDetector: no table regions found")) << dump(none);
}

TEST(Detect, AcceptsAnUnruledTableWithItsCells) {
  const Texts source = {{"Item", "2023", "2024"},
                        {"Apples", "120", "95"},
                        {"Pears", "80", "110"},
                        {"Plums", "15", "7"}};
  std::vector<TextSpan> spans;
  spans.push_back(prose(100, 760, 300));  // a line above, off the columns: left over
  for (size_t r = 0; r < source.size(); ++r) {
    const float y = 700.0f - 14.0f * static_cast<float>(r);
    for (size_t c = 0; c < 3; ++c) spans.push_back(word(source[r][c], 72.0f + 120.0f * c, y));
  }
  const auto run = detect(spans);
  ASSERT_EQ(run.detection.tables.size(), 1u) << dump(run);
  const auto& table = run.detection.tables[0];
  EXPECT_TRUE(run.logged("TableDetector: region [1..4] confidence=1.00")) << dump(run);
  EXPECT_EQ(table.confidence, 1.0f);
  EXPECT_EQ(table.columns, (std::vector<float>{70, 190, 310}));
  EXPECT_EQ(table.top, 700.0f);
  EXPECT_EQ(table.bottom, 658.0f);
  EXPECT_EQ(table.left, 72.0f);
  EXPECT_EQ(table.right, 332.0f);
  EXPECT_EQ(cells_of(table), source);
  const auto model = TableDetector::to_table_model(table);
  EXPECT_EQ(model.header_rows, 1);
  EXPECT_TRUE(model.rows[0].is_header);
  // Only the paragraph is left over.
  ASSERT_EQ(run.detection.leftover.size(), 1u);
  EXPECT_EQ(run.detection.leftover[0], spans[0]);
}

// A line above or below an unruled table that starts on its first column is the table's caption
// or note, not a row, when it stands further off than the rows do and its text runs across a
// column boundary or starts on no column of the rows between such lines, however many spans it is
// set in (a bold label and plain text); a header row set apart the same way but with its cells in
// the columns stays, even where its cells touch, and so does a line starting on a later column.
// Lines of one column further off than twice the rows' pitch stay text too, above or below; a
// header row as far off, with its cells in the columns, stays a row. Such lines leave the table as
// one run, however close they stand to one another, once the run stands off.
TEST(Detect, CaptionAndNoteLinesOnTheFirstColumnAreNotRows) {
  const Texts source = {{"Pier", "Boats", "Catch"},
                        {"North", "12", "1,250"},
                        {"South", "9", "980"},
                        {"East", "4", "315"}};
  struct Line {
    // From x 72 on, 5 points a character wide, the first in bold.
    std::vector<std::string> pieces;
    float y;
    float gap = 0;  // between pieces
    float x = 72;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    float header_gap;  // above the second row; the rows below are 14 apart
    Texts table;
    size_t leftover;
    float header_width = 0;  // the header cells' width, when not that of their text
  };
  const Case cases[] = {
      {"caption above and source below, 24 points off",
       {{{"Table 1: Catch landed at the piers in May"}, 724},
        {{"Source: the harbour master's daily log"}, 634}},
       14,
       source,
       2},
      {"caption alone", {{{"Table 1: Catch landed at the piers in May"}, 724}}, 14, source, 1},
      {"a line of text over the caption",
       {{{"The landings of the month are summed up below"}, 760},
        {{"Table 1: Catch landed at the piers in May"}, 724}},
       14,
       source,
       2},
      {"note alone, 20 points below", {{{"Figures for May, checked by hand"}, 638}}, 14, source, 1},
      {"a bold label and plain text over the table",
       {{{"Table 1:", " Catch landed at the piers in May"}, 724}},
       14,
       source,
       2},
      {"a note of several spans below",
       {{{"Note:", " figures for May,", " checked by hand"}, 638}},
       14,
       source,
       3},
      {"a header row standing off is kept", {}, 24, source, 0},
      {"a header row standing off with its cells touching is kept", {}, 24, source, 0, 118},
      {"a total standing off below, its figure in the last column, is a row",
       {{{"Total", "2,545"}, 634, 215}},
       14,
       {{"Pier", "Boats", "Catch"},
        {"North", "12", "1,250"},
        {"South", "9", "980"},
        {"East", "4", "315"},
        {"Total", "", "2,545"}},
       0},
      {"a line as close as the rows is a row",
       {{{"Table 1: Catch landed at the piers in May"}, 714}},
       14,
       {{"Table 1: Catch landed at the piers in May", "", ""},
        {"Pier", "Boats", "Catch"},
        {"North", "12", "1,250"},
        {"South", "9", "980"},
        {"East", "4", "315"}},
       0},
      {"a line 16 points over the header, within 1.2 times the rows' gap, is a row",
       {{{"Table 1: Catch landed at the piers in May"}, 716}},
       14,
       {{"Table 1: Catch landed at the piers in May", "", ""},
        {"Pier", "Boats", "Catch"},
        {"North", "12", "1,250"},
        {"South", "9", "980"},
        {"East", "4", "315"}},
       0},
      {"a line 17 points over the header, past 1.2 times the rows' gap, is text",
       {{{"Table 1: Catch landed at the piers in May"}, 717}},
       14,
       source,
       1},
      {"a note 16 points under the rows is a row, 17 points under them text",
       {{{"Figures for May, checked by hand"}, 642}, {{"Weighed on the quay"}, 625}},
       14,
       {{"Pier", "Boats", "Catch"},
        {"North", "12", "1,250"},
        {"South", "9", "980"},
        {"East", "4", "315"},
        {"Figures for May, checked by hand", "", ""}},
       1},
      {"three lines of one column, 42 points above",
       {{{"The piers report"}, 770}, {{"their landings"}, 756}, {{"at the month end"}, 742}},
       14,
       source,
       3},
      {"two lines of one column, 38 points below",
       {{{"Figures for May"}, 620}, {{"checked by hand"}, 606}},
       14,
       source,
       2},
      {"a header row 40 points off is kept", {}, 40, source, 0},
      {"a short line off every column boundary, 30 points below, under a caption and an intro "
       "whose gaps raise the pitch",
       {{{"The landings of the month are summed up below"}, 760},
        {{"Table 3:", " Catch landed at the piers"}, 724},
        {{"More text follows"}, 628}},
       14,
       source,
       4},
      {"caption and source whose plain text starts on one edge of its own",
       {{{"The landings of the month are summed up below"}, 760},
        {{"Table 3:", " Catch landed at the piers"}, 724},
        {{"Source: ", " the log"}, 634},
        {{"The piers reported daily"}, 604}},
       14,
       source,
       6},
      {"a caption 18 points under the rows and a source line 12 under it",
       {{{"Table 1:", " Catch landed at the piers"}, 640}, {{"Source: the harbour log"}, 628}},
       14,
       source,
       3},
      {"two lines of text 12 points apart, a caption 12 under them and 18 over the header",
       {{{"The landings of the month at the piers"}, 742},
        {{"are summed up in the table below"}, 730},
        {{"Table 1: Catch landed at the piers"}, 718}},
       14,
       source,
       3},
      {"a short heading on the second column, 24 points over the header, is a row",
       {{{"Landed"}, 724, 0, 192}},
       14,
       {{"", "Landed", ""},
        {"Pier", "Boats", "Catch"},
        {"North", "12", "1,250"},
        {"South", "9", "980"},
        {"East", "4", "315"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextSpan> spans;
    for (const Line& line : c.lines) {
      float x = line.x;
      for (const std::string& piece : line.pieces) {
        spans.push_back(word(piece, x, line.y));
        spans.back().is_bold = &piece == &line.pieces.front();
        x += spans.back().width + line.gap;
      }
    }
    for (size_t r = 0; r < source.size(); ++r) {
      const float y = r == 0 ? 700.0f : 700.0f - (c.header_gap - 14.0f) - 14.0f * r;
      for (size_t k = 0; k < 3; ++k) {
        spans.push_back(word(source[r][k], 72.0f + 120.0f * k, y));
        if (r == 0 && c.header_width > 0) spans.back().width = c.header_width;
      }
    }
    const auto run = detect(spans);
    ASSERT_EQ(run.detection.tables.size(), 1u) << dump(run);
    EXPECT_EQ(cells_of(run.detection.tables[0]), c.table) << dump(run);
    EXPECT_EQ(run.detection.leftover.size(), c.leftover) << dump(run);
    if (c.table == source) {
      EXPECT_EQ(run.detection.tables[0].top, 700.0f);
    }
  }
}

// A line standing off a table's edge is a row when it breaks into the columns of the rows between
// the edges' lines of one run, though no column boundary runs through it: two pieces (a total
// whose figure, wider than the others, starts just left of the last column), a span starting on
// the second column (a header whose cells touch, over two columns), or a line starting right of
// the second column (a figure alone). The columns of the rows are at 72, 192 and 312 (found 2
// points left); the lines stand 24 points off rows 14 apart.
TEST(Detect, EdgeLinesThatBreakIntoTheColumnsStayRows) {
  struct Cell {
    std::string text;
    float x;
    float width = 0;  // that of the text, 5 points a character, when 0
  };
  struct Row {
    float y;
    std::vector<Cell> cells;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Texts table;
    size_t leftover;
  };
  const Row caption = {724, {{"Table 1: Catch landed at the piers in May", 72}}};
  const std::vector<Row> catches = {{700, {{"Pier", 72}, {"Boats", 192}, {"Catch", 312}}},
                                    {686, {{"North", 72}, {"12", 192}, {"1,250", 312}}},
                                    {672, {{"South", 72}, {"9", 192}, {"980", 312}}},
                                    {658, {{"East", 72}, {"4", 192}, {"315", 312}}}};
  const Texts catch_cells = {{"Pier", "Boats", "Catch"},
                             {"North", "12", "1,250"},
                             {"South", "9", "980"},
                             {"East", "4", "315"}};
  const auto with = [](std::vector<Row> rows, std::vector<Row> more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
  };
  const auto cells_with = [&](std::vector<std::string> last) {
    Texts texts = catch_cells;
    texts.push_back(std::move(last));
    return texts;
  };
  const Case cases[] = {
      {"a total whose figure starts just left of the last column, under the rows and a caption",
       with(with({caption}, catches), {{634, {{"Total", 72}, {"12,545", 306}}}}),
       cells_with({"Total", "", "12,545"}), 1},
      {"a figure alone just left of the last column, under the rows",
       with(catches, {{634, {{"8", 306}}}}), cells_with({"", "", "8"}), 0},
      {"a header over two columns whose cells touch, over the rows",
       {{700, {{"Pier", 72, 118}, {"Boats", 192}}},
        {676, {{"North", 72}, {"12", 192}}},
        {662, {{"South", 72}, {"9", 192}}},
        {648, {{"East", 72}, {"4", 192}}}},
       {{"Pier", "Boats"}, {"North", "12"}, {"South", "9"}, {"East", "4"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextSpan> spans;
    for (const Row& row : c.rows) {
      for (const Cell& cell : row.cells) {
        spans.push_back(word(cell.text, cell.x, row.y));
        if (cell.width > 0) spans.back().width = cell.width;
      }
    }
    const auto run = detect(spans);
    ASSERT_EQ(run.detection.tables.size(), 1u) << dump(run);
    EXPECT_EQ(cells_of(run.detection.tables[0]), c.table) << dump(run);
    EXPECT_EQ(run.detection.leftover.size(), c.leftover) << dump(run);
  }
}

// Two unruled tables one above the other, further apart than their rows, are two tables when
// their columns differ; with the same columns, or columns a point aside, the gap alone does not
// part them.
TEST(Detect, StackedTablesWithDifferentColumnsStayApart) {
  const Texts zones = {{"Zone", "Boats"}, {"North", "12"}, {"South", "9"}, {"East", "4"}};
  const Texts scores = {
      {"Crew", "Zone", "Score"}, {"Marta", "North", "88"}, {"Wren", "South", "75"}};
  const Texts more_zones = {{"West", "7"}, {"Bay", "3"}};
  const Texts more_scores = {{"Star", "East", "91"}, {"Ada", "West", "64"}};
  const auto joined = [](Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    Texts upper;  // from x 72 at 700
    Texts lower;  // at 600
    float lower_x;
    std::vector<Texts> tables;
  };
  const Case cases[] = {
      {"other columns below", zones, scores, 72, {zones, scores}},
      {"the same columns", zones, more_zones, 72, {joined(zones, more_zones)}},
      {"the same columns a point to the right",
       scores,
       more_scores,
       73,
       {joined(scores, more_scores)}},
  };
  const auto place = [](std::vector<TextSpan>& spans, const Texts& rows, float x, float top) {
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t k = 0; k < rows[r].size(); ++k) {
        spans.push_back(word(rows[r][k], x + 120.0f * k, top - 14.0f * r));
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextSpan> stacked;
    place(stacked, c.upper, 72, 700);
    place(stacked, c.lower, c.lower_x, 600);
    const auto run = detect(stacked);
    ASSERT_EQ(run.detection.tables.size(), c.tables.size()) << dump(run);
    for (size_t t = 0; t < c.tables.size(); ++t) {
      EXPECT_EQ(cells_of(run.detection.tables[t]), c.tables[t]) << dump(run);
    }
    EXPECT_EQ(run.detection.tables.back().top, c.tables.size() == 2 ? 600.0f : 700.0f);
    EXPECT_TRUE(run.detection.leftover.empty());
  }
}

// A table set under a paragraph whose lines start where its labels do, each cell a figure over a
// note set at another indent, with its caption set beside its last rows on a leading of its own
// and running on below them: the rows read as a table of the cells, the caption as text.
TEST(Detect, ATableWithItsCaptionBesideItReadsItsCells) {
  const auto at = [](const std::string& text, float x, float y, float width) {
    return Span(text).at(x, y).size(8.5f).width(width);
  };
  std::vector<TextSpan> spans;
  // A running head set flush right in the margin beside the first lines.
  spans.push_back(Span("Open text").at(51, 589).size(10).width(80));
  spans.push_back(Span("Shift").at(437, 589).size(13).width(56));
  spans.push_back(prose(51, 576, 346));
  spans.push_back(Span("work").at(424, 576).size(13).width(69));
  spans.push_back(prose(63, 564, 334));
  for (int i = 0; i < 6; ++i) spans.push_back(prose(51, 552.0f - 11.4f * i, 346));
  const Texts figures = {{"Training", "1.55, ns", "1.42, ns"},
                         {"Family involvement", "1.99, ns", "1.07, ns"},
                         {"Both", "2.998", "2.10, ns"}};
  const char* caption[] = {"Table II.", "Effect of", "training and", "family"};
  float y = 420;
  Texts expected;
  for (size_t r = 0; r < figures.size(); ++r) {
    spans.push_back(at(figures[r][0], 51, y, 5.0f * static_cast<float>(figures[r][0].size())));
    spans.push_back(at(figures[r][1], 254, y, 25.9f));
    spans.push_back(at(figures[r][2], 370.3f, y, 25.9f));
    if (r == 2) spans.push_back(at(caption[1], 422.9f, y + 3.3f, 70.3f));
    expected.push_back(figures[r]);
    y -= 9.5f;
    for (const float shift : {0.0f, 116.3f}) {
      spans.push_back(at("df", 235.4f + shift, y, 7));
      spans.push_back(at("=", 245.1f + shift, y, 6.6f));
      spans.push_back(at("1", 254 + shift, y, 4));
    }
    if (r >= 1) spans.push_back(at(caption[r == 1 ? 0 : 2], 417.5f, y + 3.3f, 75.6f));
    expected.push_back({"", "df = 1", "df = 1"});
    y -= 9.5f;
  }
  spans.push_back(at(caption[3], 426.3f, y + 3.3f, 66.9f));

  const auto run = detect(spans);
  ASSERT_EQ(run.detection.tables.size(), 1u) << dump(run);
  EXPECT_EQ(cells_of(run.detection.tables[0]), expected) << dump(run);
  std::vector<std::string> left_over;
  for (const auto& span : run.detection.leftover) {
    if (span.x > 400 && span.font_size < 10) left_over.push_back(span.text);
  }
  EXPECT_EQ(left_over,
            (std::vector<std::string>{"Table II.", "Effect of", "training and", "family"}))
      << dump(run);

  // Prose with a caption beside its last lines stays text.
  std::vector<TextSpan> text;
  for (int i = 0; i < 6; ++i) {
    const float line = 420.0f - 11.4f * static_cast<float>(i);
    text.push_back(prose(51, line, 346));
    if (i >= 3) text.push_back(at(caption[i - 3], 417.5f, line + 3.3f, 75.6f));
  }
  text.push_back(at(caption[3], 426.3f, 420.0f - 11.4f * 6 + 3.3f, 66.9f));
  const auto none = detect(text);
  EXPECT_TRUE(none.detection.tables.empty()) << dump(none);
}

TEST(Detect, MergesTheLinesOfWrappedCells) {
  // Two columns wrap every cell onto two lines (10 points apart) while logical rows are 25
  // points apart; the labels of the first column stand on the first line of each row.
  struct Logical {
    const char* label;
    const char* taste[2];
    const char* origin[2];
  };
  const Logical logical[] = {{"Apple", {"Red and", "sweet."}, {"Grown in", "Spain."}},
                             {"Lemon", {"Yellow and", "sour."}, {"Grown in", "Italy."}},
                             {"Lime", {"Green and", "bitter."}, {"Grown in", "Mexico."}}};
  std::vector<TextSpan> spans = {word("Fruit", 72, 700), word("Taste", 200, 700),
                                 word("Origin", 330, 700)};
  float y = 700;
  for (const auto& row : logical) {
    y -= 25;
    spans.push_back(word(row.label, 72, y));
    spans.push_back(word(row.taste[0], 200, y));
    spans.push_back(word(row.origin[0], 330, y));
    spans.push_back(word(row.taste[1], 200, y - 10));
    spans.push_back(word(row.origin[1], 330, y - 10));
  }
  const auto run = detect(spans);
  ASSERT_EQ(run.detection.tables.size(), 1u) << dump(run);
  EXPECT_TRUE(run.logged("TableDetector: region [0..6] confidence=1.00")) << dump(run);
  const auto& table = run.detection.tables[0];
  ASSERT_EQ(table.rows.size(), 4u) << dump(run);
  // The bottom is the last printed line, not the last merged row.
  EXPECT_EQ(table.bottom, 615.0f);
  EXPECT_EQ(table.rows[1].y, 675.0f);
  // Merged spans read line after line, not re-sorted by x.
  EXPECT_EQ(table.rows[1].spans[3].text, "sweet.");
  EXPECT_EQ(cells_of(table), (Texts{{"Fruit", "Taste", "Origin"},
                                    {"Apple", "Red and sweet.", "Grown in Spain."},
                                    {"Lemon", "Yellow and sour.", "Grown in Italy."},
                                    {"Lime", "Green and bitter.", "Grown in Mexico."}}));
  EXPECT_TRUE(run.detection.leftover.empty());
}

TEST(Detect, FindsARightAlignedNumbersColumn) {
  // Figures end at 300 and start between 262 and 281; the labels end by 230.
  const Texts source = {
      {"Rent", "1,250"}, {"Food", "980"}, {"Travel", "45"}, {"Books", "7"}, {"Taxes", "2,200"}};
  std::vector<TextSpan> spans;
  for (size_t r = 0; r < source.size(); ++r) {
    const float y = 700.0f - 14.0f * static_cast<float>(r);
    spans.push_back(word(source[r][0], 72, y));
    const float w = 5.0f * static_cast<float>(source[r][1].size());
    spans.push_back(word(source[r][1], 300.0f - w - 6.0f, y));
  }
  const auto run = detect(spans);
  ASSERT_EQ(run.detection.tables.size(), 1u) << dump(run);
  const auto& table = run.detection.tables[0];
  ASSERT_EQ(table.columns.size(), 2u);
  EXPECT_EQ(table.columns[0], 70.0f);
  // The channel left of the column, between the labels and the widest figure.
  EXPECT_GT(table.columns[1], 102.0f);
  EXPECT_LT(table.columns[1], 269.0f);
  EXPECT_EQ(cells_of(table), source);
}

TEST(Detect, RejectsListsAndTablesOfContents) {
  std::vector<TextSpan> contents;
  const char* titles[] = {"Introduction", "Methods", "Results", "Discussion"};
  const char* pages[] = {"1", "5", "12", "20"};
  for (int r = 0; r < 4; ++r) {
    const float y = 700.0f - 14.0f * r;
    contents.push_back(word(titles[r], 72, y));
    contents.push_back(word(pages[r], 400, y));
  }
  const auto toc = detect(contents);
  EXPECT_TRUE(toc.detection.tables.empty());
  EXPECT_TRUE(toc.logged("TableDetector: skipping region \u2014 table of contents")) << dump(toc);
  EXPECT_EQ(toc.detection.leftover, contents);

  // Two chapters of three pieces, their page numbers apart, under a section and a licence whose
  // leaders run on to their page numbers in one piece, across every column (their numbers, one
  // figure, stand right of those of the chapters): trimmed of those two lines, the chapters left
  // would not read as contents, but they are.
  std::vector<TextSpan> chapters;
  const auto entry = [&](const char* title, float x, const char* page, float y) {
    chapters.push_back(Span(title).at(x, y).size(10).width(442 - x));
    chapters.push_back(word(page, 446, y));
  };
  const auto chapter = [&](const char* number, const char* title, const char* page, float y) {
    chapters.push_back(word(number, 90, y));
    chapters.push_back(Span(title).at(114, y).size(10).width(300));
    chapters.push_back(word(page, 440, y));
  };
  entry("Contributors to the manual . . . . . . . . . . . . . . .", 105, "1", 700);
  entry("GNU GENERAL PUBLIC LICENSE . . . . . . . . . . . . . . .", 90, "2", 686);
  chapter("2", "A Brief Introduction", "13", 672);
  chapter("3", "Arrays", "14", 658);
  const auto edged = detect(chapters);
  EXPECT_TRUE(edged.detection.tables.empty()) << dump(edged);
  EXPECT_EQ(edged.detection.leftover.size(), chapters.size());

  // Bullets hung 28 points before their items.
  std::vector<TextSpan> list;
  const char* items[] = {"Buy milk", "Call the bank", "Water plants", "Pay rent"};
  for (int r = 0; r < 4; ++r) {
    const float y = 700.0f - 14.0f * r;
    list.push_back(Span("\u2022").at(72, y).size(10).width(4));
    list.push_back(word(items[r], 100, y));
  }
  const auto bullets = detect(list);
  EXPECT_TRUE(bullets.detection.tables.empty());
  EXPECT_TRUE(
      bullets.logged("TableDetector: list markers: bullets=4, numbers=0, total rows=4, "
                     "bullet_ratio=1.00, total_ratio=1.00"))
      << dump(bullets);
  EXPECT_TRUE(bullets.logged("TableDetector: skipping region \u2014 detected as list pattern"))
      << dump(bullets);
}

TEST(Detect, BulletsBeforeHalfTheRowsOfThreeColumnsAreAList) {
  // Three columns of figures; bullets open the first cell of two rows of four.
  const auto page = [](int bulleted) {
    std::vector<TextSpan> spans;
    const char* names[] = {"Apples", "Pears", "Plums", "Cherries"};
    for (int r = 0; r < 4; ++r) {
      const float y = 700.0f - 14.0f * r;
      if (r < bulleted) spans.push_back(Span("\u2022").at(62, y).size(10).width(4));
      spans.push_back(word(names[r], 72, y));
      spans.push_back(word(std::to_string(120 + 7 * r), 200, y));
      spans.push_back(word(std::to_string(30 + 3 * r), 300, y));
    }
    return spans;
  };
  const auto half = detect(page(2));
  EXPECT_TRUE(half.detection.tables.empty()) << dump(half);
  EXPECT_TRUE(
      half.logged("TableDetector: list markers: bullets=2, numbers=0, total rows=4, "
                  "bullet_ratio=0.50, total_ratio=0.50"))
      << dump(half);
  EXPECT_TRUE(half.logged("TableDetector: skipping region \u2014 detected as list pattern"))
      << dump(half);
  const auto one = detect(page(1));
  EXPECT_FALSE(one.logged("TableDetector: skipping region \u2014 detected as list pattern"))
      << dump(one);
}

// Rows set across the lines (turned, as a chart's ticks up its side are once the page is read
// upright) over or under rows of the lines, three cells each on the same three columns: turned
// rows may only head a table, as its turned column heads do, fewer of them than the rows under
// them. As many turned rows as rows of the lines (two plots' ticks up their sides over the ticks
// and titles under them) are a chart's labels, and so is a turned row under a row of the lines
// (ticks set turned under an axis, under the ticks up its side); neither is a table.
TEST(Detect, TurnedRowsHeadATableOrAreAChartsLabels) {
  const auto turned = [](const std::string& text, float x, float y) {
    TextSpan span = Span(text).at(x, y).size(8).width(10.4f);
    span.turned = true;
    return span;
  };
  const auto row = [&](bool across, const std::vector<std::string>& cells, float y) {
    std::vector<TextSpan> spans;
    for (size_t k = 0; k < cells.size(); ++k) {
      const float x = 72.0f + 120.0f * static_cast<float>(k);
      spans.push_back(across ? turned(cells[k], x, y) : word(cells[k], x, y));
    }
    return spans;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<TextSpan>> rows;
    bool table;
  };
  const std::vector<std::string> heads = {"Pier", "Boats", "Catch"};
  const std::vector<std::string> ticks = {"0.5", "0.5", "0.5"};
  const std::vector<std::string> low_ticks = {"0.0", "0.0", "0.0"};
  const std::vector<std::string> north = {"North", "12", "1250"};
  const std::vector<std::string> south = {"South", "9", "980"};
  const std::vector<std::string> titles = {"Day", "Week", "Month"};
  const Case cases[] = {
      {"a turned head row over two rows",
       {row(true, heads, 740), row(false, north, 700), row(false, south, 680)},
       true},
      {"two turned rows over two rows",
       {row(true, ticks, 740), row(true, low_ticks, 700), row(false, north, 680),
        row(false, titles, 660)},
       false},
      {"a turned row under two rows",
       {row(false, north, 740), row(false, south, 720), row(true, ticks, 680)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TextSpan> spans;
    for (const auto& r : c.rows) spans.insert(spans.end(), r.begin(), r.end());
    const auto run = detect(spans);
    EXPECT_EQ(run.detection.tables.size(), c.table ? 1u : 0u) << dump(run);
    EXPECT_EQ(run.logged("TableDetector: skipping region \u2014 its rows are labels set across "
                         "the lines, as a chart's ticks are"),
              !c.table)
        << dump(run);
  }
}

TEST(Detect, RejectsATwoColumnPage) {
  // Two columns of figures filled from edge to edge, 3 points apart: too close for the
  // segmentation to see a gutter, and no words to read as running text, so only the two-column
  // page test tells them from a table.
  std::vector<TextSpan> spans;
  const char* figures = "1024 2048 4096 8192 1638 3276 6553 1310 2621 5242 1048 2097";
  for (int r = 0; r < 12; ++r) {
    const float y = 700.0f - 12.0f * r;
    spans.push_back(Span(figures).at(72, y).size(10).width(230));
    spans.push_back(Span(figures).at(305, y).size(10).width(240));
  }
  const auto run = detect(spans);
  EXPECT_TRUE(run.detection.tables.empty());
  EXPECT_TRUE(
      run.logged("TableDetector: multicolumn check rows=12 cols=2 layout_cols=2 => "
                 "REJECT-AS-LAYOUT"))
      << dump(run);
  EXPECT_TRUE(run.logged("TableDetector: skipping region \u2014 looks like 2-column page layout"))
      << dump(run);
  EXPECT_EQ(run.detection.leftover, spans);
}

// Three numbered paragraphs of full lines at 170, their numbers hung at 156, with notes in a
// column at 72 level with some of their lines: on lines that follow each other, one beside the
// second paragraph's last line and one of two lines beside the third paragraph's first two, and
// with or without one beside each of the first two paragraphs' first lines. The rows of the notes
// on lines that follow each other line up as two columns, but the first is a column of notes the
// layout reads each before its paragraph: no table.
TEST(Detect, AColumnOfSideNotesBesideParagraphsIsNoTable) {
  for (const bool first_lines : {true, false}) {
    SCOPED_TRACE(first_lines);
    std::vector<TextSpan> spans;
    float y = 700;
    const char* const numbers[] = {"1.", "2.", "3."};
    for (int p = 0; p < 3; ++p) {
      spans.push_back(word(numbers[p], 156, y));
      for (int l = 0; l < 4; ++l) spans.push_back(prose(170, y - 13.0f * l, 360));
      if (first_lines && p < 2) {
        spans.push_back(Span(p == 0 ? "Repair" : "Payment of rent").at(72, y).size(9).width(60));
      }
      if (p == 1) spans.push_back(Span("Late payment").at(72, y - 39).size(9).width(55));
      if (p == 2) {
        spans.push_back(Span("Notice to end the").at(72, y).size(9).width(70));
        spans.push_back(Span("agreement").at(72, y - 11).size(9).width(42));
      }
      y -= 60;
    }
    const auto run = detect(spans);
    EXPECT_TRUE(run.detection.tables.empty()) << dump(run);
    EXPECT_TRUE(
        run.logged("TableDetector: skipping region \u2014 its first column is side notes "
                   "beside the lines of the page's paragraphs"))
        << dump(run);
  }
}

// A text column on the left and, on the right, a column of text that holds a small table: the
// rows of the table also hold lines of the left column.
std::vector<TextSpan> table_beside_text() {
  std::vector<TextSpan> spans;
  for (int r = 0; r < 16; ++r) {
    const float y = 700.0f - 12.0f * r;
    spans.push_back(prose(72, y, 220));
    if (r >= 5 && r < 11) {
      const int k = r - 5;
      spans.push_back(word(k == 0 ? "Town" : "Town" + std::to_string(k), 320, y));
      spans.push_back(word(std::to_string(100 + 37 * k), 400, y));
      spans.push_back(word(std::to_string(9 * k + 3) + ".5", 480, y));
    } else {
      spans.push_back(prose(320, y, 220));
    }
  }
  return spans;
}

TEST(Detect, SplitsARegionAtAReadingBoundaryAndDetectsEachSide) {
  const auto spans = table_beside_text();
  const auto run = detect(spans);
  EXPECT_EQ(run.count_starting("TableDetector: region [0..15] reaches across a reading boundary at "
                               "x="),
            1u)
      << dump(run);
  ASSERT_EQ(run.detection.tables.size(), 1u) << dump(run);
  const auto& table = run.detection.tables[0];
  EXPECT_EQ(table.columns, (std::vector<float>{320, 400, 480}));
  ASSERT_EQ(table.rows.size(), 6u);
  // Span indices refer to the outer input: the table's spans are the outer spans at them.
  for (const auto& row : table.rows) {
    for (size_t k = 0; k < row.spans.size(); ++k) {
      EXPECT_EQ(spans.at(row.span_indices[k]), row.spans[k]);
    }
  }
  EXPECT_EQ(run.detection.leftover.size(), spans.size() - 18);
  for (const auto& span : run.detection.leftover) EXPECT_LT(span.y, 800.0f);
}

TEST(Detect, ASplitThatWouldRepeatItselfEnds) {
  // Two text columns with a gutter between them. The right column's spans carry a negative
  // width: the segmentation measures them by their text and sees the gutter, but their centres
  // lie left of it, so every span of the region (which is every span of the page) lies on one
  // side. Splitting would hand the same spans to the next call, which would
  // meet the same boundary again; the region is judged whole instead.
  std::vector<TextSpan> spans;
  for (int r = 0; r < 12; ++r) {
    const float y = 700.0f - 12.0f * r;
    spans.push_back(prose(72, y, 230));
    spans.push_back(Span("the quick brown fox jumps over the lazy dog and runs on")
                        .at(320, y)
                        .size(10)
                        .width(-700));
  }
  // The region does cross a boundary of the page's reading regions.
  const auto rows = group_into_rows(spans, 0.4f);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_TRUE(ColumnContext::of(spans).boundary_straddled_by(rows, spans).has_value());

  const auto run = detect(spans);
  EXPECT_EQ(run.count_starting("TableDetector: starting with"), 1u) << dump(run);
  EXPECT_EQ(run.count_starting("TableDetector: region [0..11] reaches across"), 0u) << dump(run);
  // The region went on to the later checks.
  EXPECT_EQ(run.count_starting("TableDetector: list markers:"), 1u) << dump(run);
}

// Real pages, their spans read by mutool (see support/peer_spans.h).

Texts detected_cells(const std::vector<TextSpan>& spans, size_t& tables) {
  const auto detection = TableDetector{}.detect(spans);
  tables = detection.tables.size();
  return detection.tables.empty() ? Texts{} : cells_of(detection.tables[0]);
}

TEST(DetectPages, ReportlabTableWithoutRules) {
  // tests/fixtures/table_detector/make_plain_table.py: the cells as its source writes them, the
  // footnote mark folded into its label; the lines of text above and below are left over.
  const auto spans =
      tavlo_test::peer_spans(tavlo_test::fixture_path("table_detector/plain_table.pdf"));
  ASSERT_TRUE(spans.has_value());
  size_t tables = 0;
  EXPECT_EQ(detected_cells(*spans, tables), (Texts{{"Item", "2023", "2024"},
                                                   {"Revenue1", "1,250", "13,400"},
                                                   {"Costs", "980", "1,010"},
                                                   {"Staff", "45", "2,200"},
                                                   {"Net result", "7", "330"}}));
  EXPECT_EQ(tables, 1u);
}

TEST(DetectPages, ReportlabCaptionAndStackedTables) {
  // tests/fixtures/table_detector/make_table_edges.py: the caption and source line in one run of
  // text each, then with their labels in bold.
  for (const char* name : {"caption_table.pdf", "label_caption_table.pdf"}) {
    SCOPED_TRACE(name);
    const auto caption =
        tavlo_test::peer_spans(tavlo_test::fixture_path(std::string("table_detector/") + name));
    ASSERT_TRUE(caption.has_value());
    size_t tables = 0;
    EXPECT_EQ(detected_cells(*caption, tables), (Texts{{"Pier", "Boats", "Catch (kg)"},
                                                       {"North", "12", "1,250"},
                                                       {"South", "9", "980"},
                                                       {"East", "4", "315"}}));
    EXPECT_EQ(tables, 1u);
  }

  const auto stacked =
      tavlo_test::peer_spans(tavlo_test::fixture_path("table_detector/stacked_tables.pdf"));
  ASSERT_TRUE(stacked.has_value());
  const auto detection = TableDetector{}.detect(*stacked);
  ASSERT_EQ(detection.tables.size(), 2u);
  EXPECT_EQ(cells_of(detection.tables[0]),
            (Texts{{"Zone", "Boats"}, {"North", "12"}, {"South", "9"}, {"East", "4"}}));
  EXPECT_EQ(cells_of(detection.tables[1]), (Texts{{"Crew", "Zone", "Score"},
                                                  {"Marta", "North", "88"},
                                                  {"Wren", "South", "75"},
                                                  {"Star", "East", "91"}}));
}

TEST(DetectPages, GroffTblTableWithoutRules) {
  // tests/fixtures/table_detector/tbl_table.ms. tbl right-aligns the figures, so in the last row
  // ("West", "7", "33", "40") only the label starts on a column: a quarter of its spans, below
  // the share that makes a row aligned, and the region ends above it. That row stays text.
  const auto spans =
      tavlo_test::peer_spans(tavlo_test::fixture_path("table_detector/tbl_table.pdf"));
  ASSERT_TRUE(spans.has_value());
  size_t tables = 0;
  EXPECT_EQ(detected_cells(*spans, tables), (Texts{{"Region", "Q1", "Q2", "Total"},
                                                   {"North", "1200", "1350", "2550"},
                                                   {"South", "980", "1010", "1990"},
                                                   {"East", "15", "2200", "2215"}}));
  EXPECT_EQ(tables, 1u);
}

std::string without_white_space(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  }
  return out;
}

std::string unescape_xml(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string_view(from).size(), to);
    }
  }
  return text;
}

// The first table of an ICDAR 2013 structure file: its page and the non-empty cell texts of
// each row in column order, white space removed.
struct GroundTruth {
  int page = 0;
  Texts rows;
};

std::optional<GroundTruth> read_ground_truth(const std::filesystem::path& path) {
  const auto bytes = tavlo_test::read_file(path);
  if (!bytes) return std::nullopt;
  std::string xml(bytes->begin(), bytes->end());
  xml = xml.substr(0, xml.find("<table id='2'"));
  std::smatch match;
  if (!std::regex_search(xml, match, std::regex("<region[^>]*page='(\\d+)'"))) return std::nullopt;
  GroundTruth truth;
  truth.page = std::stoi(match[1]);
  std::map<int, std::map<int, std::string>> cells;
  const std::regex cell(
      "<cell[^>]*start-row='(\\d+)' start-col='(\\d+)'[^>]*>[\\s\\S]*?<content>([\\s\\S]*?)"
      "</content>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cell); it != std::sregex_iterator();
       ++it) {
    cells[std::stoi((*it)[1])][std::stoi((*it)[2])] = without_white_space(unescape_xml((*it)[3]));
  }
  for (const auto& [row, columns] : cells) {
    auto& texts = truth.rows.emplace_back();
    for (const auto& [column, text] : columns) {
      if (!text.empty()) texts.push_back(text);
    }
  }
  return truth;
}

// Tables of the ICDAR 2013 competition set, found from the alignment of their text alone: every
// row of the published structure appears, cell by cell and in order, as a row of the one table
// the detector finds. The peer joins the glyphs of a word without the spaces a text pass would
// insert at wide TJ gaps, so texts are compared without white space.
TEST(DetectPages, Icdar2013TablesMatchTheirPublishedCells) {
  const std::filesystem::path root =
      std::filesystem::path(TAVLO_CORPUS_DIR) / "tabula-java/icdar2013/competition-dataset-us";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  for (const char* name : {"us-029", "us-039"}) {
    SCOPED_TRACE(name);
    const auto truth = read_ground_truth(root / (std::string(name) + "-str.xml"));
    ASSERT_TRUE(truth.has_value());
    ASSERT_FALSE(truth->rows.empty());
    const auto spans = tavlo_test::peer_spans(root / (std::string(name) + ".pdf"),
                                              static_cast<uint32_t>(truth->page));
    ASSERT_TRUE(spans.has_value());
    const auto detection = TableDetector{}.detect(*spans);
    ASSERT_EQ(detection.tables.size(), 1u);
    Texts found;
    for (const auto& row : TableDetector::to_table_model(detection.tables[0]).rows) {
      auto& texts = found.emplace_back();
      for (const auto& cell : row.cells) {
        const auto text = without_white_space(cell.plain_text());
        if (!text.empty()) texts.push_back(text);
      }
    }
    // No rows beyond the published ones.
    EXPECT_EQ(found.size(), truth->rows.size());
    // The published rows, in order, among the table's rows.
    size_t at = 0;
    for (const auto& expected : truth->rows) {
      const auto hit =
          std::find(found.begin() + static_cast<std::ptrdiff_t>(at), found.end(), expected);
      EXPECT_NE(hit, found.end()) << "row not found in order: " << testing::PrintToString(expected);
      if (hit != found.end()) at = static_cast<size_t>(hit - found.begin()) + 1;
    }
  }
}

}  // namespace
