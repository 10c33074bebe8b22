/*
 * Checks how positioned text spans become table rows, how small raised or lowered marks are folded
 * into the text beside them, and how horizontal gaps split a row into runs. Parameterised suites
 * and single tests build spans by hand and compare the resulting texts, baselines, widths and span
 * indices, while the final tests read PDF pages through mutool. group_into_rows does both the
 * grouping and the folding, so a test that goes through it sees the two steps together;
 * is_script_of, fold_marks and attach_script_rows are also called on their own. Rows point into
 * the span list they were built from, so that list has to outlive them unless hold_all has been
 * called.
 */
#include "tavlo/parser/tables/table_detector/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/peer_spans.h"
#include "support/row_builder.h"
#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::attach_script_rows;
using tavlo::parser::table_detector::group_into_rows;
using tavlo::parser::table_detector::is_script_of;
using tavlo::parser::table_detector::separated_runs;
using tavlo::parser::table_detector::TableRowData;
using tavlo_test::row_of;
using tavlo_test::Span;

// The texts of each row, left to right.
std::vector<std::vector<std::string>> texts_of(const std::vector<TableRowData>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (const auto& span : row.spans) out.back().push_back(span.text);
  }
  return out;
}

using Texts = std::vector<std::vector<std::string>>;

// The tolerance is a multiple of font size, not a distance: 0.4 at size 10 allows baselines to
// differ by 4.0. The rows field lists the expected texts, so it fixes both the order of the rows
// and the order within a row.
struct GroupingCase {
  const char* fault;
  std::vector<TextSpan> spans;
  float tolerance;
  Texts rows;
};

class Grouping : public testing::TestWithParam<GroupingCase> {};

TEST_P(Grouping, GroupsSpansIntoRows) {
  const auto& c = GetParam();
  EXPECT_EQ(texts_of(group_into_rows(c.spans, c.tolerance)), c.rows) << c.fault;
}

// The slope case shows why the anchor matters. Span b lies 3 below a and joins it; c lies only 3
// below b but 6 below the anchor 100, beyond 4.0, so it opens a row anchored at 94, which d at 91
// joins. Comparing with the previous span instead would chain the four into one row.
INSTANTIATE_TEST_SUITE_P(
    Rows, Grouping,
    testing::Values(
        GroupingCase{"no spans give no rows", {}, 0.4f, {}},
        GroupingCase{"baselines 3.9 apart at size 10 are within the bound 4.0",
                     {Span("a").at(0, 100).size(10), Span("b").at(50, 96.1f).size(10)},
                     0.4f,
                     {{"a", "b"}}},
        GroupingCase{"baselines 4.1 apart at size 10 are beyond the bound 4.0",
                     {Span("a").at(0, 100).size(10), Span("b").at(50, 95.9f).size(10)},
                     0.4f,
                     {{"a"}, {"b"}}},
        GroupingCase{"the joining span's own size sets the bound (6 x 0.4 = 2.4 < 3)",
                     {Span("big").at(0, 100).size(20), Span("small").at(80, 97).size(6)},
                     0.4f,
                     {{"big"}, {"small"}}},
        GroupingCase{"the anchor stays the first span's baseline: a slope is cut, not chained",
                     {Span("a").at(0, 100).size(10), Span("b").at(50, 97).size(10),
                      Span("c").at(100, 94).size(10), Span("d").at(150, 91).size(10)},
                     0.4f,
                     {{"a", "b"}, {"c", "d"}}},
        GroupingCase{"a negative font size gives a negative bound: a row of its own",
                     {Span("a").at(0, 100).size(10), Span("flipped").at(50, 100).size(-10)},
                     0.4f,
                     {{"a"}, {"flipped"}}},
        GroupingCase{"spans on one baseline come out left to right",
                     {Span("c").at(300, 100), Span("a").at(10, 100), Span("b").at(150, 100)},
                     0.4f,
                     {{"a", "b", "c"}}},
        GroupingCase{"rows come top first",
                     {Span("low").at(0, 100), Span("high").at(0, 700), Span("mid").at(0, 400)},
                     0.4f,
                     {{"high"}, {"mid"}, {"low"}}},
        GroupingCase{
            "a NaN baseline cannot be compared: it stands alone after the others",
            {Span("nan").at(0, std::nanf("")), Span("a").at(0, 100), Span("b").at(20, 100)},
            0.4f,
            {{"a", "b"}, {"nan"}}},
        GroupingCase{
            "a NaN origin on a shared baseline goes last in its row",
            {Span("nan").at(std::nanf(""), 100), Span("b").at(20, 100), Span("a").at(10, 100)},
            0.4f,
            {{"a", "b", "nan"}}}),
    [](const testing::TestParamInfo<GroupingCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name and requires
      // the names to be unique, so the index is used; the sentence describing the case is printed
      // with the failure instead.
      return "case" + std::to_string(info.index);
    });

