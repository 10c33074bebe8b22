#include "tavlo/parser/layout/text_pass.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "morvel_shared/utf8.h"
#include "support/failing_allocations.h"
#include "support/fake_backend.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo::model::UnreadableFont;
using tavlo::model::UnreadableFontReason;
using tavlo::parser::backend::ObjectId;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::TextPassResult;
using tavlo::parser::layout::TextSpan;
using tavlo_test::FakeBackend;
using tavlo_test::FakeFontMetrics;

// A page whose font /F1 is Helvetica with every glyph 500 units wide, unless a test says
// otherwise.
struct Page {
  FakeBackend fake;
  ObjectId id;
  explicit Page(std::string content, bool with_metrics = true) {
    id = fake.add_page(1, std::move(content));
    fake.add_font(id, "F1", "Helvetica");
    if (with_metrics) fake.set_metrics("F1", FakeFontMetrics{});
  }
};

// Gives the page a font /V written vertically: two-byte codes, each advancing 1000 units down.
void add_vertical_font(Page& page) {
  FakeFontMetrics vertical;
  vertical.bytes_per_code = 2;
  vertical.vertical = true;
  vertical.default_advance = 1000;
  page.fake.set_metrics("V", vertical);
}

struct Pass {
  LayoutAnalyzer analyzer;
  TextPassResult result;
};

Pass run(const Page& page) {
  auto expanded = tavlo::parser::form_xobject::page_operations(page.fake, page.id);
  if (!expanded) throw std::runtime_error(expanded.error().message());
  LayoutAnalyzer analyzer(page.fake, false);
  auto result = tavlo::parser::layout::text_pass(analyzer, expanded->ops, page.id);
  return Pass{std::move(analyzer), std::move(result)};
}

std::vector<TextSpan> spans_of(std::string content, bool with_metrics = true) {
  return run(Page(std::move(content), with_metrics)).result.spans.to_vector();
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.text);
  return out;
}

TEST(TextPass, OneStringBecomesOneMeasuredSpan) {
  const auto spans = spans_of("BT /F1 12 Tf 72 700 Td (Hello) Tj (World) Tj ET");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text, "Hello");
  EXPECT_EQ(spans[0].font_name, "Helvetica");
  EXPECT_EQ(spans[0].x, 72.0f);
  EXPECT_EQ(spans[0].y, 700.0f);
  EXPECT_EQ(spans[0].font_size, 12.0f);
  EXPECT_TRUE(spans[0].width_known);
  EXPECT_EQ(spans[0].width, 30.0f);  // 5 glyphs of 500/1000 x 12
  EXPECT_EQ(spans[1].x, 102.0f);     // the text matrix moved by the width
}

TEST(TextPass, TextStateAndMatricesPlaceTheRun) {
  struct Case {
    const char* name;
    const char* content;
    float x, y, size, width;
  };
  const Case cases[] = {
      {"plain", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET", 72, 700, 12, 30},
      {"Tz 50 halves the width, not the size", "BT /F1 12 Tf 50 Tz 72 700 Td (Hello) Tj ET", 72,
       700, 12, 15},
      {"cm scales origin and size", "2 0 0 2 0 0 cm BT /F1 12 Tf 72 300 Td (Hello) Tj ET", 144, 600,
       24, 60},
      {"Ts raises the origin only", "BT /F1 12 Tf 5 Ts 72 700 Td (Hello) Tj ET", 72, 705, 12, 30},
      {"Tc adds to every glyph", "BT /F1 10 Tf 1 Tc 72 700 Td (ab) Tj ET", 72, 700, 10, 12},
      {"Tw only after code 32", "BT /F1 10 Tf 3 Tw 72 700 Td (a b) Tj ET", 72, 700, 10, 18},
      {"Tm scales the size", "BT /F1 10 Tf 0 1.5 -1.5 0 300 300 Tm (ab) Tj ET", 300, 300, 15, 15},
      {"negative Tf keeps its sign", "BT /F1 -10 Tf 72 700 Td (ab) Tj ET", 72, 700, -10, 10},
      {"cm with a name takes the identity's value",
       "/X 0 0 2 0 0 cm BT /F1 10 Tf 72 300 Td (ab) Tj ET", 72, 600, 20, 10},
  };
  for (const Case& c : cases) {
    const auto spans = spans_of(c.content);
    ASSERT_EQ(spans.size(), 1u) << c.name;
    EXPECT_FLOAT_EQ(spans[0].x, c.x) << c.name;
    EXPECT_FLOAT_EQ(spans[0].y, c.y) << c.name;
    EXPECT_FLOAT_EQ(spans[0].font_size, c.size) << c.name;
    EXPECT_FLOAT_EQ(spans[0].width, c.width) << c.name;
  }
}

TEST(TextPass, StringsWithoutAdvancesHaveNoWidthAndDoNotMove) {
  const auto spans = spans_of("BT /F1 12 Tf 72 700 Td (Hello) Tj (Again) Tj ET", false);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FALSE(spans[0].width_known);
  EXPECT_EQ(spans[0].width, 0.0f);
  EXPECT_EQ(spans[1].x, 72.0f);
}

TEST(TextPass, TjKerningSpacesAndSplits) {
  struct Case {
    const char* name;
    const char* array;
    bool metrics;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"small kern stays inside", "[(A) -50 (B)]", true, {"AB"}},
      {"gap above 120 is a space", "[(A) -200 (B)]", true, {"A B"}},
      {"exactly 120 is not", "[(A) -120 (B)]", true, {"AB"}},
      {"-900 splits when advances are known", "[(A) -900 (B)]", true, {"A", "B"}},
      {"-800 splits", "[(A) -800 (B)]", true, {"A", "B"}},
      {"-900 without advances is a space", "[(A) -900 (B)]", false, {"A B"}},
      {"no split before the first string", "[-900 (A) (B)]", true, {"AB"}},
      {"no split without a later string", "[(A) -900]", true, {"A "}},
      {"no space after an existing space", "[(A ) -300 (B)]", true, {"A B"}},
      {"positive adjustment is no gap", "[(A) 300 (B)]", true, {"AB"}},
      {"after CJK never a space",
       "[(\xE4\xB8\xAD) -700 (\xE6\x96\x87)]",
       false,
       {"\xE4\xB8\xAD\xE6\x96\x87"}},
      {"after kana never a space",
       "[(\xE3\x81\x82) -700 (\xE3\x81\x84)]",
       false,
       {"\xE3\x81\x82\xE3\x81\x84"}},
      {"after Hangul only beyond 500",
       "[(\xED\x95\x9C) -400 (\xEA\xB8\x80)]",
       false,
       {"\xED\x95\x9C\xEA\xB8\x80"}},
      {"after Hangul beyond 500",
       "[(\xED\x95\x9C) -600 (\xEA\xB8\x80)]",
       false,
       {"\xED\x95\x9C \xEA\xB8\x80"}},
      {"names and nested arrays are passed over", "[(A) /X [1] (B)]", true, {"AB"}},
  };
  for (const Case& c : cases) {
    const auto spans =
        spans_of(std::string("BT /F1 10 Tf 72 700 Td ") + c.array + " TJ ET", c.metrics);
    EXPECT_EQ(texts(spans), c.texts) << c.name;
  }
}

// The scripts set without word gaps, and Hangul with its wider gap, at the edges of their
// ranges: after -700 a character inside a gap-free range gets no space, one just outside it does;
// after -400 Hangul gets none, its neighbours (which are not gap-free) a space.
TEST(TextPass, TjGapsAtTheEdgesOfTheScriptRanges) {
  struct Case {
    char32_t last;
    float adjustment;
    bool space;
  };
  const Case cases[] = {
      {0x2FFF, 700, true},   {0x3000, 700, false},  {0x303F, 700, false},  {0x3040, 700, false},
      {0x30FF, 700, false},  {0x3100, 700, true},   {0x33FF, 700, true},   {0x3400, 700, false},
      {0x4DBF, 700, false},  {0x4DC0, 700, true},   {0x4DFF, 700, true},   {0x4E00, 700, false},
      {0x9FFF, 700, false},  {0xA000, 700, true},   {0x1FFFF, 700, true},  {0x20000, 700, false},
      {0x2A6DF, 700, false}, {0x2A6E0, 700, true},  {0x2A6FF, 700, true},  {0x2A700, 700, false},
      {0x2B73F, 700, false}, {0x2B740, 700, false}, {0x2B820, 700, false}, {0x2CEB0, 700, false},
      {0x2EBEF, 700, false}, {0x2EBF0, 700, true},  {0x10FF, 400, true},   {0x1100, 400, false},
      {0x11FF, 400, false},  {0x1200, 400, true},   {0x312F, 400, true},   {0x3130, 400, false},
      {0x318F, 400, false},  {0x3190, 400, true},   {0xA95F, 400, true},   {0xA960, 400, false},
      {0xA97F, 400, false},  {0xA980, 400, true},   {0xABFF, 400, true},   {0xAC00, 400, false},
      {0xD7AF, 400, false},  {0xD7B0, 400, false},  {0xD7FF, 400, false},  {0xAC00, 600, true},
  };
  for (const Case& c : cases) {
    const std::string last = morvel_shared::utf8::encode(c.last);
    const auto spans = spans_of("BT /F1 10 Tf 72 700 Td [(" + last + ") -" +
                                    std::to_string(static_cast<int>(c.adjustment)) + " (B)] TJ ET",
                                false);
    EXPECT_EQ(texts(spans), std::vector<std::string>{last + (c.space ? " B" : "B")})
        << std::hex << static_cast<uint32_t>(c.last);
  }
}

