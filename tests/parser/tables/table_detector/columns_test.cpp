// Column detection of the text-alignment detector.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
using Floats = std::vector<float>;

// Rows of unmeasured spans starting at the given left edges (unmeasured spans never straddle a
// channel, so only the edge counting and merging decide).
std::vector<TableRowData> rows_at(const std::vector<Floats>& lefts) {
  std::vector<TableRowData> rows;
  float y = 700;
  for (const auto& row : lefts) {
    std::vector<TextSpan> spans;
    // No width is set, which is what leaves these spans unmeasured; giving them one would let the
    // channel check take part in cases meant for counting and merging alone.
    for (const float x : row) spans.push_back(Span("w").at(x, y).size(10));
    rows.push_back(row_of(spans));
    y -= 14;
  }
  return rows;
}

// One detection case. `fault` is printed only when the comparison fails, and `columns` holds the
// exact positions in the order they must be returned.
struct ColumnsCase {
  const char* fault;
  std::vector<TableRowData> rows;
  Floats columns;
};

class DetectColumns : public testing::TestWithParam<ColumnsCase> {};

TEST_P(DetectColumns, FindsColumnPositions) {
  const auto& c = GetParam();
  // Exact float equality works here because the expected positions are whole numbers: multiples of
  // the bucket width 5, or the middle of a channel such as (230 + 262) / 2 = 246.
  EXPECT_EQ(TableDetector{}.detect_columns(c.rows), c.columns) << c.fault;
}

// A price list: labels from x 72 and numbers right-aligned at 300 whose left edges vary.
std::vector<TableRowData> right_aligned_numbers(float label_end) {
  // Only 262 occurs twice. In buckets of 5 it falls in 52 (262 / 5 = 52.4), while 270, 281, 265
  // and 275 fall in 54, 56, 53 and 55 once each. With 6 rows an edge needs 2 occurrences, so 260
  // is the one number edge that can survive the counting.
  const Floats number_lefts = {262, 270, 281, 265, 275, 262};
  std::vector<TableRowData> rows;
  float y = 700;
  for (size_t i = 0; i < number_lefts.size(); ++i) {
    // The first label alone reaches `label_end`; the others end at 172. The channel is therefore
    // bounded by the widest label, not the typical one: with 230 it is 262 - 230 = 32 wide, with
    // 250 only 12, below the gap of 20.
    const float label_width = i == 0 ? label_end - 72 : 100;
    // The width is worked out from the left edge, so that each number ends at 300 whatever its
    // start.
    rows.push_back(
        row_of({Span("Label").at(72, y).size(10).width(label_width),
                Span("99").at(number_lefts[i], y).size(10).width(300 - number_lefts[i])}));
    y -= 14;
  }
  return rows;
}

// Statistics set as a figure over its note in each cell: "1.55, ns" from 254, and under it
// "df = 1" from 235 in three pieces, its last reaching to 258. `kinds` gives each row's line: 'f'
// a label and two figures, 'n' two notes; `note_end` moves where a note's last piece ends.
std::vector<TableRowData> figures_and_notes(const std::string& kinds, float note_end = 258) {
  // In buckets of 5 the figures start at 255 and 370, and the pieces of a note at 235, 245 and
  // 255, then 350, 360 and 370. Merging with a gap of 20 drops 245 and 360 but keeps 255, exactly
  // 20 from 235, and 370, exactly 20 from 350. Unless the two indents are recognised as one cell,
  // each statistic thus yields two columns.
  std::vector<TableRowData> rows;
  float y = 150;
  for (const char kind : kinds) {
    std::vector<TextSpan> spans;
    if (kind == 'f') {
      spans.push_back(Span("Training").at(51, y).size(8.5f).width(30.4f));
      for (const float x : {254.0f, 370.3f}) {
        // A figure ends at 254 + 25.9 = 279.9, which is why a `note_end` of 280 counts as reaching
        // as far as the figures and the default 258 does not.
        spans.push_back(Span("1.55, ns").at(x, y).size(8.5f).width(25.9f));
      }
    } else {
      for (const float shift : {0.0f, 116.3f}) {
        spans.push_back(Span("df").at(235.4f + shift, y).size(8.5f).width(7));
        spans.push_back(Span("=").at(245.1f + shift, y).size(8.5f).width(6.6f));
        // The last piece starts where the figure does, so the two kinds of row share an edge at
        // 254; only its width follows `note_end`, and the second note's piece gets the same width.
        spans.push_back(Span("1").at(254 + shift, y).size(8.5f).width(note_end - 254));
      }
    }
    rows.push_back(row_of(spans));
    y -= 9.5f;
  }
  return rows;
}

