// The test that tells a page set in text columns from a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvel_shared/log.h"
#include "support/log_capture.h"
#include "support/row_builder.h"
#include "support/span_builder.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::TableDetector;
using tavlo::parser::table_detector::TableRowData;
using tavlo_test::row_of;
using tavlo_test::Span;

// `count` rows, each made by `make` from its baseline.
template <class Make>
std::vector<TableRowData> multicolumn_rows_of(size_t count, Make make) {
  // Row i gets the baseline 700 - 14 * i, so ten rows run from 700 down to 574. Some makers below
  // choose what to fill by comparing y with a bound, so another start or step would change how
  // many rows they fill.
  std::vector<TableRowData> rows;
  for (size_t i = 0; i < count; ++i) rows.push_back(row_of(make(700.0f - 14.0f * i)));
  return rows;
}

// Two well-filled columns: 230 points of text at x 72 and 240 at x 320.
std::vector<TextSpan> two_columns(float y) {
  // With column edges at 72 and 320 the first column is 248 wide and its text fills 230 / 248,
  // about 0.93 of it. The last column has no right neighbour, so the furthest text edge closes it:
  // 320 + 240 = 560, a width of 240 filled completely.
  return {Span("left column text").at(72, y).size(10).width(230),
          Span("right column text").at(320, y).size(10).width(240)};
}

// One region with the verdict expected for it. `columns` holds left edges only: widths follow from
// the next edge or, for the last column, from the text. `fault` is printed when the verdict
// differs.
struct LayoutCase {
  const char* fault;
  std::vector<TableRowData> rows;
  std::vector<float> columns;
  bool layout;
};

class MulticolumnLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(MulticolumnLayout, Judges) {
  const auto& c = GetParam();
  EXPECT_EQ(TableDetector::is_multicolumn_layout(c.rows, c.columns), c.layout) << c.fault;
}

// The cases change one condition at a time: the number of rows, the width of a column, the rows
// that fill it, the number of columns and the estimated width of text. A true verdict takes two
// columns that are both wide and well filled.
INSTANTIATE_TEST_SUITE_P(
    Multicolumn, MulticolumnLayout,
    testing::Values(
        LayoutCase{"7 rows are too few", multicolumn_rows_of(7, two_columns), {72, 320}, false},
        LayoutCase{"10 rows of two columns filled 0.93 and 1.0",
                   multicolumn_rows_of(10, two_columns),
                   {72, 320},
                   true},
        LayoutCase{"a third, narrow column of numbers leaves two layout columns",
                   multicolumn_rows_of(10,
                                       [](float y) {
                                         // The added figure ends at 580 and its edge at 570 closes
                                         // the second column, which is then 250 wide and filled
                                         // 240 / 250 = 0.96. The new column is 10 wide and drops
                                         // out of the count.
                                         auto spans = two_columns(y);
                                         spans.push_back(Span("12").at(570, y).size(10).width(10));
                                         return spans;
                                       }),
                   {72, 320, 570},
                   true},
        LayoutCase{"a price list of columns 60 apart: no column is 80 wide",
                   multicolumn_rows_of(10,
                                       [](float y) {
                                         // The last text ends at 192 + 60 = 252, so the third
                                         // column comes out 60 wide like the other two.
                                         return std::vector<TextSpan>{
                                             Span("Tea").at(72, y).size(10).width(40),
                                             Span("2.50").at(132, y).size(10).width(40),
                                             Span("3.10").at(192, y).size(10).width(60)};
                                       }),
                   {72, 132, 192},
                   false},
        LayoutCase{
            "a wide column filled in only 3 rows is not a layout column",
            multicolumn_rows_of(10,
                                [](float y) {
                                  std::vector<TextSpan> spans = {
                                      Span("left column text").at(72, y).size(10).width(230)};
                                  // Holds for the baselines 700, 686 and 672 and fails from 658
                                  // on. These three rows are enough to give the second column its
                                  // width of 240, but seven of ten leave it empty.
                                  if (y > 660)
                                    spans.push_back(Span("r").at(320, y).size(10).width(240));
                                  return spans;
                                }),
            {72, 320},
            false},
        LayoutCase{
            "one column is never a layout", multicolumn_rows_of(10, two_columns), {72}, false},
        LayoutCase{"unmeasured Latin text counts 0.55 of the size a character: 10 characters at "
                   "size 10 are 55 wide, and so is the last column",
                   multicolumn_rows_of(10,
                                       [](float y) {
                                         // No width is set, so it is estimated. The right extent
                                         // is 80 + 55 = 135: column 0 is 80 wide but the last is
                                         // not, which leaves one layout column where two are
                                         // needed.
                                         return std::vector<TextSpan>{
                                             Span("abcdefghij").at(0, y).size(10),
                                             Span("abcdefghij").at(80, y).size(10)};
                                       }),
                   {0, 80},
                   false},
        LayoutCase{
            "unmeasured CJK text counts a full size a character: 100 of 80 (and all spans "
            "of the region use that width once one holds CJK)",
            multicolumn_rows_of(10,
                                [](float y) {
                                  // Ten CJK characters at size 10 make the last column 100 wide,
                                  // and the Latin text of column 0, taken at the same rate, fills
                                  // 100 / 80 = 1.25 of it.
                                  return std::vector<TextSpan>{
                                      Span("abcdefghij").at(0, y).size(10),
                                      Span("\u5408\u8a08\u5408\u8a08\u5408\u8a08\u5408\u8a08\u5408"
                                           "\u8a08")
                                          .at(80, y)
                                          .size(10)};
                                }),
            {0, 80},
            true}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
      // Test names may hold only letters, digits and underscores, so the index names the case and
      // the sentence in `fault` stays for the failure message.
      return "case" + std::to_string(info.index);
    });

