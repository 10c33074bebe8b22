// Region tests of the text-alignment detector.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "morvel_shared/log.h"
#include "support/log_capture.h"
#include "support/row_builder.h"
#include "support/span_builder.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::CellTexts;
using tavlo::parser::table_detector::is_running_text_row;
using tavlo::parser::table_detector::RowRange;
using tavlo::parser::table_detector::TableDetector;
using tavlo::parser::table_detector::TableRowData;
using tavlo::parser::table_detector::without_heading_ends;
using tavlo_test::row_of;
using tavlo_test::Span;

// Test names may hold only letters, digits and underscores, so the suites below number their cases
// and leave the sentence in `fault` to the failure message.
std::string rejection_name_of(size_t index) { return "case" + std::to_string(index); }

// Shared by the three suites that judge cell texts alone. The outer list holds rows, the inner one
// the cells of a row, and an empty string is an empty cell.
struct CellsCase {
  const char* fault;
  CellTexts cells;
  bool expected;
};

class ReadsAsGrid : public testing::TestWithParam<CellsCase> {};
TEST_P(ReadsAsGrid, Judges) {
  EXPECT_EQ(TableDetector::reads_as_grid(GetParam().cells), GetParam().expected)
      << GetParam().fault;
}

// Three rows of four cells, `filled` of them holding `words` words each.
CellTexts grid(size_t filled, const std::string& text) {
  // Cells are filled row by row: nine of them fill two rows and the first cell of the third.
  // `filled` must not exceed 12, or the index would leave the grid.
  CellTexts cells(3, std::vector<std::string>(4));
  for (size_t i = 0; i < filled; ++i) cells[i / 4][i % 4] = text;
  return cells;
}

// A grid needs three rows, three quarters of its cells filled and no more than four words a filled
// cell on average. Nine of 12 cells is exactly three quarters, and 9 * 4 = 36 words still pass.
// The last case has three filled cells and so a limit of 12: split at ASCII spaces alone, its
// first cell would be one word and the total 1 + 5 + 5 = 11 would pass.
INSTANTIATE_TEST_SUITE_P(
    Rejection, ReadsAsGrid,
    testing::Values(CellsCase{"2 rows are never a grid", {{"a", "b"}, {"c", "d"}}, false},
                    CellsCase{"9 of 12 filled, 4 words each: 36 words",
                              grid(9, "one two three four"), true},
                    CellsCase{"9 of 12 filled, 5 words each: 45 > 36",
                              grid(9, "one two three four five"), false},
                    CellsCase{"8 of 12 filled is less than three quarters", grid(8, "one"), false},
                    CellsCase{"rows without cells", {{}, {}, {}}, false},
                    CellsCase{"words are split at any Unicode white space: 15 words > 12",
                              {{"a\u00a0b\u3000c\u2003d\u202fe"}, {"v w x y z"}, {"v w x y z"}},
                              false}),
    [](const auto& info) { return rejection_name_of(info.index); });

// The last cell of a row is read as its page number and the cells before it as the entry's title.
class TableOfContents : public testing::TestWithParam<CellsCase> {};
TEST_P(TableOfContents, Judges) {
  EXPECT_EQ(TableDetector::is_table_of_contents(GetParam().cells), GetParam().expected)
      << GetParam().fault;
}