TEST(Rows, SpanIndicesFollowTheSpansInXOrder) {
  const std::vector<TextSpan> spans = {Span("c").at(300, 100), Span("z").at(0, 50),
                                       Span("a").at(10, 100), Span("b").at(150, 100)};
  // The spans list must stay alive and unmoved while rows is in use, because the rows refer to its
  // elements rather than copying them.
  const auto rows = group_into_rows(spans, 0.4f);
  ASSERT_EQ(rows.size(), 2u);
  // Indices are positions in the input list, given in the row's x order: x 10 is item 2, x 150 is
  // item 3 and x 300 is item 0.
  EXPECT_EQ(rows[0].span_indices, (std::vector<size_t>{2, 3, 0}));
  EXPECT_EQ(rows[1].span_indices, (std::vector<size_t>{1}));
  // Equality of value would also hold for a copy; the address check on the next line is what
  // proves that none was made.
  EXPECT_EQ(rows[0].spans[1], spans[3]);
  EXPECT_EQ(&rows[0].spans[1], &spans[3]) << "rows read the spans where they lie";
}

// A row reads the list it was built from until it changes a span or holds them all; either way it
// reads as the same spans, and once it holds them the list may go.
TEST(Rows, SpansAreReadInPlaceUntilTheRowHoldsThem) {
  using tavlo::parser::table_detector::RowSpans;
  // Kept on the heap so that the test can destroy the list halfway through and show which spans
  // still depend on it.
  auto list = std::make_unique<std::vector<TextSpan>>(std::vector<TextSpan>{
      Span("a").at(0, 100), Span("b").at(10, 100), Span("c").at(20, 100), Span("d").at(30, 100)});
  // Positions in the list, in the order the row should show them, which need not be list order: 2
  // then 0 reads as c, a.
  const std::vector<size_t> first = {2, 0};
  const std::vector<size_t> second = {3};
  RowSpans row = RowSpans::in(*list, first);
  const RowSpans other = RowSpans::in(*list, second);
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(&row[0], &(*list)[2]) << "read where it lies";
  // Rows compare by the spans they show, not by where those are stored: one side reads the list,
  // the other was built from span values.
  EXPECT_EQ(row, RowSpans({(*list)[2], (*list)[0]}));

  // The argument is a position in the row, not in the list: row position 1 is list item 0. Editing
  // gives the row its own version of that span, while position 0 goes on reading the list.
  row.edit(1).text = "A";
  EXPECT_EQ((*list)[0].text, "a") << "the list is never written";
  row.append(other);
  EXPECT_EQ(&row[2], &(*list)[3]) << "the same list: still read in place";
  // These two spans come from no list the row reads, so from here on the row mixes list positions,
  // a changed span and spans of its own, and iteration must still give them in order.
  row.append(RowSpans{Span("e").at(40, 100)});
  row.push_back(Span("f").at(50, 100));

  std::vector<std::string> texts;
  for (const TextSpan& span : row) texts.push_back(span.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"c", "A", "d", "e", "f"}));
  // This has to come before the list is released: c and d are still read from it at this point,
  // and only holding them makes the row independent.
  row.hold_all();
  list.reset();  // the spans read from it are gone; the held row still reads them
  EXPECT_EQ(row.to_vector(), (std::vector<TextSpan>{Span("c").at(20, 100), Span("A").at(0, 100),
                                                    Span("d").at(30, 100), Span("e").at(40, 100),
                                                    Span("f").at(50, 100)}));
  // Iterators must support offsets and range construction. Of the five spans, begin + 1 to end - 3
  // covers positions 1 up to but not including 2, so just A.
  EXPECT_EQ(std::vector<TextSpan>(row.begin() + 1, row.end() - 3),
            (std::vector<TextSpan>{Span("A").at(0, 100)}));
}