// A left edge is divided by 5, rounded to a bucket and multiplied back: 72.5 gives 15 and so 75,
// 72.4 gives 14 and so 70. Edges that occur often enough are then merged from left to right. With
// 70, 85 and 100 and a gap of 20, 85 is dropped for being 15 from 70, and 100 stays because it is
// measured against 70, the last one kept, not against 85.
INSTANTIATE_TEST_SUITE_P(
    Columns, DetectColumns,
    testing::Values(
        ColumnsCase{"no rows give no columns", {}, {}},
        ColumnsCase{"one row of five spans: the fallback needs an edge in 2 rows",
                    rows_at({{10, 60, 110, 160, 210}}),
                    {}},
        ColumnsCase{"two spans of one row in one bucket count twice in the fallback",
                    rows_at({{10, 11}}),
                    {10.0f}},
        ColumnsCase{"but once in the main road", rows_at({{10, 11}, {200, 300}}), {}},
        ColumnsCase{"72.5 / 5 = 14.5 rounds away from zero to bucket 15",
                    rows_at({{72.5f, 200}, {72.5f, 200}}),
                    {75.0f, 200.0f}},
        ColumnsCase{
            "72.4 falls in bucket 14", rows_at({{72.4f, 200}, {72.4f, 200}}), {70.0f, 200.0f}},
        ColumnsCase{"-72.5 rounds away from zero to bucket -15",
                    rows_at({{-72.5f, 200}, {-72.5f, 200}}),
                    {-75.0f, 200.0f}},
        ColumnsCase{"merging measures each candidate against the last kept one",
                    rows_at({{70, 85, 100}, {70, 85, 100}, {70, 85, 100}}),
                    {70.0f, 100.0f}},
        ColumnsCase{"candidates exactly the gap apart are both kept",
                    rows_at({{70, 90}, {70, 90}}),
                    {70.0f, 90.0f}},
        ColumnsCase{"right-aligned numbers get the middle of the channel to their left, and "
                    "their scattered left edges are dropped",
                    right_aligned_numbers(230),
                    {70.0f, 246.0f}},
        ColumnsCase{"a channel narrower than the gap (262 - 250) adds no boundary",
                    right_aligned_numbers(250),
                    {70.0f, 260.0f}},
        ColumnsCase{"a cell's figure and its note, set at two indents that take turns row by "
                    "row, are one column",
                    figures_and_notes("fnfnfn"),
                    {50.0f, 235.0f, 350.0f}},
        ColumnsCase{"two notes running, the indents do not take turns: two columns",
                    figures_and_notes("fnnfnfn"),
                    {50.0f, 235.0f, 255.0f, 350.0f, 370.0f}},
        ColumnsCase{"a note reaching as far as the figures spills over them: two columns",
                    figures_and_notes("fnfnfn", 280),
                    {50.0f, 235.0f, 255.0f, 350.0f, 370.0f}},
        ColumnsCase{"a NaN or infinite edge falls into a saturated bucket and does no harm",
                    rows_at({{std::nanf(""), 100}, {std::numeric_limits<float>::infinity(), 100}}),
                    {100.0f}}),
    [](const testing::TestParamInfo<ColumnsCase>& info) {
      // GoogleTest takes only letters, digits and underscores in these names and needs them
      // unique, so the index stands in for the sentence in `fault`. It counts from 0: case3 is the
      // fourth entry.
      return "case" + std::to_string(info.index);
    });

TEST(DetectColumns, MinOccurrencesFollowsTheMultiSpanRows) {
  // 7 rows: max(2, trunc(7 x 0.3 = 2.1)) = 2; 10 rows: 3.
  for (const auto& [count, expected] : {std::pair<size_t, size_t>{7, 2}, {10, 3}}) {
    // The capture is made inside the loop and before the call, so each row count is judged by the
    // lines of its own run.
    tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
    // 70 / 5 = 14 and 200 / 5 = 40 are the two buckets in the expected line. Each row adds one to
    // both, so both counts equal the number of rows.
    std::vector<Floats> lefts(count, Floats{70, 200});
    TableDetector{}.detect_columns(rows_at(lefts));
    // Without this flag the test would pass when the line is missing or reworded, as the
    // comparison in the loop would never run.
    bool seen = false;
    for (const auto& record : logs.records()) {
      EXPECT_EQ(record.target, "tavlo::parser::table_detector");
      if (record.message.starts_with("TableDetector: min_occurrences")) {
        EXPECT_EQ(record.message, "TableDetector: min_occurrences = " + std::to_string(expected) +
                                      ", edge_counts = {14: " + std::to_string(count) +
                                      ", 40: " + std::to_string(count) + "}");
        seen = true;
      }
    }
    EXPECT_TRUE(seen);
  }
}