// Entries are enough when 4 * entries >= 3 * rows: two of four give 8 against 12 and fail. An
// empty last cell only leaves its row out of that count, while a text there that is no page number
// rejects the region: in the case with "see below" the other three rows would have met the bound.
// Page numbers may repeat but not fall, and they end at 4294967295, the largest unsigned 32-bit
// value. Roman numbers take no part in that order.
INSTANTIATE_TEST_SUITE_P(
    Rejection, TableOfContents,
    testing::Values(
        CellsCase{"page numbers 1, 5, 12, 20",
                  {{"Introduction", "1"}, {"Methods", "5"}, {"Results", "12"}, {"Index", "20"}},
                  true},
        CellsCase{"a decreasing page number",
                  {{"Introduction", "1"}, {"Methods", "5"}, {"Results", "3"}, {"Index", "20"}},
                  false},
        CellsCase{"equal neighbours and a leading + are allowed",
                  {{"Preface", "+1"}, {"Methods", "5"}, {"Results", "5"}, {"Index", "+20"}},
                  true},
        CellsCase{
            "words in the last column",
            {{"Introduction", "1"}, {"Methods", "see below"}, {"Results", "12"}, {"Index", "20"}},
            false},
        CellsCase{"a roman number counts as an entry but not as a page number",
                  {{"Preface", "iv"}, {"Introduction", "1"}, {"Methods", "5"}, {"Results", "12"}},
                  true},
        CellsCase{"d and m are not roman page numbers here",
                  {{"Preface", "md"}, {"Introduction", "1"}, {"Methods", "5"}, {"Results", "12"}},
                  false},
        CellsCase{"two numbered entries and two rows without a number",
                  {{"Introduction", "1"}, {"A note", ""}, {"Methods", "5"}, {"Another", ""}},
                  false},
        CellsCase{"a page number alone in its row",
                  {{"Introduction", "1"}, {"", "3"}, {"Results", "12"}, {"Index", "20"}},
                  false},
        CellsCase{"a minus sign is not a page number",
                  {{"A", "1"}, {"B", "-5"}, {"C", "12"}, {"D", "20"}},
                  false},
        CellsCase{"+ alone is not a page number",
                  {{"A", "1"}, {"B", "+"}, {"C", "12"}, {"D", "20"}},
                  false},
        CellsCase{"a number beyond 32 bits is not a page number",
                  {{"A", "1"}, {"B", "4294967296"}, {"C", "12"}, {"D", "20"}},
                  false},
        CellsCase{"4294967295 still is",
                  {{"A", "1"}, {"B", "5"}, {"C", "12"}, {"D", "4294967295"}},
                  true},
        CellsCase{"one column is not enough", {{"1"}, {"5"}, {"12"}}, false},
        CellsCase{"no rows", {}, false},
        CellsCase{"three of four rows are entries: 4 x 3 >= 3 x 4",
                  {{"A", "1"}, {"B", "5"}, {"C", ""}, {"D", "20"}},
                  true}),
    [](const auto& info) { return rejection_name_of(info.index); });

// Each column is read downwards: a pair is a filled cell and the filled cell right below it, and
// the verdict depends on how many pairs read on as one sentence.
class ColumnsReadAsProse : public testing::TestWithParam<CellsCase> {};
TEST_P(ColumnsReadAsProse, Judges) {
  EXPECT_EQ(TableDetector::columns_read_as_prose(GetParam().cells), GetParam().expected)
      << GetParam().fault;
}