TEST(MulticolumnLayout, OverflowCountsTwoAtMost) {
  // Column 0 (width 100) holds 350 points of text in 5 rows and 10 in 5 others: fills of 3.5,
  // capped at 2.0, and of 0.1 give a mean of 1.05 (1.80 without the cap).
  const auto rows = multicolumn_rows_of(10, [](float y) {
    // Holds for the baselines 700 to 644, the first five of the ten rows.
    const bool full = y > 640;
    return std::vector<TextSpan>{Span("x").at(72, y).size(10).width(full ? 350 : 10),
                                 Span("right column text").at(172, y).size(10).width(100)};
  });
  // The capture must exist before the call to receive its Debug messages. The verdict is dropped:
  // only the logged mean shows whether the cap was applied.
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  TableDetector::is_multicolumn_layout(rows, std::vector<float>{72, 172});
  std::vector<std::string> messages;
  for (const auto& record : logs.records()) messages.push_back(record.message);
  // One message on entry, one for each of the two columns and one for the verdict. Stopping here
  // on another count keeps the index below within the list.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1],
            "TableDetector: multicolumn col 0 \u2014 width=100 rows_with_text=10, avg_fill=1.05");
}

TEST(MulticolumnLayout, LogsTheVerdict) {
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  TableDetector::is_multicolumn_layout(multicolumn_rows_of(10, two_columns),
                                       std::vector<float>{72, 320});
  std::vector<std::string> messages;
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.target, "tavlo::parser::table_detector");
    messages.push_back(record.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "TableDetector: multicolumn entered rows=10 cols=2 right_extent=560 "
                          "col_widths=[248.0, 240.0]",
                          "TableDetector: multicolumn col 0 \u2014 width=248 rows_with_text=10, "
                          "avg_fill=0.93",
                          "TableDetector: multicolumn col 1 \u2014 width=240 rows_with_text=10, "
                          "avg_fill=1.00",
                          "TableDetector: multicolumn check rows=10 cols=2 layout_cols=2 => "
                          "REJECT-AS-LAYOUT"}));

  tavlo_test::LogCapture quiet(morvel_shared::log::Level::Debug);
  TableDetector::is_multicolumn_layout(multicolumn_rows_of(7, two_columns),
                                       std::vector<float>{72, 320});
  EXPECT_TRUE(quiet.records().empty()) << "too few rows: nothing is logged";

  tavlo_test::LogCapture kept(morvel_shared::log::Level::Debug);
  // The edge at 130 cuts the left column in two: its text starts at 72 and so belongs to a column
  // 58 wide, the one from 130 to 320 holds nothing, and a single layout column is left.
  TableDetector::is_multicolumn_layout(multicolumn_rows_of(10, two_columns),
                                       std::vector<float>{72, 130, 320});
  // An empty list has no last record to read, so this must stop the test first.
  ASSERT_FALSE(kept.records().empty());
  EXPECT_TRUE(kept.records().back().message.ends_with("=> keep-as-table"));
}

}  // namespace