TEST(DetectColumns, LogsItsReasoning) {
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  TableDetector{}.detect_columns(rows_at({{70, 150}, {70, 150}}));
  std::vector<std::string> messages;
  for (const auto& record : logs.records()) messages.push_back(record.message);
  // The whole list is compared, so the order of the lines matters and an additional line fails the
  // test too. For 2 rows the share of 0.3 truncates to 0 and the floor of 2 decides.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "TableDetector: 2 rows have 2+ spans",
                          "TableDetector: min_occurrences = 2, edge_counts = {14: 2, 30: 2}",
                          "TableDetector: merged column edges = [70.0, 150.0]"}));

  tavlo_test::LogCapture quiet(morvel_shared::log::Level::Debug);
  TableDetector{}.detect_columns({});
  EXPECT_TRUE(quiet.records().empty()) << "no rows: nothing is logged";
}

TEST(DetectColumns, FallbackThresholdFollowsAllRows) {
  // Ten single-span rows: threshold max(2, 3) = 3; an edge in 2 rows is not enough.
  std::vector<Floats> lefts(10, Floats{70});
  // Eight rows stay at 70, past the threshold of 3, and two move to 200, which a threshold fixed
  // at 2 would have let through.
  lefts[0] = {200};
  lefts[1] = {200};
  EXPECT_EQ(TableDetector{}.detect_columns(rows_at(lefts)), (Floats{70.0f}));
}

// `gap` is the width expected when the base passed in is 20.
struct GapCase {
  const char* fault;
  std::vector<TextSpan> spans;
  float gap;
};

class EffectiveGap : public testing::TestWithParam<GapCase> {};

TEST_P(EffectiveGap, WidensForCjkText) {
  const auto& c = GetParam();
  std::vector<TableRowData> one_row(1);
  // Only the spans are filled in; the gap is worked out from their text and font sizes, so the
  // row's other fields keep their defaults.
  one_row[0].spans = c.spans;
  EXPECT_EQ(TableDetector::effective_min_column_gap(one_row, 20.0f), c.gap) << c.fault;
  // The gap follows the spans, not the rows: split over rows (an empty one included), the same
  // spans give the same gap.
  std::vector<TableRowData> rows(3);
  // Spans go by turns to the first and last row and the middle one stays empty. The median must
  // therefore be taken over the spans of all rows together.
  for (size_t i = 0; i < c.spans.size(); ++i) rows[i % 2 == 0 ? 0 : 2].spans.push_back(c.spans[i]);
  EXPECT_EQ(TableDetector::effective_min_column_gap(rows, 20.0f), c.gap) << c.fault;
}

// With CJK text the gap is the larger of the base and 1.5 times the median size: 16 gives 24,
// while 12 gives 18 and leaves 20. For sizes 10 and 16 the answer 24 shows that the upper one is
// taken, since their mean of 13 would give 19.5 and leave the base.
INSTANTIATE_TEST_SUITE_P(
    Columns, EffectiveGap,
    testing::Values(
        GapCase{"no spans keep the base", {}, 20.0f},
        GapCase{"Latin text keeps the base whatever its size",
                {Span("Total").size(40), Span("x").size(40)},
                20.0f},
        GapCase{"CJK at median 12: max(20, 18)",
                {Span("\u5408\u8a08").size(12), Span("a").size(10), Span("b").size(12)},
                20.0f},
        GapCase{"CJK at median 16: 24", {Span("\u5408\u8a08").size(16), Span("a").size(16)}, 24.0f},
        GapCase{"the upper median of an even count",
                {Span("\ud55c").size(10), Span("a").size(16)},
                24.0f},
        GapCase{"full-width forms count (U+FF10)", {Span("\uff10").size(16)}, 24.0f},
        GapCase{"compatibility ideographs count (U+F900)", {Span("\uf900").size(16)}, 24.0f},
        GapCase{"kana lie inside U+2E80-9FFF", {Span("\u3042").size(16)}, 24.0f},
        GapCase{"a NaN median leaves the base", {Span("\u5408").size(std::nanf(""))}, 20.0f}),
    [](const testing::TestParamInfo<GapCase>& info) {
      return "case" + std::to_string(info.index);
    });