TEST(TextPass, SplitTjPlacesTheSecondRunAfterTheGap) {
  const auto spans = spans_of("BT /F1 10 Tf 72 700 Td [(A) -900 (B)] TJ ET");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].width, 5.0f);
  EXPECT_FLOAT_EQ(spans[1].x, 72.0f + 5.0f + 9.0f);
  EXPECT_EQ(spans[1].width, 5.0f);  // the lead gap is not part of it

  // Under Tz 50 both the advances and the gap are halved.
  const auto scaled = spans_of("BT /F1 10 Tf 50 Tz 72 700 Td [(A) -900 (B)] TJ ET");
  ASSERT_EQ(scaled.size(), 2u);
  EXPECT_FLOAT_EQ(scaled[0].width, 2.5f);
  EXPECT_FLOAT_EQ(scaled[1].x, 72.0f + 2.5f + 4.5f);
  EXPECT_FLOAT_EQ(scaled[1].width, 2.5f);
}

// Character spacing that carries the pen 0.8 em or more past a glyph parts the run there, as a TJ
// number of -800 does, whatever kerning surrounds it: a sheet's cells set as one spaced-out
// string come apart, each run ending at its last glyph (the spacing after it no part of its
// width, so that it does not reach over the next cell), and the next starting where its first
// glyph is drawn. Narrower spacing, spacing a kern takes back, and runs without advances stay
// whole, and so does the spacing after a run's last glyph that parts it from nothing. Glyphs are 5
// wide at 10 points, the gap that parts 8; a gap wider than 1.2 reads as a space beside glyphs
// kerned together.
TEST(TextPass, CharacterSpacingAColumnWidePartsTheRun) {
  struct Run {
    std::string text;
    float x;
    float width;
  };
  struct Case {
    const char* name;
    const char* shows;
    std::vector<Run> runs;
  };
  const Case cases[] = {
      {"two glyphs a column apart", "20 Tc (03) Tj", {{"0", 72, 5}, {"3", 97, 5}}},
      {"a lone glyph ends at its glyph", "20 Tc (0) Tj (7) Tj", {{"0", 72, 5}, {"7", 97, 5}}},
      {"a kern holds a cell together",
       "20 Tc [(03) 2000 (,) 2000 (4)] TJ",
       {{"0", 72, 5}, {"3,4", 97, 15}}},
      {"a kern short of the spacing parts the cells",
       "20 Tc [(3) 2000 (4) 300 (5)] TJ",
       {{"34", 72, 10}, {"5", 99, 5}}},
      // Under the parting gap, one past a word space reads as the TJ number of its width does
      // where kerning pulls other glyphs of the run together (a cell's digits); spacing even
      // throughout is tracking, and the run stays one word (a string spaced to lie over the same
      // text drawn again with its decimal points, "19" over "1.9", reads "19").
      {"a gap just under the parting one", "7.9 Tc (ab) Tj", {{"ab", 72, 25.8f}}},
      {"tracking of a number's width", "2.8 Tc [(19)] TJ", {{"19", 72, 15.6f}}},
      {"a gap under the parting one beside digits kerned together",
       "3 Tc [(1) 300 (2) (3)] TJ",
       {{"12 3", 72, 21}}},
      {"a gap under a word space", "1.1 Tc [(a) 110 (b) (c)] TJ", {{"abc", 72, 17.2f}}},
      {"spacing and a kern together", "5 Tc [(a) -400 (b)] TJ", {{"a", 72, 5}, {"b", 86, 10}}},
      {"a kern alone still parts", "5 Tc [(a) -900 (b)] TJ", {{"a", 72, 10}, {"b", 91, 10}}},
      {"horizontal scaling scales it all",
       "50 Tz 20 Tc (03) Tj",
       {{"0", 72, 2.5f}, {"3", 84.5f, 2.5f}}},
      {"word spacing after a space", "3 Tc 5 Tw (a b) Tj", {{"a ", 72, 13}, {"b", 93, 8}}},
  };
  for (const Case& c : cases) {
    const auto spans = spans_of(std::string("BT /F1 10 Tf 72 700 Td ") + c.shows + " ET");
    ASSERT_EQ(spans.size(), c.runs.size()) << c.name;
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].text, c.runs[i].text) << c.name;
      EXPECT_FLOAT_EQ(spans[i].x, c.runs[i].x) << c.name << " " << i;
      EXPECT_FLOAT_EQ(spans[i].width, c.runs[i].width) << c.name << " " << i;
      EXPECT_TRUE(spans[i].width_known) << c.name;
    }
  }
  // Without advances nothing can be parted: one run, as ever.
  EXPECT_EQ(texts(spans_of("BT /F1 10 Tf 20 Tc 72 700 Td (03) Tj ET", false)),
            std::vector<std::string>{"03"});
}

TEST(TextPass, LeadingAdjustmentMovesTheOriginNotTheWidth) {
  const auto spans = spans_of("BT /F1 10 Tf 72 700 Td [-300 (A)] TJ (B) Tj ET");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FLOAT_EQ(spans[0].x, 75.0f);
  EXPECT_FLOAT_EQ(spans[0].width, 5.0f);
  EXPECT_FLOAT_EQ(spans[1].x, 80.0f);  // the matrix moved by the whole advance
}

TEST(TextPass, VerticalFontRuns) {
  Page page("BT /V 10 Tf 300 700 Td <00410042> Tj <0043> Tj ET");
  add_vertical_font(page);
  page.fake.set_decoded("V", std::string("\0A\0B", 4), {"AB"});
  page.fake.set_decoded("V", std::string("\0C", 2), {"C"});
  const auto spans = run(page).result.spans.to_vector();
  ASSERT_EQ(spans.size(), 2u);
  // The origin moves to the vertical origin of the first glyph: (-vx, -vy) = (-5, -8.8).
  EXPECT_FLOAT_EQ(spans[0].x, 295.0f);
  EXPECT_FLOAT_EQ(spans[0].y, 691.2f);
  EXPECT_FLOAT_EQ(spans[0].width, 10.0f);  // the widest glyph
  // Two glyphs advanced the matrix by 2 x -1000 / 1000 x 10 downwards.
  EXPECT_FLOAT_EQ(spans[1].y, 671.2f);
  EXPECT_FLOAT_EQ(spans[1].x, 295.0f);
}

TEST(TextPass, VerticalTjIsNeverSplit) {
  // Advances are known, yet a vertical run stays one span across a gap that would split a
  // horizontal one.
  Page page("BT /V 10 Tf 300 700 Td [<0041> -900 <0042>] TJ ET");
  add_vertical_font(page);
  page.fake.set_decoded("V", std::string("\0A", 2), {"A"});
  page.fake.set_decoded("V", std::string("\0B", 2), {"B"});
  const auto spans = run(page).result.spans.to_vector();
  EXPECT_EQ(texts(spans), std::vector<std::string>{"A B"});
}

TEST(TextPass, TextOutsideTextObjectsIsCountedNotShown) {
  const auto pass = run(Page("(A) Tj [(B)] TJ BT ET 2 1 (C) \" (D) ' /F1 9 Tf"));
  EXPECT_TRUE(pass.result.spans.empty());
  EXPECT_EQ(pass.analyzer.text_op_count, 4u);
}

TEST(TextPass, ClippedTextIsNotShownButAdvances) {
  const auto spans = spans_of(
      "BT /F1 10 Tf 300 300 Td q 100 100 50 50 re W n (A) Tj Q (B) Tj ET "
      "q 0 0 m W n BT /F1 10 Tf 72 700 Td (C) Tj ET Q");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "B");
  EXPECT_EQ(spans[0].x, 305.0f);
}