// A pair continues when the upper cell is not closed by punctuation and the lower starts in lower
// case, or when the upper ends in a hyphen. In the first case all four pairs do. In the accented
// one only the pair ending in "puis" would, if case were known for ASCII alone. For the figures
// over notes, "df" under an open "ns" looks like a continuation and up to 6 of the 10 pairs would
// count, so such pairs are excepted. The three cases after it keep that exception from reaching
// prose with digits and index entries.
INSTANTIATE_TEST_SUITE_P(
    Rejection, ColumnsReadAsProse,
    testing::Values(
        CellsCase{"prose split in two columns: sentences continue down both",
                  {{"The committee met on", "Members agreed that"},
                   {"the first day and", "the budget would be"},
                   {"discussed the plan.", "raised next year."}},
                  true},
        CellsCase{"a column of numbers compares pairs but continues none",
                  {{"Revenue", "12"}, {"Costs", "7"}, {"Profit", "5"}},
                  false},
        CellsCase{"a single compared pair never decides",
                  {{"the committee met"}, {"on the first day"}},
                  false},
        CellsCase{"a hyphen at the end continues whatever follows",
                  {{"inter-"}, {"National"}, {"multi-"}, {"Lateral"}},
                  true},
        CellsCase{"closing punctuation ends the cell",
                  {{"done."}, {"then"}, {"finished)"}, {"again"}},
                  false},
        CellsCase{"a lower-case letter outside ASCII continues",
                  {{"caf\u00e9 et"}, {"\u00e9t\u00e9 chaud"}, {"puis"}, {"\u00e0 la fin"}},
                  true},
        CellsCase{"empty cells break the pairs",
                  {{"the committee met"}, {""}, {"on the first day"}, {""}},
                  false},
        CellsCase{"no rows", {}, false},
        CellsCase{"a figure over its note does not continue into it",
                  {{"1.55, ns", "1.42, ns"},
                   {"df = 1", "df = 1"},
                   {"1.99, ns", "1.07, ns"},
                   {"df = 1", "df = 1"},
                   {"2.998 *", "2.10, ns"},
                   {"df = 2", "df = 2"}},
                  false},
        CellsCase{"a line opening with a number still continues into prose",
                  {{"2019 saw the plan", "Members agreed that"},
                   {"approved by all", "the budget would be"},
                   {"and put in place.", "raised next year."}},
                  true},
        CellsCase{"so does a short line with a number over a word with digits",
                  {{"12 of the", "3 of them"}, {"sigma2 was", "var2 is"}, {"the end.", "done."}},
                  true},
        CellsCase{"a word ending in a number over another does not make a figure",
                  {{"gettext , 261", "as , 1210"},
                   {"glob2rx , 2141", "as.data.frame , 28"},
                   {"grep , 266", "callGeneric , 1213"}},
                  true}),
    [](const auto& info) { return rejection_name_of(info.index); });

// Rows of spans at the given x positions.
std::vector<TableRowData> rejection_rows_at(const std::vector<std::vector<float>>& lefts) {
  // Only the left edges matter to these tests, so the spans have no width set. Each inner list
  // becomes one row, 14 below the one before.
  std::vector<TableRowData> rows;
  float y = 700;
  for (const auto& row : lefts) {
    std::vector<TextSpan> spans;
    for (const float x : row) spans.push_back(Span("w").at(x, y).size(10));
    rows.push_back(row_of(spans));
    y -= 14;
  }
  return rows;
}

// Rows and column edges with the verdict expected: `sparse` is true when some column holds too few
// spans for the number of rows.
struct SparseCase {
  const char* fault;
  std::vector<TableRowData> rows;
  std::vector<float> columns;
  bool sparse;
};

class SparseMisdetection : public testing::TestWithParam<SparseCase> {};
TEST_P(SparseMisdetection, Judges) {
  const auto& c = GetParam();
  EXPECT_EQ(TableDetector::is_sparse_misdetection(c.rows, c.columns), c.sparse) << c.fault;
}

// Starts from rows that hold only a label at 72 and replaces the first ones with `extra`, so a
// case spells out just the rows that differ. `extra` must not be longer than `rows`, since it is
// written by index.
std::vector<std::vector<float>> labels_with(size_t rows, std::vector<std::vector<float>> extra) {
  std::vector<std::vector<float>> lefts(rows, std::vector<float>{72});
  for (size_t i = 0; i < extra.size(); ++i) lefts[i] = extra[i];
  return lefts;
}

// With eight rows each column needs two spans. A span belongs to the last column whose edge is at
// most about 5 to its right: with an edge at 300, 295.1 belongs to it and 294.9 to the label
// column, which leaves the second one empty. Spans are counted, not rows, so 300 and 310 in one
// row are enough. In the case with spans at 10 the counts are 2 and 6; if those two were dropped,
// column 0 would hold none and the verdict would turn.
INSTANTIATE_TEST_SUITE_P(
    Rejection, SparseMisdetection,
    testing::Values(
        SparseCase{"5 rows are never judged",
                   rejection_rows_at(labels_with(5, {{72, 300}})),
                   {72, 300},
                   false},
        SparseCase{"8 rows need 2 spans a column: one value in the second is sparse",
                   rejection_rows_at(labels_with(8, {{72, 300}})),
                   {72, 300},
                   true},
        SparseCase{"two values are enough",
                   rejection_rows_at(labels_with(8, {{72, 300}, {72, 300}})),
                   {72, 300},
                   false},
        SparseCase{"a span 4.9 left of a column's position belongs to it",
                   rejection_rows_at(labels_with(8, {{72, 295.1f}, {72, 295.1f}})),
                   {72, 300},
                   false},
        SparseCase{"one 5.1 left of it belongs to the column before",
                   rejection_rows_at(labels_with(8, {{72, 294.9f}, {72, 294.9f}})),
                   {72, 300},
                   true},
        SparseCase{"two spans of one row in one column both count",
                   rejection_rows_at(labels_with(8, {{72, 300, 310}})),
                   {72, 300},
                   false},
        SparseCase{"a span left of every column counts for column 0",
                   rejection_rows_at({{300}, {300}, {300}, {300}, {300}, {300}, {10}, {10}}),
                   {72, 300},
                   false},
        SparseCase{
            "one column is never judged", rejection_rows_at(labels_with(8, {})), {72}, false}),
    [](const auto& info) { return rejection_name_of(info.index); });