// A row appended to another keeps its own spans whatever it reads: positions are shared only
// between rows reading one list, and a span from any other list (or one the row changed) is taken
// by value, so it outlives that list.
TEST(Rows, AppendKeepsTheSpansOfARowReadingAnotherList) {
  using tavlo::parser::table_detector::RowSpans;
  // Declared outside the loop because the row goes on reading it after the other list is gone;
  // only the appended spans have to survive without their source.
  const std::vector<TextSpan> own = {Span("a").at(0, 100), Span("b").at(10, 100)};
  struct Case {
    const char* fault;
    bool other_reads_own;  // else a list of its own, gone after the append
    std::vector<size_t> other_items;
    bool edit_other;  // the other row changes its first span to "E" before the append
    std::vector<std::string> texts;
  };
  // In the first case positions 1 and 0 mean y and x in the other list, but would read b and a if
  // they were taken as positions in this row's list. In the second, the other row shows b, a and
  // its first span becomes E, so sharing position 1 would wrongly bring back b.
  const Case cases[] = {
      {"the other list's positions read in this row's list", false, {1, 0}, false, {"a", "y", "x"}},
      {"a changed span of the same list read from the list, not as changed",
       true,
       {1, 0},
       true,
       {"a", "E", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    auto theirs = std::make_unique<std::vector<TextSpan>>(
        std::vector<TextSpan>{Span("x").at(50, 100), Span("y").at(60, 100), Span("z").at(70, 100)});
    const std::vector<size_t> first = {0};
    RowSpans row = RowSpans::in(own, first);
    // Both arms of the conditional are lvalues, so it yields the chosen list itself and not a
    // temporary copy that would die at the end of this statement.
    RowSpans other = RowSpans::in(c.other_reads_own ? own : *theirs, c.other_items);
    if (c.edit_other) other.edit(0).text = "E";
    row.append(other);
    // The source list and the other row are both emptied before the row is read, so a span still
    // borrowed from either would show up in the comparison or under a memory checker.
    theirs.reset();
    other.clear();
    std::vector<std::string> texts;
    for (const TextSpan& span : row) texts.push_back(span.text);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(Rows, RowBaselineIsTheFloatMeanSummedInXOrder) {
  // In x order the sum is 1e8 - 1e8 + 1 = 1; in reading (y) order 1e8 + 1 loses the 1 and the
  // mean would be 0.
  const std::vector<TextSpan> spans = {Span("a").at(0, 1e8f).size(3e8f),
                                       Span("b").at(1, -1e8f).size(3e8f),
                                       Span("c").at(2, 1).size(3e8f)};
  // The huge font size only serves to keep the spans together: with tolerance 1 the bound is 3e8,
  // wider than the 2e8 between the outermost baselines.
  const auto rows = group_into_rows(spans, 1.0f);
  ASSERT_EQ(rows.size(), 1u);
  // Compared exactly on purpose, since a tolerance could hide a different order of summing.
  // Neighbouring floats near 1e8 are 8 apart, which is why adding 1 there has no effect.
  EXPECT_EQ(rows[0].y, 1.0f / 3.0f);
}

// A size-10 base span "Total" from x 0 to 30 on baseline 100, and a one-character script piece
// "1" at size 7 where it ends.
TextSpan base_span() { return Span("Total").at(0, 100).size(10).width(30); }

TEST(ScriptRows, SuperscriptIsFoldedIntoTheRowBelow) {
  // 5.0 above: beyond the grouping bound 4.0, within 0.6 x 10.
  const std::vector<TextSpan> spans = {base_span(), Span("1").at(30, 105).size(7).width(3.5f),
                                       Span("Next").at(0, 80).size(10).width(20)};
  // The mark is above its base, so it first forms a row ahead of it. It is 25 above Next, far
  // outside that row's reach of 6, so only Total can take it.
  const auto rows = group_into_rows(spans, 0.4f);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].spans.size(), 1u);
  EXPECT_EQ(rows[0].spans[0].text, "Total1");
  // The new width runs from the base's x to the mark's right edge: 30 + 3.5 - 0 = 33.5.
  EXPECT_FLOAT_EQ(rows[0].spans[0].width, 33.5f);
  EXPECT_TRUE(rows[0].spans[0].width_known);
  EXPECT_EQ(rows[0].y, 100.0f) << "the base keeps its baseline";
  // Folding leaves one span but two indices, so after it the indices no longer pair up with the
  // spans by position; they record which input spans the row has absorbed.
  EXPECT_EQ(rows[0].span_indices, (std::vector<size_t>{0, 1}));
}

// A footnote number raised before a source line is read with the line it leads, ahead of its
// text, and the span then starts where the number does.
TEST(ScriptRows, RaisedMarkLeadingARowIsFoldedBeforeItsText) {
  const std::vector<TextSpan> spans = {
      Span("Top").at(0, 140).size(10).width(20), Span("1").at(6, 105).size(7).width(2),
      Span(",2").at(8, 105).size(7).width(3), Span("Source").at(11, 100).size(10).width(30),
      Span("log").at(50, 100).size(10).width(15)};
  // The first mark ends at 8 and Source starts at 11, within 8 - 3 to 8 + 5, so it leads Source.
  // The second starts at 8, near no right edge (those are at 41 and 65), and ends at 11, so it
  // leads Source too.
  const auto rows = group_into_rows(spans, 0.4f);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[1].spans.size(), 2u);
  EXPECT_EQ(rows[1].spans[0].text, "1,2Source");
  EXPECT_EQ(rows[1].spans[0].x, 6.0f);
  // The right edge stays at 41 while the start moves from 11 to 6, hence 41 - 6 = 35. Moving x
  // without changing the width would pull the edge back to 36.
  EXPECT_EQ(rows[1].spans[0].width, 35.0f);
  EXPECT_EQ(rows[1].spans[1].text, "log");
  EXPECT_EQ(rows[1].y, 100.0f);
  // Base indices come first and the folded marks follow, even though the marks are read ahead of
  // the text.
  EXPECT_EQ(rows[1].span_indices, (std::vector<size_t>{3, 4, 1, 2}));
}

// A raised mark continues the text it is set after, even when it also ends where the next span
// starts; only a mark starting at no span's end, nor at the end of a mark before it that
// continues a text, leads the span it ends at. Rows at baseline 100 in size 10, marks in size 7
// raised 4.5, beyond the grouping's reach.
struct RaisedCase {
  const char* name;
  std::vector<TextSpan> base;
  std::vector<TextSpan> marks;
  std::vector<std::string> row;
};

// GoogleTest finds this function by the argument's type and uses it to show the parameter; without
// it the struct would be printed as raw bytes.
void PrintTo(const RaisedCase& c, std::ostream* os) { *os << c.name; }

class RaisedMarks : public testing::TestWithParam<RaisedCase> {};

TEST_P(RaisedMarks, StayAfterTheTextTheyContinue) {
  const auto& c = GetParam();
  std::vector<TextSpan> spans = c.base;
  // The marks come after the base spans in the input, so the result has to follow from positions,
  // not from the order of the list.
  spans.insert(spans.end(), c.marks.begin(), c.marks.end());
  const auto rows = group_into_rows(spans, 0.4f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(texts_of(rows)[0], c.row) << c.name;
  EXPECT_EQ(rows[0].y, 100.0f);
  // Counts the input spans the row has absorbed, which catches a mark whose span was lost even if
  // the texts happened to agree.
  EXPECT_EQ(rows[0].span_indices.size(), spans.size());
}

// U+2212 MINUS SIGN, as TeX's math fonts set it.
const std::string kMinus = "\xE2\x88\x92";

// The 4.5 rise sits between two limits for size 10 text: above 0.4 x 10 = 4, so grouping keeps the
// mark apart, and below 0.6 x 10 = 6, so folding still accepts it.
TextSpan raised(const std::string& text, float x, float width) {
  return Span(text).at(x, 104.5f).size(7).width(width);
}

// A mark has to be tried against right edges both before and after widening. In the first case the
// 1 at 85.2 is too far from cosh's own end (79 + 5 = 84) and fits only once the minus has moved
// that end to 85.2. In the wider-mark case, c at 11 fits f's own end 10 but not its widened end 20
// (17 to 25). With either check missing, the mark would lead the next span, since it ends close
// enough to that span's start.
INSTANTIATE_TEST_SUITE_P(
    ScriptRows, RaisedMarks,
    testing::Values(
        RaisedCase{"a minus and a one set after cosh, the one ending 2.2 before x",
                   {Span("acosh(x)").at(0, 100).size(10).width(37),
                    Span("cosh").at(60, 100).size(10).width(19),
                    Span("x").at(91.4f, 100).size(10).width(5.7f)},
                   {raised(kMinus, 79, 6.2f), raised("1", 85.2f, 4)},
                   {"acosh(x)", "cosh" + kMinus + "1", "x"}},
        RaisedCase{"the same minus-one as one piece",
                   {Span("cosh").at(60, 100).size(10).width(19),
                    Span("x").at(91.4f, 100).size(10).width(5.7f)},
                   {raised(kMinus + "1", 79, 10.2f)},
                   {"cosh" + kMinus + "1", "x"}},
        RaisedCase{"a square and a minus-five after parentheses, the five ending 2 before a word",
                   {Span("(x").at(0, 100).size(10).width(10),
                    Span("+ x + 3)").at(15.5f, 100).size(10).width(30),
                    Span("with").at(57.2f, 100).size(10).width(18)},
                   {raised("2", 10, 3.5f), raised(kMinus, 45.5f, 6.2f), raised("5", 51.7f, 3.5f)},
                   {"(x2", "+ x + 3)" + kMinus + "5", "with"}},
        RaisedCase{"a footnote number in two pieces leading a line",
                   {Span("Source").at(11, 100).size(10).width(30),
                    Span("log").at(50, 100).size(10).width(15)},
                   {raised("1", 6, 2), raised(",2", 8, 3)},
                   {"1,2Source", "log"}},
        RaisedCase{"a mark after a text, and another further on leading the next span",
                   {Span("Total").at(0, 100).size(10).width(30),
                    Span("Next").at(44, 100).size(10).width(20)},
                   {raised("1", 30, 3), raised("2", 40, 3)},
                   {"Total1", "2Next"}},
        RaisedCase{
            "a mark at a text's end, set over a wider one there that moved its end on",
            {Span("f").at(0, 100).size(10).width(10), Span("Next").at(24, 100).size(10).width(16)},
            {raised("ab", 10, 10), raised("c", 11, 10)},
            {"fabc", "Next"}},
        RaisedCase{"a mark at a text's end that also ends where the next span starts",
                   {Span("Total").at(0, 100).size(10).width(30),
                    Span("Next").at(35, 100).size(10).width(20)},
                   {raised("1", 30, 3)},
                   {"Total1", "Next"}}),
    [](const testing::TestParamInfo<RaisedCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(ScriptRows, SubscriptIsFoldedIntoTheRowAbove) {
  const std::vector<TextSpan> spans = {Span("Top").at(0, 140).size(10).width(20), base_span(),
                                       Span("2").at(30, 95).size(7).width(3.5f)};
  // The 2 lies 5 below the base and its own size allows only 0.4 x 7 = 2.8, so it starts a
  // separate row after its base. A superscript's row comes before its base, so folding has to look
  // in both directions.
  const auto rows = group_into_rows(spans, 0.4f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].spans[0].text, "Total2");
  EXPECT_EQ(rows[1].span_indices, (std::vector<size_t>{1, 2}));
}

TEST(ScriptRows, UnmeasuredMarkLeavesTheWidthUnknown) {
  // No width is set on the mark, so it counts as 0 wide and as not measured.
  const std::vector<TextSpan> spans = {base_span(), Span("*").at(30, 105).size(7)};
  const auto rows = group_into_rows(spans, 0.4f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].spans[0].text, "Total*");
  // One unmeasured piece is enough to make the joined width unknown, even though the number stored
  // is still the base's 30.
  EXPECT_FALSE(rows[0].spans[0].width_known);
  EXPECT_FLOAT_EQ(rows[0].spans[0].width, 30.0f) << "the mark's edge (30 + 0) is not beyond";
}

// The candidate is a whole row, since a mark may come in several pieces, and one piece out of
// place is enough to reject the row.
struct ScriptCase {
  const char* fault;
  TableRowData candidate;
  bool script;
};

class ScriptOf : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptOf, JudgesAgainstTheBaseRow) {
  const auto& c = GetParam();
  EXPECT_EQ(is_script_of(c.candidate, row_of({base_span()})), c.script) << c.fault;
}

// The base has size 10 and runs from 0 to 30, so a mark may start from 30 - 3 = 27 to 30 + 5 = 35,
// be 0.45 to 0.8 of the size and lie up to 6 away vertically. A second piece at 36 is outside that
// window but passes because the first piece ends there. A raised mark may instead end near the
// base's start: ending at -5 is accepted, at -6 not. The unmeasured mark at -1 would fit by
// numbers alone, but leading needs a real width.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptOf,
    testing::Values(
        ScriptCase{"a footnote mark at the base's right edge",
                   row_of({Span("1").at(30, 105).size(7)}), true},
        ScriptCase{"a mark just inside the edge (0.3 of the size back)",
                   row_of({Span("1").at(27, 105).size(7)}), true},
        ScriptCase{"a mark 0.5 of the size beyond the edge",
                   row_of({Span("1").at(35, 105).size(7)}), true},
        ScriptCase{"a mark further right than 0.5 of the size",
                   row_of({Span("1").at(35.5f, 105).size(7)}), false},
        ScriptCase{"a piece of five characters is a word, not a mark",
                   row_of({Span("12345").at(30, 105).size(7)}), false},
        ScriptCase{"four characters with surrounding blanks still count four",
                   row_of({Span(" 1234 ").at(30, 105).size(7)}), true},
        ScriptCase{"a size ratio of 0.9 is ordinary text", row_of({Span("1").at(30, 105).size(9)}),
                   false},
        ScriptCase{"a size ratio of 0.4 is too small to be a mark",
                   row_of({Span("1").at(30, 105).size(4)}), false},
        ScriptCase{"a size ratio of 0.45 is a mark", row_of({Span("1").at(30, 105).size(4.5f)}),
                   true},
        ScriptCase{"a size ratio of 0.44 is not", row_of({Span("1").at(30, 105).size(4.4f)}),
                   false},
        ScriptCase{"a size ratio of 0.8 is a mark", row_of({Span("1").at(30, 105).size(8)}), true},
        ScriptCase{"a size ratio of 0.81 is not", row_of({Span("1").at(30, 105).size(8.1f)}),
                   false},
        ScriptCase{"more than 0.6 of the size away vertically",
                   row_of({Span("1").at(30, 106.5f).size(7)}), false},
        ScriptCase{"a second piece chained at the first piece's edge",
                   row_of({Span("1").at(30, 105).size(7).width(6),
                           Span(",2").at(36, 105).size(7).width(5)}),
                   true},
        ScriptCase{"a second piece that touches no edge",
                   row_of({Span("1").at(30, 105).size(7).width(3.5f),
                           Span("2").at(80, 105).size(7).width(3.5f)}),
                   false},
        ScriptCase{
            "a piece does not chain at its own edge",
            row_of({Span("1").at(30, 105).size(7).width(3.5f), Span("2").at(60, 105).size(7)}),
            false},
        ScriptCase{"no piece at a base edge", row_of({Span("1").at(100, 105).size(7)}), false},
        ScriptCase{"a raised mark ending where the base starts",
                   row_of({Span("1").at(-3.5f, 105).size(7).width(3.5f)}), true},
        ScriptCase{"a raised mark ending 0.5 of the size before the base",
                   row_of({Span("1").at(-8.5f, 105).size(7).width(3.5f)}), true},
        ScriptCase{"a raised mark ending 0.6 of the size before the base",
                   row_of({Span("1").at(-9.5f, 105).size(7).width(3.5f)}), false},
        ScriptCase{"a raised mark reaching 0.3 of the size into the base",
                   row_of({Span("1").at(-0.5f, 105).size(7).width(3.5f)}), true},
        ScriptCase{"a lowered mark ending where the base starts",
                   row_of({Span("1").at(-3.5f, 95).size(7).width(3.5f)}), false},
        ScriptCase{"an unmeasured raised mark before the base",
                   row_of({Span("1").at(-1, 105).size(7)}), false},
        ScriptCase{"an empty candidate", TableRowData{{}, {}, 105}, false}),
    [](const testing::TestParamInfo<ScriptCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(ScriptRows, MarksGoToTheNearestRightEdgeFirstOnTies) {
  TableRowData base =
      row_of({Span("A").at(0, 100).size(10).width(20), Span("B").at(60, 100).size(10).width(20)});
  // The mark at 30 is 10 from A's edge (20) and 50 from B's (80); the mark at 70 is 40 from A's
  // edge once A has taken the first mark (30) and 10 from B's.
  TableRowData marks = row_of({Span("2").at(70, 105).size(7), Span("1").at(30, 105).size(7)});
  // Values unlike the base's own 0 and 1, so the final check can tell the appended indices from
  // those already there.
  marks.span_indices = {7, 8};
  tavlo::parser::table_detector::fold_marks(base, marks);
  ASSERT_EQ(base.spans.size(), 2u);
  EXPECT_EQ(base.spans[0].text, "A1");
  EXPECT_EQ(base.spans[1].text, "B2");
  EXPECT_EQ(base.span_indices, (std::vector<size_t>{0, 1, 7, 8}));

  TableRowData tied =
      row_of({Span("A").at(0, 100).size(10).width(20), Span("B").at(30, 100).size(10).width(10)});
  // This mark also sits exactly where B starts, yet it does not lead B, because it has no measured
  // width and so no end to match against a start.
  tavlo::parser::table_detector::fold_marks(tied, row_of({Span("x").at(30, 105).size(7)}));
  EXPECT_EQ(tied.spans[0].text, "Ax") << "10 from A's edge and from B's: the first wins";
}

// The nearest right edge is found by where the mark falls among the edges, not by a walk over
// every span: on rows with shared edges, ties at equal distance on both sides, edges that are not
// numbers and edges that grow as marks fold in, each mark goes where the walk over every span in
// order sends it. Marks set below the base (subscripts) never lead a span; marks set above it
// (superscripts) lead the leftmost span starting at their end when they fit at no right edge,
// neither as the base had it nor as the walk has widened it so far.
TEST(ScriptRows, MarksGoWhereAWalkOverEverySpanSendsThem) {
  // A fixed seed makes the sequence the same on each run, so a reported round can be reproduced.
  // Unsigned arithmetic wraps by definition, so the multiplication is free to overflow.
  uint32_t seed = 12345;
  const auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator working modulo a power of two repeat after short periods, so
    // they are shifted out before the remainder is taken.
    return (seed >> 8) % bound;
  };
  const float a = 10;  // the base's size
  // Covers 3 before the edge to 5 after it at size 10. A NaN on either side makes both comparisons
  // false, so such a mark or edge never fits.
  const auto fits = [&](float x, float edge) {
    return x >= edge - 0.3f * a && x <= edge + 0.5f * a;
  };
  for (const float mark_y : {95.0f, 105.0f}) {
    const bool raised = mark_y > 100;
    for (int round = 0; round < 300; ++round) {
      std::vector<TextSpan> spans;
      const size_t count = 1 + next(12);
      for (size_t i = 0; i < count; ++i) {
        // Widths are multiples of 2.5 and starts multiples of 5, so shared edges and equal
        // distances come up often, and floats hold these values exactly, so the ties are real
        // ones. About one width in ten is NaN.
        const float width = next(10) == 0 ? std::nanf("") : static_cast<float>(next(8)) * 2.5f;
        spans.push_back(Span(std::string(1, static_cast<char>('A' + i)))
                            .at(static_cast<float>(next(20)) * 5.0f, 100)
                            .size(a)
                            .width(width));
      }
      std::vector<TextSpan> marks;
      const size_t mark_count = 1 + next(6);
      for (size_t i = 0; i < mark_count; ++i) {
        // Marks use the same 2.5 grid, from 0 to 110, which reaches near or past the rightmost
        // span edges. A third of them get width 0 and so can never lead a span.
        const float x = next(15) == 0 ? std::nanf("") : static_cast<float>(next(45)) * 2.5f;
        marks.push_back(
            Span(std::to_string(i)).at(x, mark_y).size(7).width(next(3) == 0 ? 0 : 2.5f));
      }
      TableRowData base = row_of(spans);
      // The walk: marks in x order (numbers first), each leading the leftmost span (the first
      // on ties) starting from 0.3 of the size before its end to 0.5 after it, or else to the
      // first span of the nearest edge.
      std::vector<TextSpan> expected = base.spans.to_vector();
      // The base as it was before folding. The walk widens expected as it goes, while the rule for
      // leading also needs the untouched edges and starts.
      const std::vector<TextSpan> original = expected;
      // Leading marks are only collected here and applied after the walk, so they shift no start
      // or edge that later marks are compared with.
      std::vector<std::pair<size_t, TextSpan>> leads;
      std::vector<TextSpan> sorted = marks;
      // NaN positions sort behind the numbers and count as equal to one another, which keeps the
      // comparison a valid ordering for the sort. Stability keeps marks at the same x in the order
      // they were drawn.
      std::stable_sort(sorted.begin(), sorted.end(), [](const TextSpan& p, const TextSpan& q) {
        return !std::isnan(p.x) && (std::isnan(q.x) || p.x < q.x);
      });
      for (const TextSpan& mark : sorted) {
        const auto fits_in = [&](const std::vector<TextSpan>& row) {
          return std::any_of(row.begin(), row.end(),
                             [&](const TextSpan& s) { return fits(mark.x, s.x + s.width); });
        };
        // Leading is the last resort: it takes a raised mark with a real width that fits neither a
        // right edge of the original base nor one widened so far.
        if (raised && mark.width > 0 && !fits_in(original) && !fits_in(expected)) {
          const float end = mark.x + mark.width;
          std::optional<size_t> led;
          for (size_t i = 0; i < original.size(); ++i) {
            const float start = original[i].x;
            // The span's start must lie within 3 before to 5 after the mark's end. The strict
            // comparison below keeps the first of several spans that share the leftmost start.
            if (start >= end - 0.3f * a && start <= end + 0.5f * a &&
                (!led || start < original[*led].x)) {
              led = i;
            }
          }
          if (led) {
            leads.emplace_back(*led, mark);
            continue;
          }
        }
        // Remains 0 when no distance is a number, for example for a mark at NaN, so such a mark
        // goes to the first span.
        size_t target = 0;
        float best = std::nanf("");
        for (size_t i = 0; i < expected.size(); ++i) {
          const float distance = std::fabs(expected[i].x + expected[i].width - mark.x);
          if (std::isnan(distance)) continue;
          // The best distance starts as NaN, so the first real distance is taken whatever its
          // size; after that only a strictly smaller one replaces it, which leaves ties with the
          // earlier span.
          if (std::isnan(best) || distance < best) {
            best = distance;
            target = i;
          }
        }
        TextSpan& span = expected[target];
        span.text += mark.text;
        const float right = span.x + span.width;
        const float reach = mark.x + mark.width;
        // An edge that is not a number gives way to the other one. A span at 5 with NaN width that
        // takes a mark from 10 to 12.5 gets width 7.5, and from then on it has an edge that can
        // attract later marks. If both are NaN, the width stays NaN.
        span.width = (std::isnan(right)   ? reach
                      : std::isnan(reach) ? right
                                          : std::max(reach, right)) -
                     span.x;
      }
      // Brings the marks of one span together. The sort must be stable, because within a span they
      // have to stay in x order to read correctly.
      std::stable_sort(leads.begin(), leads.end(),
                       [](const auto& p, const auto& q) { return p.first < q.first; });
      // The outer loop has no step of its own: the inner one moves k past the marks of one target
      // and runs at least once, so the loop always advances.
      for (size_t k = 0; k < leads.size();) {
        TextSpan& span = expected[leads[k].first];
        // Read before x is moved, so that the span grows to the left and its right edge stays put.
        const float right = span.x + span.width;
        std::string text;
        for (const size_t target = leads[k].first; k < leads.size() && leads[k].first == target;
             ++k) {
          text += leads[k].second.text;
          span.x = std::min(span.x, leads[k].second.x);
        }
        // The marks are joined first and inserted once; putting them in front one at a time would
        // reverse them.
        span.text.insert(0, text);
        span.width = right - span.x;
      }
      tavlo::parser::table_detector::fold_marks(base, row_of(marks));
      ASSERT_EQ(base.spans.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << (raised ? "raised" : "lowered") << " round " << round);
        EXPECT_EQ(base.spans[i].text, expected[i].text);
        EXPECT_EQ(base.spans[i].x, expected[i].x);
        const float width = base.spans[i].width;
        // NaN is not equal to itself, so two NaN widths need their own test. The numbers can be
        // compared exactly because sums on the 2.5 grid involve no rounding.
        EXPECT_TRUE(width == expected[i].width ||
                    (std::isnan(width) && std::isnan(expected[i].width)))
            << width << " " << expected[i].width;
      }
    }
  }
}