TEST(TextPass, TextTouchingTheClipIsShown) {
  // The run's box reaches 0.3 of the size below the baseline and one size above it.
  const auto spans = spans_of(
      "q 0 0 612 100 re W n BT /F1 10 Tf 72 103 Td (A) Tj 0 10 Td (B) Tj ET Q "
      "q 0 0 612 100 re W n BT /F1 10 Tf 72 90 Td (C) Tj 0 -100 Td (D) Tj ET Q");
  EXPECT_EQ(texts(spans), (std::vector<std::string>{"A", "C", "D"}));
}

TEST(TextPass, WhiteSpaceRunsJoinThePreviousSpan) {
  struct Case {
    const char* name;
    const char* content;
    bool metrics;
    std::vector<std::string> texts;
    float first_width;
  };
  const Case cases[] = {
      {"same baseline", "BT /F1 10 Tf 72 700 Td (Hello) Tj ( ) Tj ET", true, {"Hello "}, 30},
      {"same baseline, further right",
       "BT /F1 10 Tf 72 700 Td (Hello) Tj 40 0 Td ( ) Tj ET",
       true,
       {"Hello "},
       45},
      {"same baseline, overlapping",
       "BT /F1 10 Tf 72 700 Td (Hello) Tj 5 0 Td ( ) Tj ET",
       true,
       {"Hello "},
       25},
      {"unmeasured space", "BT /F1 10 Tf 72 700 Td (Hello) Tj ( ) Tj ET", false, {"Hello "}, 0},
      {"another line", "BT /F1 10 Tf 72 700 Td (Hello) Tj 0 -20 Td ( ) Tj ET", true, {"Hello"}, 25},
      {"already ends with a space",
       "BT /F1 10 Tf 72 700 Td (Hello ) Tj ( ) Tj ET",
       true,
       {"Hello "},
       30},
      {"no span before", "BT /F1 10 Tf 72 700 Td ( ) Tj (A) Tj ET", true, {"A"}, 5},
      {"empty string", "BT /F1 10 Tf 72 700 Td () Tj (A) Tj ET", true, {"A"}, 5},
  };
  for (const Case& c : cases) {
    const auto spans = spans_of(c.content, c.metrics);
    EXPECT_EQ(texts(spans), c.texts) << c.name;
    if (!spans.empty()) {
      EXPECT_FLOAT_EQ(spans[0].width, c.first_width) << c.name;
    }
  }
}

TEST(TextPass, UnmeasuredSpaceExtendsAMeasuredSpanByAnEstimate) {
  Page page("BT /F1 10 Tf 72 700 Td (Hello) Tj /F2 10 Tf ( ) Tj ET");
  const auto spans = run(page).result.spans.to_vector();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "Hello ");
  EXPECT_FLOAT_EQ(spans[0].width, 25.0f + 2.5f);
}

TEST(TextPass, InvisibleTextRatio) {
  struct Case {
    const char* content;
    float ratio;
  };
  const Case cases[] = {
      {"BT /F1 10 Tf 3 Tr 72 700 Td (Hello) Tj ET", 1.0f},
      {"BT /F1 10 Tf 7 Tr 72 700 Td (Hello) Tj ET", 1.0f},
      {"BT /F1 10 Tf 72 700 Td (abc) Tj 3 Tr (d) Tj ET", 0.25f},
      {"BT /F1 10 Tf 2 Tr 72 700 Td (Hello) Tj ET", 0.0f},
      {"BT ET", 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(Page(c.content)).result.invisible_text_ratio, c.ratio) << c.content;
  }
}

TEST(TextPass, RotatedRuns) {
  struct Case {
    const char* matrix;
    bool rotated;
  };
  const Case cases[] = {
      {"1 0 0 1 300 300", false},
      {"0 1 -1 0 300 300", true},                           // 90 degrees
      {"0.99756 0.06976 -0.06976 0.99756 300 300", false},  // 4 degrees
      {"0.99452 0.10453 -0.10453 0.99452 300 300", true},   // 6 degrees
      {"-1 0 0 1 300 300", true},                           // mirrored
      {"-1 0 0 -1 300 300", true},                          // upside down
  };
  for (const Case& c : cases) {
    const auto pass = run(Page(std::string("BT /F1 10 Tf ") + c.matrix + " Tm (Hi) Tj ET"));
    ASSERT_EQ(pass.result.spans.size(), 1u) << c.matrix;
    EXPECT_EQ(pass.analyzer.rotated_text_runs, c.rotated ? 1u : 0u) << c.matrix;
  }
}

TEST(TextPass, FontsAndStyles) {
  Page page(
      "BT /F1 10 Tf 72 700 Td (a) Tj /F2 10 Tf (b) Tj /F9 10 Tf (c) Tj 12 Tf (d) Tj /F2 Tf (e) Tj "
      "5 11 Tf (f) Tj ET");
  page.fake.add_font(page.id, "F2", "Times-Roman", true, true);
  const auto pass = run(page);
  const auto spans = pass.result.spans.to_vector();
  ASSERT_EQ(spans.size(), 6u);
  EXPECT_EQ(spans[0].font_name, "Helvetica");
  EXPECT_FALSE(spans[0].is_bold);
  EXPECT_EQ(spans[1].font_name, "Times-Roman");  // declared flags make it bold and italic
  EXPECT_TRUE(spans[1].is_bold);
  EXPECT_TRUE(spans[1].is_italic);
  EXPECT_EQ(spans[2].font_name, "F9");  // not listed: the resource name, no flags
  EXPECT_FALSE(spans[2].is_bold);
  EXPECT_EQ(spans[3].font_name, "F9");  // one operand, not a name: nothing changes
  EXPECT_EQ(spans[3].font_size, 10.0f);
  EXPECT_EQ(spans[4].font_name, "Times-Roman");  // a name alone changes the font, not the size
  EXPECT_EQ(spans[4].font_size, 10.0f);
  EXPECT_EQ(spans[5].font_name, "Times-Roman");  // a number first: only the size changes
  EXPECT_EQ(spans[5].font_size, 11.0f);
  EXPECT_EQ(page.fake.calls["page_fonts"], 1);  // one scope, listed once
}

// A page of one-glyph runs holds each font's name once, not once per span: the spans of one font
// share its name, also across q/Q and a repeated Tf.
TEST(TextPass, SpansOfOneFontShareItsName) {
  Page page(
      "BT /F2 10 Tf 72 700 Td (a) Tj q (b) Tj Q /F2 10 Tf (c) Tj /F2 Tf (d) Tj /F1 10 Tf (e) Tj "
      "ET");
  page.fake.add_font(page.id, "F2", "ABCDEF+LongSubsetFontName-BoldItalic");
  const auto spans = run(page).result.spans.to_vector();
  ASSERT_EQ(spans.size(), 5u);
  const std::string* shared = &spans[0].font_name.str();
  EXPECT_EQ(*shared, "ABCDEF+LongSubsetFontName-BoldItalic");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(&spans[i].font_name.str(), shared) << i;
  EXPECT_TRUE(spans[3].is_bold && spans[3].is_italic);  // style words read once, still applied
  EXPECT_EQ(spans[4].font_name, "Helvetica");
  EXPECT_FALSE(spans[4].is_bold);
}

TEST(TextPass, FormsLookUpFontsInTheirOwnScope) {
  Page page("BT /F1 10 Tf 72 700 Td (a) Tj ET /Fm Do");
  const auto form = page.fake.add_form(page.id, "Fm", "BT /F1 10 Tf 72 600 Td (b) Tj ET");
  page.fake.add_font(form, "F1", "Courier-Bold");
  const auto pass = run(page);
  ASSERT_EQ(pass.result.spans.size(), 2u);
  EXPECT_EQ(pass.result.spans.span(0).font_name, "Helvetica");
  EXPECT_EQ(pass.result.spans.span(1).font_name, "Courier-Bold");
  EXPECT_EQ(page.fake.calls["page_fonts"], 2);
}