// Rows of one unmeasured span at x 10, the first `straddled` of which also hold a span from 50 to
// 150 across the edge at 100.
std::vector<TableRowData> channel_rows(size_t rows, const std::vector<size_t>& straddled) {
  std::vector<TableRowData> out;
  float y = 700;
  for (size_t i = 0; i < rows; ++i) {
    std::vector<TextSpan> spans = {Span("a").at(10, y)};
    for (const size_t s : straddled) {
      // An index listed twice would add two such spans to the row, and one past the last row has
      // no effect.
      if (s == i) spans.push_back(Span("across").at(50, y).width(100));
    }
    out.push_back(row_of(spans));
    y -= 14;
  }
  return out;
}

// `edges` goes in as given, without running column detection first, and `kept` is the part of it
// that must come back, in the same order.
struct ChannelCase {
  const char* fault;
  std::vector<TableRowData> rows;
  Floats edges;
  Floats kept;
};

class WhitespaceChannels : public testing::TestWithParam<ChannelCase> {};

TEST_P(WhitespaceChannels, KeepsEdgesTheBodyLeavesOpen) {
  const auto& c = GetParam();
  EXPECT_EQ(TableDetector::keep_whitespace_channels(c.rows, c.edges), c.kept) << c.fault;
}

// The cases fit a tolerance of a tenth of the body rows, truncated but at least 1: 19 rows allow 1
// crossing, 20 allow 2 and 30 allow 3. A crossed first row is left out of the body before
// counting, so rows {0, 5} of 10 leave one crossing in 9 rows. For the span from 50 to 150, the
// 3.0 margin puts 53.1 and 146.9 inside it and 52.9 and 147.1 outside.
INSTANTIATE_TEST_SUITE_P(
    Columns, WhitespaceChannels,
    testing::Values(
        ChannelCase{"a title across the edge as the first of 10 rows is left out",
                    channel_rows(10, {0, 5}),
                    {100},
                    {100}},
        ChannelCase{"without the title row skipped the two crossings would drop it",
                    channel_rows(10, {5, 6}),
                    {100},
                    {}},
        ChannelCase{"five leading crossed rows are not a title: nothing is skipped",
                    channel_rows(30, {0, 1, 2, 3, 4}),
                    {100},
                    {}},
        ChannelCase{"of 2 rows only the first crossed: not skipped, but within tolerance 1",
                    channel_rows(2, {0}),
                    {100},
                    {100}},
        ChannelCase{"crossed in 1 of 19 body rows: kept", channel_rows(20, {0, 7}), {100}, {100}},
        ChannelCase{
            "crossed in 2 of 19 body rows: dropped", channel_rows(20, {0, 7, 9}), {100}, {}},
        ChannelCase{"20 body rows tolerate 2", channel_rows(21, {0, 7, 9}), {100}, {100}},
        ChannelCase{"a single row keeps every edge", channel_rows(1, {0}), {100}, {100}},
        ChannelCase{"spans within 3.0 of the edge do not straddle it",
                    channel_rows(3, {1, 2}),
                    {52.9f, 53.1f, 100, 146.9f, 147.1f},
                    {52.9f, 147.1f}},
        ChannelCase{
            "edges keep their given order", channel_rows(3, {1, 2}), {300, 100, 10}, {300, 10}},
        ChannelCase{"unmeasured spans never straddle", rows_at({{0, 0}, {0, 0}}), {1, 2}, {1, 2}}),
    [](const testing::TestParamInfo<ChannelCase>& info) {
      return "case" + std::to_string(info.index);
    });

// This stands apart from the table of cases because NaN compares unequal to itself, so comparing
// whole vectors would fail even on the right answer.
TEST(WhitespaceChannels, NaNEdgeIsKeptAsItCameIn) {
  const auto kept =
      TableDetector::keep_whitespace_channels(channel_rows(3, {}), {std::nanf(""), 20});
  // The size is asserted, not just expected, because the next line reads the first element and
  // would be out of bounds on an empty result.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(std::isnan(kept[0]));
}

}  // namespace