// With no span to receive it, the mark's text is dropped, but its index is still recorded on the
// row.
TEST(ScriptRows, BaseWithoutSpansTakesNoText) {
  TableRowData base{{}, {}, 100};
  tavlo::parser::table_detector::fold_marks(base, row_of({Span("1").at(30, 105).size(7)}));
  EXPECT_TRUE(base.spans.empty());
  EXPECT_EQ(base.span_indices, (std::vector<size_t>{0}));
}

// The rows are 100 apart and of equal size, so none can be a script of another, and the result
// must equal the input in spans, indices, baselines and order.
TEST(ScriptRows, AttachKeepsUnrelatedRowsInOrder) {
  std::vector<TableRowData> rows = {row_of({Span("a").at(0, 300).size(10).width(10)}),
                                    row_of({Span("b").at(0, 200).size(10).width(10)}),
                                    row_of({Span("c").at(0, 100).size(10).width(10)})};
  const auto out = attach_script_rows(rows);
  EXPECT_EQ(out, rows);
}

struct RunsCase {
  const char* fault;
  std::vector<TextSpan> spans;
  size_t runs;
};

class SeparatedRuns : public testing::TestWithParam<RunsCase> {};

TEST_P(SeparatedRuns, CountsGapSeparatedPieces) {
  const auto& c = GetParam();
  EXPECT_EQ(separated_runs(c.spans), c.runs) << c.fault;
}