// A form that sets no font shows its text in the font in force where it is painted: the font Tf
// named in the painter's resources, not the form's own font of that name. Decoding, writing mode
// and the font's number (by which a glyph drawn again in place is a copy) all follow it, and a
// font the form sets holds until the form ends. What the pass found of the font shown with is
// kept when a form is entered: the back end is asked about its writing mode once for each font set
// (by Tf, or by the Q that ends a form).
TEST(TextPass, AFormWithoutTfShowsInTheFontInForce) {
  struct Case {
    const char* name;
    std::string page;
    std::string form;
    std::string inner;  // content of a form /In painted by /Fm; empty for none
    std::vector<std::string> texts;
    int vertical_asks;
  };
  const Case cases[] = {
      {"decoded with the page's font",
       "BT /F1 10 Tf 72 700 Td (pp) Tj ET /Fm Do",
       "BT 72 600 Td (pp) Tj ET",
       "",
       {"pp", "pp"},
       1},
      {"split as the page's font writes",
       "BT /F1 10 Tf 72 700 Td (x) Tj ET /Fm Do",
       "BT 72 600 Td [(ab) -900 (cd)] TJ ET",
       "",
       {"x", "ab", "cd"},
       1},
      {"a copy in place in the page's font is read once",
       "BT /F1 10 Tf 72 700 Td (ab) Tj ET /Fm Do",
       "BT 72 700 Td (ab) Tj ET",
       "",
       {"ab"},
       1},
      {"the form's own Tf, then the page's font again after it",
       "BT /F1 10 Tf 72 700 Td (pp) Tj ET /Fm Do BT 72 500 Td (pp) Tj ET",
       "BT /F1 10 Tf 72 600 Td (pp) Tj ET",
       "",
       {"pp", "qq", "pp"},
       3},
      {"a form inside a form that set the font",
       "BT /F1 10 Tf 72 700 Td (pp) Tj ET /Fm Do",
       "BT /F1 10 Tf 72 600 Td (pp) Tj ET /In Do",
       "BT 72 500 Td (pp) Tj ET",
       {"pp", "qq", "qq"},
       2},
      {"a form inside a form that set none",
       "BT /F1 10 Tf 72 700 Td (pp) Tj ET /Fm Do",
       "/In Do",
       "BT 72 500 Td (pp) Tj ET",
       {"pp", "pp"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(c.page);
    // The form's /F1 decodes "pp" as "qq" and writes vertically; so does the inner form's.
    const auto form = page.fake.add_form(page.id, "Fm", c.form);
    page.fake.add_font(form, "F1", "Courier");
    page.fake.answer_font_as(form, "F1", "Q");
    if (!c.inner.empty()) {
      const auto inner = page.fake.add_form(form, "In", c.inner);
      page.fake.add_font(inner, "F1", "Courier");
      page.fake.answer_font_as(inner, "F1", "Q");
    }
    FakeFontMetrics vertical;
    vertical.vertical = true;
    page.fake.set_metrics("Q", vertical);
    page.fake.set_decoded("Q", "pp", {"qq"});
    EXPECT_EQ(texts(run(page).result.spans.to_vector()), c.texts);
    EXPECT_EQ(page.fake.calls["is_vertical_font"], c.vertical_asks);
  }
}

// The same in a real file (make_form_without_font.py), as pdftotext and mutool read it: a form
// without Tf in the page's font, a form with its own, and the page's font after that one.
TEST(TextPass, AFormWithoutTfShowsInTheFontInForceInAFile) {
  const auto bytes = tavlo_test::read_fixture("layout/form_without_font.pdf");
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  ASSERT_TRUE(backend);
  const ObjectId page = (*backend)->pages().at(1);
  auto expanded = tavlo::parser::form_xobject::page_operations(**backend, page);
  ASSERT_TRUE(expanded);
  LayoutAnalyzer analyzer(**backend, false);
  const auto result = tavlo::parser::layout::text_pass(analyzer, expanded->ops, page);
  EXPECT_EQ(texts(result.spans.to_vector()), (std::vector<std::string>{"ppPP", "qqQQ", "pP"}));
}

TEST(TextPass, FailedFontListingKeepsResourceNames) {
  Page page("BT /F1 10 Tf 72 700 Td (a) Tj ET");
  page.fake.fail_fonts(page.id);
  const auto spans = run(page).result.spans.to_vector();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].font_name, "F1");
}

TEST(TextPass, UnreadableFontsAreReportedPerNameAndReason) {
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  Page page(
      "BT /C 10 Tf 72 700 Td (x) Tj (y) Tj (z) Tj /U 10 Tf (w) Tj /F1 10 Tf (ok) Tj ET "
      "(outside) Tj");
  page.fake.add_font(page.id, "C", "Composite-Font");
  page.fake.add_font(page.id, "U", "Unknown");
  page.fake.set_decoded("C", "x", {"", 1});
  page.fake.set_decoded("C", "y", {"", 0});
  page.fake.set_decoded("C", "z", {"", 1});
  page.fake.set_font_status("U", 0);
  page.fake.set_font_status("F1", 2);
  page.fake.set_font_status("C", 2);
  const auto pass = run(page);
  EXPECT_EQ(texts(pass.result.spans.to_vector()), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(pass.analyzer.suppressed_text_runs, 4u);
  const std::vector<UnreadableFont> expected = {
      {"Composite-Font", UnreadableFontReason::BinaryDensity, 2},
      {"Composite-Font", UnreadableFontReason::CompositeUnresolved, 1},
      {"U", UnreadableFontReason::CompositeUnresolved, 1},
  };
  EXPECT_EQ(pass.analyzer.unreadable_fonts, expected);
  size_t lines = 0;
  for (const auto& r : logs.records()) {
    if (r.target == "tavlo::parser::layout" &&
        (r.message == "dropped an unreadable text run: BinaryDensity" ||
         r.message == "dropped an unreadable text run: CompositeUnresolved")) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 4u);
}

TEST(TextPass, SuppressedStringsStillMoveTheRun) {
  Page page("BT /F1 10 Tf 72 700 Td [(A) (x) (B)] TJ (C) Tj ET");
  page.fake.set_decoded("F1", "x", {"", 1});
  const auto spans = run(page).result.spans.to_vector();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text, "AB");
  EXPECT_EQ(spans[0].width, 15.0f);
  EXPECT_EQ(spans[1].x, 87.0f);
}

TEST(TextPass, QuoteOperatorsMoveAndShow) {
  const auto spans = spans_of("BT /F1 10 Tf 14 TL 72 700 Td (a) Tj (b) ' 2 1 (c) \" 2 (d) \" ET");
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[1].y, 686.0f);
  EXPECT_EQ(spans[1].x, 72.0f);
  EXPECT_EQ(spans[2].y, 672.0f);
  EXPECT_FLOAT_EQ(spans[2].width, 6.0f);  // Tc 1 from the double quote
}

TEST(TextPass, QAndQRestoreTheTextStateNotTheMatrix) {
  Page page("BT /F1 10 Tf 72 700 Td q /F2 20 Tf 3 Tr (a) Tj Q (b) Tj Q Q (c) Tj ET");
  page.fake.set_metrics("F2", FakeFontMetrics{});
  const auto spans = run(page).result.spans.to_vector();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].font_name, "F2");
  EXPECT_EQ(spans[0].font_size, 20.0f);
  EXPECT_EQ(spans[1].font_name, "Helvetica");
  EXPECT_EQ(spans[1].font_size, 10.0f);
  EXPECT_EQ(spans[1].x, 82.0f);  // the matrix kept the advance made inside q...Q
  EXPECT_EQ(spans[2].x, 87.0f);
}

// The font Q restores is the one asked about after it, whatever was asked of the font set
// inside: a horizontal array splits at its gap, a vertical one never does.
TEST(TextPass, TheFontQRestoresWritesItsOwnWay) {
  const auto with_vertical = [](std::string content) {
    Page page(std::move(content));
    add_vertical_font(page);
    page.fake.set_decoded("V", std::string("\0A", 2), {"A"});
    page.fake.set_decoded("V", std::string("\0B", 2), {"B"});
    return texts(run(page).result.spans.to_vector());
  };
  EXPECT_EQ(with_vertical("BT /F1 10 Tf 300 700 Td q /V 10 Tf <0041> Tj Q "
                          "[(ab) -900 (cd)] TJ ET"),
            (std::vector<std::string>{"A", "ab", "cd"}));
  EXPECT_EQ(with_vertical("BT /V 10 Tf 300 700 Td q /F1 10 Tf (x) Tj Q "
                          "[<0041> -900 <0042>] TJ ET"),
            (std::vector<std::string>{"x", "A B"}));
}

// The font Tf sets is the one asked about after it, with no Q between: what was found of the font
// before holds no longer. A horizontal array splits at its gap and reads along its line, a
// vertical one never splits and reads down its column.
TEST(TextPass, TheFontTfSetsWritesItsOwnWay) {
  struct Case {
    const char* name;
    const char* content;
    std::vector<std::string> texts;
    std::vector<float> ys;  // of the spans
  };
  const Case cases[] = {
      {"vertical, then horizontal",
       "BT /V 10 Tf 300 700 Td <0041> Tj /F1 10 Tf [(ab) -900 (cd)] TJ ET",
       {"A", "ab", "cd"},
       {691.2f, 690, 690}},
      {"horizontal, then vertical",
       "BT /F1 10 Tf 300 700 Td (x) Tj /V 10 Tf [<0041> -900 <0042>] TJ ET",
       {"x", "A B"},
       {700, 691.2f}},
  };
  for (const Case& c : cases) {
    Page page(c.content);
    add_vertical_font(page);
    page.fake.set_decoded("V", std::string("\0A", 2), {"A"});
    page.fake.set_decoded("V", std::string("\0B", 2), {"B"});
    const auto spans = run(page).result.spans.to_vector();
    EXPECT_EQ(texts(spans), c.texts) << c.name;
    for (size_t i = 0; i < c.ys.size() && i < spans.size(); ++i) {
      EXPECT_FLOAT_EQ(spans[i].y, c.ys[i]) << c.name << ", span " << i;
    }
  }
}