// The verdict alone does not show which column fell short; the message gives the counts behind it.
TEST(SparseMisdetection, LogsTheOccupancy) {
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  // All eight labels go to the first column and the single value at 300 to the second, hence the
  // occupancy [8, 1] against a minimum of 2.
  TableDetector::is_sparse_misdetection(rejection_rows_at(labels_with(8, {{72, 300}})),
                                        std::vector<float>{72, 300});
  const auto records = logs.records();
  // Stopping here on another count keeps the reads of the first record valid.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "tavlo::parser::table_detector");
  EXPECT_EQ(
      records[0].message,
      "TableDetector: sparse check rows=8 cols=2 occupancy=[8, 1] min_required=2 sparse=true");
}

// The spans of one row, from left to right, and whether they read as a line of prose.
struct RunningCase {
  const char* fault;
  std::vector<TextSpan> spans;
  bool running;
};

class RunningTextRow : public testing::TestWithParam<RunningCase> {};
TEST_P(RunningTextRow, Judges) {
  EXPECT_EQ(is_running_text_row(GetParam().spans), GetParam().running) << GetParam().fault;
}

// One-word spans of size 10, each 20 wide, at the given x positions.
std::vector<TextSpan> words_at(const std::vector<float>& xs, const char* word = "word") {
  std::vector<TextSpan> spans;
  for (const float x : xs) spans.push_back(Span(word).at(x, 0).size(10).width(20));
  return spans;
}

// Spaces inside a span count as gaps too, so one span of 12 words is enough by itself. Between
// spans a gap may not exceed the font size nor 1.6 times the median gap: with a median of 5 the
// limit is 8, which 9 passes and 5 does not. The bullet ends at 75.5 and its text starts at 84, a
// gap of 8.5 that stays below the size of 10. Most words must also hold a letter: in the last case
// only two of six do.
INSTANTIATE_TEST_SUITE_P(
    Rejection, RunningTextRow,
    testing::Values(
        RunningCase{"one span of 12 words in body size",
                    {Span("the quick brown fox jumps over the lazy dog and runs away")
                         .at(72, 0)
                         .size(10)
                         .width(300)},
                    true},
        RunningCase{"four evenly spaced numbers: 3 wide gaps but no word has a letter",
                    words_at({0, 25, 50, 75}, "12"), false},
        RunningCase{"three words give only 2 gaps", words_at({0, 25, 50}), false},
        RunningCase{"four words with gaps 5, 5 and 30: 30 is more than the body size",
                    words_at({0, 25, 50, 100}), false},
        RunningCase{"four words with even gaps of 5", words_at({0, 25, 50, 75}), true},
        RunningCase{"gaps 5, 5 and 9: 9 is more than 1.6 times the median gap 5",
                    words_at({0, 25, 50, 79}), false},
        RunningCase{"gaps of 1.5 or less are word spacing, not wide gaps: 2 gaps are too few",
                    {Span("two words").at(0, 0).size(10).width(40),
                     Span("more").at(41.5f, 0).size(10).width(20)},
                    false},
        RunningCase{
            "a median font size of 0", {Span("a b c d e").at(0, 0).size(0).width(50)}, false},
        RunningCase{"an empty row", {}, false},
        RunningCase{
            "a bullet list item reads as running text",
            {Span("\u2022").at(72, 0).size(10).width(3.5f),
             Span("Apples are grown in many temperate regions").at(84, 0).size(10).width(190)},
            true},
        RunningCase{
            "a footnote in small type outside the body's reach is left out",
            {Span("12 15 18 20").at(0, 0).size(10).width(60),
             Span("see the note on page three for more on this").at(300, 0).size(5).width(60)},
            false},
        RunningCase{"mostly words without letters",
                    {Span("1 2 3 4 five six").at(0, 0).size(10).width(100)},
                    false}),
    [](const auto& info) { return rejection_name_of(info.index); });