// A run starts where the gap exceeds half the size, here 5. Gaps are measured from the furthest
// right edge so far: in the overlap case c at 60 is still inside a, which ends at 100, whereas
// measuring from b's end at 35 would give a gap of 25 and a second run. The unmeasured case counts
// the first span as ending at 0, so a start at 6 separates.
INSTANTIATE_TEST_SUITE_P(
    Rows, SeparatedRuns,
    testing::Values(
        RunsCase{"no spans", {}, 0},
        RunsCase{"gaps 10 and 50 both exceed half the size",
                 {Span("a").at(0, 0).size(10).width(20), Span("b").at(30, 0).size(10).width(20),
                  Span("c").at(100, 0).size(10).width(20)},
                 3},
        RunsCase{"a gap of 2 does not separate",
                 {Span("a").at(0, 0).size(10).width(20), Span("b").at(22, 0).size(10).width(20),
                  Span("c").at(100, 0).size(10).width(20)},
                 2},
        RunsCase{"input order does not matter",
                 {Span("c").at(100, 0).size(10).width(20), Span("a").at(0, 0).size(10).width(20)},
                 2},
        RunsCase{"an overlapping span never starts a run",
                 {Span("a").at(0, 0).size(10).width(100), Span("b").at(30, 0).size(10).width(5),
                  Span("c").at(60, 0).size(10).width(5)},
                 1},
        RunsCase{"unmeasured spans count 0 wide",
                 {Span("long words").at(0, 0).size(10), Span("b").at(6, 0).size(10)},
                 2},
        RunsCase{"a NaN edge is ignored, not carried",
                 {Span("a").at(0, 0).size(10).width(std::nanf("")),
                  Span("b").at(3, 0).size(10).width(5)},
                 1}),
    [](const testing::TestParamInfo<RunsCase>& info) {
      return "case" + std::to_string(info.index);
    });