TEST(TextPass, NonFiniteRunsAreDroppedAndCoordinatesClamped) {
  const std::string huge(40, '9');
  Page page("BT /F1 12 Tf 72 700 Td (ok) Tj " + huge + ".0 Tc (wide) Tj ET BT /F1 " + huge +
            ".0 Tf 72 500 Td (big) Tj ET BT /F1 10 Tf 0 Tc 50000000 400 Td (far) Tj ET");
  page.fake.set_crop_box(page.id, {-1e30f, -1e30f, 1e30f, 1e30f});
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Debug);
  const auto pass = run(page);
  EXPECT_EQ(texts(pass.result.spans.to_vector()), (std::vector<std::string>{"ok", "far"}));
  EXPECT_EQ(pass.analyzer.suppressed_text_runs, 2u);
  ASSERT_EQ(pass.result.spans.size(), 2u);
  // Placed from the box's corner at -1e30, both lie beyond the bound, clamped and reported.
  EXPECT_EQ(pass.result.spans.span(1).x, tavlo::limits::kMaxSpanCoordinate);
  EXPECT_EQ(pass.analyzer.clamped_text_runs, 2u);
  for (const auto& s : pass.result.spans.to_vector()) {
    EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) &&
                std::isfinite(s.font_size));
  }
  bool logged = false;
  bool warned = false;
  for (const auto& r : logs.records()) {
    logged |= r.message.find("not a finite number") != std::string::npos;
    warned |= r.level == morvel_shared::log::Level::Warn &&
              r.message.find("2 text run(s) placed or sized beyond") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(warned);
}

// A span's text and origin.
struct PassPlaced {
  std::string text;
  float x;
  float y;
  bool operator==(const PassPlaced&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PassPlaced& p) {
  return out << p.text << " at (" << p.x << ", " << p.y << ")";
}

// Spans, image rectangles and the crop box are placed from the box's lower-left corner when that
// lies far out: such a page keeps the precision of one at the origin (a float steps by 2 units at
// 2e7), and a tall page keeps its height. What lies outside the box is not shown.
TEST(TextPass, SpansArePlacedFromTheCropBoxCorner) {
  using tavlo::parser::backend::PageBox;
  using tavlo::parser::clip::Bounds;
  struct Case {
    const char* name;
    PageBox crop;
    std::string content;
    std::vector<PassPlaced> spans;
    std::vector<Bounds> images;
    Bounds frame_box;  // the crop box where the spans are placed
  };
  const PageBox far{2e7f, 2e7f, 2e7f + 612, 2e7f + 792};
  const Case cases[] = {
      {"at the origin",
       {0, 0, 612, 792},
       "q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 12 Tf 72.5 700.25 Td (Hello) Tj (World) Tj ET",
       {{"Hello", 72.5f, 700.25f}, {"World", 102.5f, 700.25f}},
       {{0, 0, 612, 792}},
       {0, 0, 612, 792}},
      {"far out, drawn at its positions",
       far,
       "q 612 0 0 792 20000000 20000000 cm /Im0 Do Q "
       "BT /F1 12 Tf 20000072 20000700 Td (Hello) Tj (World) Tj ET",
       {{"Hello", 72, 700}, {"World", 102, 700}},
       {{0, 0, 612, 792}},
       {0, 0, 612, 792}},
      {"far out, moved there by the CTM",
       far,
       "1 0 0 1 20000000 20000000 cm BT /F1 12 Tf 72.5 700.25 Td (Hello) Tj (World) Tj ET",
       {{"Hello", 72.5f, 700.25f}, {"World", 102.5f, 700.25f}},
       {},
       {0, 0, 612, 792}},
      {"at (3e10, 3e10), moved near there by the CTM composed in double, through q and Q",
       {3e10, 3e10, 3e10 + 612, 3e10 + 792},
       "q 1 0 0 1 30000000036 30000000050 cm Q 1 0 0 1 30000000036 30000000050 cm "
       "q 612 0 0 792 -36 -50 cm /Im0 Do Q BT /F1 12 Tf 36.5 650.25 Td (Hello) Tj (World) Tj ET",
       {{"Hello", 72.5f, 700.25f}, {"World", 102.5f, 700.25f}},
       {{0, 0, 612, 792}},
       {0, 0, 612, 792}},
      // A translation written as a real is read in double too: as floats both operands would be
      // 30000001024, nearly 1000 points off.
      {"at (3e10, 3e10), moved near there by a translation written as a real",
       {3e10, 3e10, 3e10 + 612, 3e10 + 792},
       "1 0 0 1 30000000036.5 30000000050.25 cm BT /F1 12 Tf 36 650 Td (Hello) Tj ET",
       {{"Hello", 72.5f, 700.25f}},
       {},
       {0, 0, 612, 792}},
      // After the first cm the translation is 3e10 + 1000 away from the frame's, which no float
      // holds (the nearest is 24 points off): it stays in double from one cm to the next.
      {"at (3e10, 3e10), moved near there by two cms",
       {3e10, 3e10, 3e10 + 612, 3e10 + 792},
       "1 0 0 1 -1000 -1000 cm 1 0 0 1 30000001036 30000001050 cm "
       "BT /F1 12 Tf 36.5 650.25 Td (Hello) Tj ET",
       {{"Hello", 72.5f, 700.25f}},
       {},
       {0, 0, 612, 792}},
      // A double steps by 128 there, a float by 2^37.
      {"at (1e18, 0), whose right edge is the double nearest 1e18 + 612",
       {1e18, 0, 1e18 + 612, 792},
       "1 0 0 1 1000000000000000128 0 cm BT /F1 12 Tf -55.5 700.25 Td (Hello) Tj ET",
       {{"Hello", 72.5f, 700.25f}},
       {},
       {0, 0, 640, 792}},
      {"far out, drawn at the origin of page space",
       far,
       "BT /F1 12 Tf 72 700 Td (Hello) Tj ET",
       {},
       {},
       {0, 0, 612, 792}},
      {"a box lifted by 1e6 and 2e7 tall",
       {0, 1e6f, 612, 2.1e7f},
       "BT /F1 12 Tf 72 16000000 Td (Hello) Tj 0 -1000 Td (World) Tj ET",
       {{"Hello", 72, 1.5e7f}, {"World", 72, 1.5e7f - 1000}},
       {},
       {0, 0, 612, 2e7f}},
      // Nearer the origin the page stays in page space, so that it reads as it always has.
      {"a box at (-300, 1000)",
       {-300, 1000, 312, 1792},
       "BT /F1 12 Tf -228 1700 Td (Hello) Tj ET",
       {{"Hello", -228, 1700}},
       {},
       {-300, 1000, 312, 1792}},
  };
  for (const Case& c : cases) {
    Page page(c.content);
    page.fake.set_crop_box(page.id, c.crop);
    const auto pass = run(page);
    std::vector<PassPlaced> placed;
    for (const TextSpan& span : pass.result.spans.to_vector()) {
      placed.push_back({span.text, span.x, span.y});
    }
    EXPECT_EQ(placed, c.spans) << c.name;
    EXPECT_EQ(pass.result.image_rects, c.images) << c.name;
    EXPECT_EQ(pass.result.crop_box, c.frame_box) << c.name;
    EXPECT_EQ(pass.analyzer.clamped_text_runs, 0u) << c.name;
  }
}

TEST(TextPass, RunsSizedBeyondTheBoundAreClampedAndReported) {
  Page page(
      "BT /F1 10 Tf 72 700 Td (ok) Tj ET BT /F1 10000000000000000000.0 Tf 72 400 Td (big) Tj ET");
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Warn);
  const auto pass = run(page);
  const auto spans = pass.result.spans.to_vector();
  ASSERT_EQ(texts(spans), (std::vector<std::string>{"ok", "big"}));
  EXPECT_EQ(spans[0].font_size, 10.0f);
  EXPECT_EQ(spans[1].y, 400.0f);
  EXPECT_EQ(spans[1].font_size, tavlo::limits::kMaxSpanCoordinate);
  EXPECT_EQ(spans[1].width, tavlo::limits::kMaxSpanCoordinate);
  EXPECT_EQ(pass.analyzer.clamped_text_runs, 1u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message,
            "page " + page.id.to_string() +
                ": 1 text run(s) placed or sized beyond 1e+18 units clamped to it");
}