// Rows with the range that is left once headings are taken off both ends. The range is half open:
// {1, 4} of four rows drops the first and keeps the other three.
struct HeadingCase {
  const char* fault;
  std::vector<TableRowData> rows;
  RowRange kept;
};

class WithoutHeadingEnds : public testing::TestWithParam<HeadingCase> {};
TEST_P(WithoutHeadingEnds, TrimsHeadingRows) {
  EXPECT_EQ(without_heading_ends(GetParam().rows), GetParam().kept) << GetParam().fault;
}

// The label ends at 92 and the figure starts at 200, so the row has two separate runs of spans. A
// heading has a single run, which makes this a row that trimming stops at.
TableRowData table_row(float y) {
  return row_of(
      {Span("Item").at(72, y).size(10).width(20), Span("12").at(200, y).size(10).width(10)});
}

// A row at either end is dropped when it is a single run in larger type than the rest or starts
// further left by more than its font size. At size 10 against an edge of 72, a note at 50 is out
// by 22 and goes, while one at 63 is out by 9 and stays. Trimming leaves at least one row: with
// the negative sizes both rows qualify, the first goes and the last is kept. Rows without spans
// stop it, so those at the ends stay in the range.
INSTANTIATE_TEST_SUITE_P(
    Rejection, WithoutHeadingEnds,
    testing::Values(HeadingCase{"no rows", {}, {0, 0}},
                    HeadingCase{"a larger-type title over table rows",
                                {row_of({Span("Results").at(72, 720).size(14).width(60)}),
                                 table_row(700), table_row(686), table_row(672)},
                                {1, 4}},
                    HeadingCase{"a run of one row is kept whatever it holds",
                                {row_of({Span("Results").at(72, 720).size(14).width(60)})},
                                {0, 1}},
                    HeadingCase{"a title with a second, separated run of spans is kept",
                                {row_of({Span("Results").at(72, 720).size(14).width(60),
                                         Span("2024").at(300, 720).size(14).width(30)}),
                                 table_row(700), table_row(686), table_row(672)},
                                {0, 4}},
                    HeadingCase{"an outdented single run at either end",
                                {table_row(700), table_row(686), table_row(672),
                                 row_of({Span("Note").at(50, 650).size(10).width(20)})},
                                {0, 3}},
                    HeadingCase{"outdented by less than its font size is kept",
                                {table_row(700), table_row(686), table_row(672),
                                 row_of({Span("Note").at(63, 650).size(10).width(20)})},
                                {0, 4}},
                    HeadingCase{
                        "a larger title above and an outdented note below leave the middle row",
                        {row_of({Span("Title").at(72, 720).size(30).width(10)}),
                         row_of({Span("Body").at(72, 700).size(10).width(10)}),
                         row_of({Span("Note").at(0, 680).size(10).width(10)})},
                        {1, 2}},
                    HeadingCase{"every row heading-like (sizes below 0) still keeps the last one",
                                {row_of({Span("A").at(72, 720).size(-10).width(10)}),
                                 row_of({Span("B").at(72, 700).size(-10).width(10)})},
                                {1, 2}},
                    HeadingCase{"rows without spans are not heading-like",
                                {TableRowData{}, table_row(700), TableRowData{}},
                                {0, 3}}),
    [](const auto& info) { return rejection_name_of(info.index); });

}  // namespace