// Rows of real pages, their spans read by mutool: each row's span texts joined by " | ", as the
// generators' sources lay them out.
std::vector<std::string> row_texts(const std::string& fixture) {
  const auto spans = tavlo_test::peer_spans(tavlo_test::fixture_path(fixture));
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded here and the empty result returned below keeps the missing spans from being read.
  EXPECT_TRUE(spans.has_value()) << "mutool cannot read " << fixture;
  std::vector<std::string> texts;
  if (!spans) return texts;
  // The rows borrow from the local span list, so their texts are copied into strings before the
  // function returns.
  for (const auto& row : tavlo::parser::table_detector::group_into_rows(*spans, 0.4f)) {
    std::string text;
    for (const auto& span : row.spans) {
      if (!text.empty()) text += " | ";
      text += span.text;
    }
    texts.push_back(text);
  }
  return texts;
}

// The label reads Revenue1 without a separator because the mark has become part of the label's
// span; left as a span of its own it would read Revenue | 1.
TEST(RowsOfPages, ReportlabTableWithoutRules) {
  // tests/fixtures/table_detector/make_plain_table.py; the superscript footnote mark of
  // "Revenue" is folded into its row.
  EXPECT_EQ(row_texts("table_detector/plain_table.pdf"),
            (std::vector<std::string>{
                "Results of the last two years, in thousands of euros.", "Item | 2023 | 2024",
                "Revenue1 | 1,250 | 13,400", "Costs | 980 | 1,010", "Staff | 45 | 2,200",
                "Net result | 7 | 330", "1 Revenue includes the sale of the old warehouse."}));
}

// The separators show span boundaries, so this pins down how the reader splits a line into cells
// as well as how the cells are grouped. The sentences above and below the table must come out as
// rows of a single span.
TEST(RowsOfPages, GroffTblTableWithoutRules) {
  // tests/fixtures/table_detector/make_tbl_table.sh from tbl_table.ms.
  EXPECT_EQ(
      row_texts("table_detector/tbl_table.pdf"),
      (std::vector<std::string>{
          "Quarterly sales by region, in thousands.", "Region | Q1 | Q2 | Total",
          "North | 1200 | 1350 | 2550", "South | 980 | 1010 | 1990", "East | 15 | 2200 | 2215",
          "West | 7 | 33 | 40", "The figures for the western region are provisional."}));
}

}  // namespace