TEST(TextPass, CountsImagesAndTextOperations) {
  const auto pass =
      run(Page("q 612 0 0 792 0 0 cm /Im0 Do Q BI /W 1 /H 1 ID x EI Do /Nothing Do "
               "BT /F1 10 Tf 72 700 Td (a) Tj [(b)] TJ ET"));
  EXPECT_EQ(pass.analyzer.image_op_count, 4u);
  EXPECT_EQ(pass.analyzer.text_op_count, 2u);
  ASSERT_EQ(pass.result.image_rects.size(), 4u);
  EXPECT_EQ(pass.result.image_rects[0], (tavlo::parser::clip::Bounds{0, 0, 612, 792}));
  EXPECT_EQ(pass.result.image_rects[1], (tavlo::parser::clip::Bounds{0, 0, 1, 1}));
}

TEST(TextPass, SecondRunReplacesTheCounters) {
  Page page("BT /C 10 Tf 72 700 Td (x) Tj 0 1 -1 0 300 300 Tm /F1 10 Tf (r) Tj ET");
  page.fake.set_font_status("C", 1);
  auto expanded = tavlo::parser::form_xobject::page_operations(page.fake, page.id);
  ASSERT_TRUE(expanded);
  LayoutAnalyzer analyzer(page.fake, false);
  tavlo::parser::layout::text_pass(analyzer, expanded->ops, page.id);
  tavlo::parser::layout::text_pass(analyzer, expanded->ops, page.id);
  EXPECT_EQ(analyzer.suppressed_text_runs, 1u);
  EXPECT_EQ(analyzer.unreadable_fonts.size(), 1u);
  EXPECT_EQ(analyzer.rotated_text_runs, 1u);
  EXPECT_EQ(analyzer.text_op_count, 2u);
}

// Text drawn again over itself (fake bold a fraction of a point to the side, a title painted
// twice) is read once; text that only lies near other text, or repeats it further off, stays.
TEST(TextPass, TextDrawnAgainInPlaceIsReadOnce) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> texts;
    float advance = 500;  // of every glyph of /F1, in thousandths of an em; 0 for none
  };
  const Case cases[] = {
      {"a line and its fake bold copy 0.3 to the right",
       "BT /F1 10 Tf 72 700 Td (Bold line) Tj ET BT /F1 10 Tf 72.3 700 Td (Bold line) Tj ET",
       {"Bold line"}},
      {"fake bold glyph by glyph, each copy after its glyph",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (A) Tj 1 0 0 1 72.3 700 Tm (A) Tj "
       "1 0 0 1 77 700 Tm (B) Tj 1 0 0 1 77.3 700 Tm (B) Tj ET",
       {"A", "B"}},
      {"a word glyph by glyph, then all of it again half a point to the left",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (A) Tj (B) Tj (C) Tj "
       "1 0 0 1 71.5 700 Tm (A) Tj (B) Tj (C) Tj ET",
       {"A", "B", "C"}},
      // The copy is read as nothing, so the space shown after it ends the word it follows.
      {"fake bold word by word, the space after a word shown after its copy",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (Hello) Tj 1 0 0 1 72.3 700 Tm (Hello) Tj ( ) Tj "
       "1 0 0 1 100 700 Tm (World) Tj 1 0 0 1 100.3 700 Tm (World) Tj ET",
       {"Hello ", "World"}},
      {"a title painted three times in the very same place",
       "BT /F1 18 Tf 72 750 Td (Title) Tj ET BT /F1 18 Tf 72 750 Td (Title) Tj ET "
       "BT /F1 18 Tf 72 750 Td (Title) Tj ET",
       {"Title"}},
      {"copies to the right, above and both of the first",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (Word) Tj 1 0 0 1 72.4 700 Tm (Word) Tj "
       "1 0 0 1 72 700.4 Tm (Word) Tj 1 0 0 1 72.4 700.4 Tm (Word) Tj ET",
       {"Word"}},
      {"a copy in a scaled text matrix",
       "BT /F1 1 Tf 10 0 0 10 72 700 Tm (X) Tj 10 0 0 10 72.2 700.1 Tm (X) Tj ET",
       {"X"}},
      {"a letter and a combining accent at one origin",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (e) Tj 1 0 0 1 72 700 Tm (\\314\\201) Tj ET",
       {"e", "\xCC\x81"}},
      {"a word again in the next column",
       "BT /F1 10 Tf 72 700 Td (word) Tj 200 0 Td (word) Tj ET",
       {"word", "word"}},
      {"the same word on the next line",
       "BT /F1 10 Tf 72 700 Td (word) Tj 0 -12 Td (word) Tj ET",
       {"word", "word"}},
      {"a letter repeated a little over a tenth of the size further",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (A) Tj 1 0 0 1 73.1 700 Tm (A) Tj ET",
       {"A", "A"}},
      // Near in x, in y not: the copy check weighs both axes.
      {"a line again a little over a tenth of the size higher",
       "BT /F1 10 Tf 72 700 Td (Bold line) Tj ET BT /F1 10 Tf 72 701.5 Td (Bold line) Tj ET",
       {"Bold line", "Bold line"}},
      {"a line again a little under a tenth of the size higher",
       "BT /F1 10 Tf 72 700 Td (Bold line) Tj ET BT /F1 10 Tf 72 700.9 Td (Bold line) Tj ET",
       {"Bold line"}},
      {"a letter again a little over a tenth of the size higher, by another run",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (A) Tj 1 0 0 1 72 701.5 Tm (B) Tj "
       "1 0 0 1 72 701.5 Tm (A) Tj ET",
       {"A", "B", "A"}},
      {"repeated letters of a font without widths, which do not move",
       "BT /F1 10 Tf 72 700 Td (l) Tj (l) Tj ET",
       {"l", "l"},
       0},
      {"repeated letters narrower than the nearness",
       "BT /F1 10 Tf 72 700 Td (i) Tj (i) Tj ET",
       {"i", "i"},
       50},
      {"the same text in another size",
       "BT /F1 10 Tf 72 700 Td (Size) Tj ET BT /F1 11 Tf 72 700 Td (Size) Tj ET",
       {"Size", "Size"}},
      {"the same text turned a quarter",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (Turn) Tj 0 1 -1 0 72 700 Tm (Turn) Tj ET",
       {"Turn", "Turn"}},
  };
  for (const Case& c : cases) {
    Page page(c.content, c.advance > 0);
    if (c.advance > 0) {
      FakeFontMetrics metrics;
      metrics.default_advance = c.advance;
      page.fake.set_metrics("F1", metrics);
    }
    EXPECT_EQ(texts(run(page).result.spans.to_vector()), c.texts) << c.name;
  }

  // The page's counts are taken over what stays.
  const auto pass =
      run(Page("BT /F1 10 Tf 0 1 -1 0 300 300 Tm (Up) Tj ET "
               "BT /F1 10 Tf 0 1 -1 0 300.3 300 Tm (Up) Tj ET"));
  EXPECT_EQ(texts(pass.result.spans.to_vector()), (std::vector<std::string>{"Up"}));
  EXPECT_EQ(pass.analyzer.rotated_text_runs, 1u);
}

// A glyph drawn again inside a run, or at the edge of a run over a glyph of another, is read
// once: fake bold shown glyph by glyph in one TJ array (the glyph, a kern back by nearly its
// advance, the glyph again), and a symbol set three times a fraction of a point apart with the
// middle copy raised, so that the first and last copies share runs with the text around them.
// Letters that repeat at their advance, or a little more than the nearness apart, stay.
TEST(TextPass, GlyphsDrawnAgainInsideARunAreReadOnce) {
  // Every glyph of "Harbour report" twice, the copy 0.3 to the right of its glyph.
  std::string doubled;
  for (const char c : std::string("Harbour report")) doubled += fmt::format("({0}) 470 ({0}) ", c);
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> texts;
    std::vector<float> xs = {};  // of the spans, when given
    int bytes_per_code = 1;
  };
  const Case cases[] = {
      {"fake bold glyph by glyph in one TJ array",
       "BT /F1 10 Tf 72 700 Td [" + doubled + "] TJ ET",
       {"Harbour report"},
       {72}},
      {"fake bold of two-byte codes",
       "BT /F1 10 Tf 72 700 Td [<0048> 470 <0048> <0061> 470 <00610062>] TJ ET",
       {std::string("\0H\0a\0b", 6)},
       {72},
       2},
      {"three copies of two symbols, the middle ones raised, the others in the runs around them",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (u) Tj 1 0 0 1 72.15 700.2 Tm (u) Tj "
       "1 0 0 1 72.3 700 Tm (u, M) Tj 1 0 0 1 87.45 700.2 Tm (M) Tj "
       "1 0 0 1 87.6 700 Tm (M) Tj ET",
       {"u", ", M"},
       {72, 77.3f}},
      {"a word drawn again with more after it",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (Total) Tj 1 0 0 1 72.2 700 Tm (Total due) Tj ET",
       {"Total", " due"}},
      // Lines of one direction to a whole degree, 0.4 degrees either side of it, their letters set
      // 100 units apart: the second letter of the second lies 1.5 under that of the first. Spacing
      // that wide parts each letter into a run of its own, so the first letter of the second,
      // drawn where that of the first was, is read once, and its other letters are read.
      {"a word drawn again with more after it, its second letter a little over a tenth of the "
       "size lower",
       "BT /F1 10 Tf 100 Tc 0.99997563 0.00698126 -0.00698126 0.99997563 72 700 Tm (AB) Tj "
       "0.99997563 -0.00698126 0.00698126 0.99997563 72 700 Tm (ABC) Tj ET",
       {"A", "B", "B", "C"}},
      // The run between is weighed against the first, whose glyphs are then found on the page
      // as they were drawn.
      {"a word drawn again with more after it, after a run elsewhere",
       "BT /F1 10 Tf 1 0 0 1 72 700 Tm (Total) Tj 1 0 0 1 300 500 Tm (X) Tj "
       "1 0 0 1 72.2 700 Tm (Total due) Tj ET",
       {"Total", "X", " due"}},
      {"fake bold glyph by glyph in a turned, scaled and skewed text matrix",
       "BT /F1 5 Tf 0 2 -2 0.5 300 300 Tm [" + doubled + "] TJ ET",
       {"Harbour report"}},
      // A space alone in a run reads as no text: the space of a later run in its place parts
      // the words beside it all the same.
      {"a space shown alone, then a line whose space falls in its place",
       "BT /F1 10 Tf 1 0 0 1 97 700 Tm ( ) Tj 1 0 0 1 72 700 Tm (Hello World) Tj ET",
       {"Hello World"}},
      {"a row of spaces after a word, then a line whose spaces fall among them",
       "BT /F1 10 Tf 1 0 0 1 42 700 Tm (Name            ) Tj 1 0 0 1 72 700 Tm (Hello World) Tj ET",
       {"Name            ", "Hello World"}},
      {"a word clipped away, then the same word in its place",
       "q 0 0 10 10 re W n BT /F1 10 Tf 72 700 Td (Hidden) Tj ET Q "
       "BT /F1 10 Tf 72 700 Td (Hidden) Tj ET",
       {"Hidden"}},
      {"doubled letters at their advance",
       "BT /F1 10 Tf 72 700 Td (committee) Tj 0 -12 Td [(l) (l) (a) 20 (a)] TJ ET",
       {"committee", "llaa"}},
      {"a letter kerned back to a little over a tenth of the size further",
       "BT /F1 10 Tf 72 700 Td [(A) 380 (A)] TJ ET",
       {"AA"}},
      // Along a run turned a quarter, the page's y: near in x, in y not.
      {"a letter kerned back to a little over a tenth of the size further, up the page",
       "BT /F1 10 Tf 0 1 -1 0 300 300 Tm [(A) 350 (A)] TJ ET",
       {"AA"}},
      {"a letter kerned back to a little under a tenth of the size further, up the page",
       "BT /F1 10 Tf 0 1 -1 0 300 300 Tm [(A) 420 (A)] TJ ET",
       {"A"}},
  };
  for (const Case& c : cases) {
    Page page(c.content);
    FakeFontMetrics metrics;
    metrics.bytes_per_code = c.bytes_per_code;
    page.fake.set_metrics("F1", metrics);
    const auto spans = run(page).result.spans.to_vector();
    EXPECT_EQ(texts(spans), c.texts) << c.name;
    for (size_t i = 0; i < c.xs.size() && i < spans.size(); ++i) {
      EXPECT_FLOAT_EQ(spans[i].x, c.xs[i]) << c.name << ", span " << i;
    }
  }
}

// Vertical writing drawn twice down its column (each glyph, a kern back up by nearly its
// advance, the glyph again) reads once, the kern back no gap; letters repeated down a column at
// their advance stay.
TEST(TextPass, GlyphsDrawnAgainInAVerticalRunAreReadOnce) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"fake bold down a column",
       "BT /V 10 Tf 300 700 Td [<0048> -970 <0048> <0041> -970 <00410052> -970 <0052>] TJ ET",
       {std::string("\0H\0A\0R", 6)}},
      {"fake bold down a column, glyph and copy in one string",
       "BT /V 10 Tf 300 700 Td [<0048> -970 <00480041> -970 <0041>] TJ ET",
       {std::string("\0H\0A", 4)}},
      {"repeated letters down a column at their advance",
       "BT /V 10 Tf 300 700 Td [<004100410041> <0041> 20 <0041>] TJ ET",
       {std::string("\0A\0A\0A\0A\0A", 10)}},
      {"a column, then the same column a fraction of a point to the side",
       "BT /V 10 Tf 1 0 0 1 300 700 Tm <00480041> Tj 1 0 0 1 300.3 700 Tm <00480041> Tj ET",
       {std::string("\0H\0A", 4)}},
  };
  for (const Case& c : cases) {
    Page page(c.content);
    add_vertical_font(page);
    EXPECT_EQ(texts(run(page).result.spans.to_vector()), c.texts) << c.name;
  }
}

// The copy check's memory grows by doubling, never by a block per glyph: a run of four times the
// glyphs takes a few more allocations, not four times as many.
TEST(TextPass, WeighingGlyphsForCopiesAllocatesNothingPerGlyph) {
  const auto allocations = [](size_t glyphs) {
    std::string line;
    for (size_t i = 0; i < glyphs; ++i) line.push_back(static_cast<char>('A' + i % 26));
    const Page page("BT /F1 10 Tf 0 700 Td (" + line + ") Tj ET");
    auto expanded = tavlo::parser::form_xobject::page_operations(page.fake, page.id);
    if (!expanded) throw std::runtime_error(expanded.error().message());
    LayoutAnalyzer analyzer(page.fake, false);
    tavlo::parser::layout::text_pass(analyzer, expanded->ops, page.id);  // the caches warm
    tavlo_test::FailNthAllocation counting(0);
    const auto result = tavlo::parser::layout::text_pass(analyzer, expanded->ops, page.id);
    EXPECT_EQ(result.spans.size(), 1u);
    return counting.count();
  };
  const size_t few = allocations(5'000);
  const size_t many = allocations(20'000);
  EXPECT_LE(many, few + 16) << few << " allocations for 5,000 glyphs";
}

// The room kept from one TJ array to the next for measuring its strings is bounded: that of an
// array's first 128 places (numbers take one too), up to 128 advances each. An array past that
// leaves its room held only until the next array is measured, not to the end of the page.
TEST(TextPass, TheRoomKeptForMeasuringArraysIsBounded) {
  constexpr size_t kKept = 128 * 128 * sizeof(tavlo::parser::backend::GlyphAdvance);
  const auto array = [](size_t strings, size_t glyphs) {
    std::string shown = "[";
    for (size_t i = 0; i < strings; ++i) shown += "(" + std::string(glyphs, 'a') + ") -50 ";
    return shown + "] TJ ";
  };
  struct Case {
    const char* name;
    std::string arrays;
  };
  const Case cases[] = {
      {"strings longer than the room kept", array(128, 1000)},
      {"more strings than the room kept", array(1000, 100)},
      {"both, after a short array", array(1, 1) + array(300, 300)},
  };
  for (const Case& c : cases) {
    const Page page("BT /F1 10 Tf 72 700 Td " + c.arrays + "0 -20 Td [(b)] TJ ET");
    auto expanded = tavlo::parser::form_xobject::page_operations(page.fake, page.id);
    ASSERT_TRUE(expanded.ok()) << c.name;
    const std::span<const tavlo::parser::raw::ContentOp> ops = expanded->ops;
    LayoutAnalyzer analyzer(page.fake, false);
    tavlo::parser::layout::PiecewiseTextPass pass(analyzer, page.id,
                                                  tavlo::parser::layout::count_text_shows(ops));
    // Up to the last array: the room of the array before it is still held.
    pass.feed(ops.first(ops.size() - 3));
    EXPECT_GT(pass.kept_array_room(), kKept) << c.name;
    pass.feed(ops.last(3));
    EXPECT_LE(pass.kept_array_room(), kKept) << c.name;
    const auto spans = pass.finish().spans.to_vector();
    ASSERT_FALSE(spans.empty()) << c.name;
    EXPECT_EQ(spans.back().text, "b") << c.name;
  }
}

// Copies inside one run are found past the glyphs a page of the previous bound remembered.
TEST(TextPass, CopiesOfAPageOfManyGlyphsAreReadOnce) {
  constexpr size_t kGlyphs = 300'000;
  std::string content = "BT /F1 1 Tf 0 700 Td [";
  std::string expected;
  // Four glyphs at a time, then all four again 0.03 to the right.
  for (size_t i = 0; i < kGlyphs; i += 4) {
    std::string word;
    for (size_t k = i; k < i + 4; ++k) word.push_back(static_cast<char>('a' + k % 26));
    content += fmt::format("({0}) 1970 ({0}) ", word);
    expected += word;
  }
  content += "] TJ ET";
  const auto spans = spans_of(content);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text.size(), kGlyphs);
  EXPECT_EQ(spans[0].text, expected);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Real files against pdftotext.

namespace corpus_check {

struct PeerWord {
  std::string text;
  float x0, y0, x1, y1;  // page space, y upwards
};

std::string unescape(std::string s) {
  const std::pair<std::string_view, std::string_view> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

// pdftotext's words of one page with their boxes, turned into page space.
std::vector<PeerWord> pdftotext_words(const std::string& path, uint32_t page,
                                      const tavlo::parser::backend::PageBox& crop) {
  const std::string command = "pdftotext -q -bbox -enc UTF-8 -f " + std::to_string(page) + " -l " +
                              std::to_string(page) + " '" + path + "' - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run pdftotext");
  std::string html;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) html.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("pdftotext failed on " + path);
  std::vector<PeerWord> out;
  const std::string open = "<word xMin=\"";
  for (size_t at = 0; (at = html.find(open, at)) != std::string::npos;) {
    float x0, y0, x1, y1;
    int consumed = 0;
    if (std::sscanf(html.c_str() + at, "<word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\">%n",
                    &x0, &y0, &x1, &y1, &consumed) != 4) {
      throw std::runtime_error("unexpected pdftotext output");
    }
    const size_t text_start = at + static_cast<size_t>(consumed);
    const size_t text_end = html.find("</word>", text_start);
    // In single precision, as the spans it is compared with are placed.
    const auto left = static_cast<float>(crop.x0);
    const auto top = static_cast<float>(crop.y1);
    out.push_back(PeerWord{unescape(html.substr(text_start, text_end - text_start)), left + x0,
                           top - y1, left + x1, top - y0});
    at = text_end;
  }
  return out;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = morvel_shared::utf8::decode(text, i);
    if (!morvel_shared::utf8::is_white_space(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

// Spans on one baseline that follow each other without a gap: pdftotext may read a word
// across them (a word whose letters were shown by separate operators).
struct Chain {
  std::vector<const TextSpan*> spans;
  std::vector<const PeerWord*> words;
  float x0() const { return spans.front()->x; }
  float x1() const { return spans.back()->x + spans.back()->width; }
  float y() const { return spans.front()->y; }
};

std::vector<Chain> chains_of(const std::vector<TextSpan>& spans) {
  std::vector<const TextSpan*> sorted;
  for (const TextSpan& s : spans) sorted.push_back(&s);
  std::stable_sort(sorted.begin(), sorted.end(), [](const TextSpan* a, const TextSpan* b) {
    return a->y != b->y ? a->y > b->y : a->x < b->x;
  });
  std::vector<Chain> chains;
  for (const TextSpan* s : sorted) {
    if (!chains.empty()) {
      Chain& last = chains.back();
      if (std::fabs(last.y() - s->y) <= 0.5f && std::fabs(last.x1() - s->x) <= 1.0f) {
        last.spans.push_back(s);
        continue;
      }
    }
    chains.push_back(Chain{{s}, {}});
  }
  return chains;
}

// Every peer word must lie on the baseline and within the extent of one chain of our spans;
// each chain's text must be its words' text (white space aside), and the chain must start where
// its first word does, within a point. Returns the disagreements as readable lines.
std::vector<std::string> compare(const std::vector<TextSpan>& spans,
                                 const std::vector<PeerWord>& words,
                                 const tavlo::parser::clip::Bounds& area) {
  const auto in_area = [&](float x, float y) {
    return x >= area.x0 && x <= area.x1 && y >= area.y0 && y <= area.y1;
  };
  std::vector<TextSpan> inside;
  for (const TextSpan& s : spans) {
    if (in_area(s.x, s.y)) inside.push_back(s);
  }
  std::vector<Chain> chains = chains_of(inside);
  std::vector<std::string> problems;
  for (const PeerWord& word : words) {
    if (!in_area(word.x0, word.y0)) continue;
    Chain* best = nullptr;
    for (Chain& chain : chains) {
      if (chain.y() < word.y0 - 0.5f || chain.y() > word.y1 + 0.5f) continue;
      if (word.x0 < chain.x0() - 1.0f || word.x0 > chain.x1() + 1.0f) continue;
      if (word.x1 > chain.x1() + 1.0f) continue;
      if (best == nullptr || std::fabs(chain.x0() - word.x0) < std::fabs(best->x0() - word.x0)) {
        best = &chain;
      }
    }
    if (best == nullptr) {
      problems.push_back("peer word \"" + word.text + "\" at (" + std::to_string(word.x0) + ", " +
                         std::to_string(word.y0) + ") lies in no span");
      continue;
    }
    best->words.push_back(&word);
  }
  for (Chain& chain : chains) {
    std::stable_sort(chain.words.begin(), chain.words.end(),
                     [](const PeerWord* a, const PeerWord* b) { return a->x0 < b->x0; });
    std::string ours, theirs;
    for (const TextSpan* s : chain.spans) ours += without_white_space(s->text);
    for (const PeerWord* w : chain.words) theirs += without_white_space(w->text);
    if (ours != theirs) {
      problems.push_back("span at (" + std::to_string(chain.x0()) + ", " +
                         std::to_string(chain.y()) + "): ours \"" + ours + "\", pdftotext \"" +
                         theirs + "\"");
      continue;
    }
    if (chain.words.empty()) continue;
    // A span that starts with white space starts before its first word.
    const std::string& first = chain.spans.front()->text;
    const bool leading_space =
        !first.empty() && morvel_shared::utf8::is_white_space(static_cast<uint8_t>(first[0]));
    const float gap = chain.words.front()->x0 - chain.x0();
    if (leading_space ? gap < -1.0f : std::fabs(gap) > 1.0f) {
      problems.push_back("span \"" + ours + "\" starts at " + std::to_string(chain.x0()) +
                         ", pdftotext's word at " + std::to_string(chain.words.front()->x0));
    }
  }
  return problems;
}

}  // namespace corpus_check

TEST(TextPassCorpus, SpansAgreeWithPdftotext) {
  struct Case {
    const char* file;
    uint32_t page;
    // Words and spans outside this area are left out: the margins' stamps, one of them rotated
    // (pdftotext reads it as separate words along the page).
    tavlo::parser::clip::Bounds area{-1e9f, -1e9f, 1e9f, 1e9f};
  };
  constexpr tavlo::parser::clip::Bounds kInsideStamps{30, 30, 580, 792};
  const Case cases[] = {
      {"pdfplumber/federal-register-2020-17221.pdf", 1, kInsideStamps},  // three columns, iText
      {"pdfplumber/federal-register-2020-17221.pdf", 3, kInsideStamps},
      {"pdfplumber/scotus-transcript-p1.pdf", 1},  // Courier, runs that start with spaces
      {"tabula-java/tests/eu-002.pdf", 1},         // tables of figures
      {"pdfplumber/word365_structure.pdf", 1},     // Word
      {"pdfplumber/2023-06-20-PV.pdf", 1},
  };
  const std::string corpus = TAVLO_CORPUS_DIR;
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const Case& c : cases) {
    const std::string path = corpus + "/" + c.file;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto backend =
        tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
    ASSERT_TRUE(backend) << c.file;
    const auto page = (*backend)->pages().at(c.page);
    auto expanded = tavlo::parser::form_xobject::page_operations(**backend, page);
    ASSERT_TRUE(expanded) << c.file;
    LayoutAnalyzer analyzer(**backend, false);
    const auto result = tavlo::parser::layout::text_pass(analyzer, expanded->ops, page);
    const auto words = corpus_check::pdftotext_words(path, c.page, (*backend)->crop_box(page));
    EXPECT_GT(result.spans.size(), 10u) << c.file;
    const auto problems = corpus_check::compare(result.spans.to_vector(), words, c.area);
    EXPECT_GT(words.size(), 10u) << c.file;
    EXPECT_TRUE(problems.empty()) << c.file << " page " << c.page << ": " << problems.size()
                                  << " problem(s), first: " << problems.front();
  }
}
