/*
 * Lexes short content stream snippets and checks the text parameters and the text and line
 * matrices they leave behind. Each operation goes first to the parameter record and then to the
 * matrix record, which is handed the current leading because line moves such as T* depend on it.
 * The table tests start every snippet from fresh default records, so an expected value states the
 * whole effect of that snippet. Operators with missing or wrongly typed operands are covered
 * beside valid ones, since the two records can react differently to the same operation.
 */
#include "tavlo/parser/content/text_state.h"

#include <gtest/gtest.h>

#include <string>

#include "support/content_ops.h"

namespace {

using tavlo::parser::text_state::Matrix;
using tavlo::parser::text_state::TextMatrix;
using tavlo::parser::text_state::TextParams;
using tavlo_test::lex_ops;

// Feeds every operation to both records in the interpreters' order.
struct State {
  TextParams params;
  TextMatrix matrix;
  void run(std::string_view snippet) {
    for (const auto& op : lex_ops(snippet)) {
      params.apply(op);
      // The leading passed here already includes this operation's own effect. In "0 -14 TD T*", TD
      // moves to -14 and stores leading 14, so T* then moves on to -28.
      matrix.apply(op, params.leading);
    }
  }
};

TEST(TextParams, OperatorsAndIgnoredOperands) {
  struct Case {
    const char* snippet;
    TextParams expected;
  };
  // Starts from the defaults and changes only the named fields, so a case also fails when an
  // operator touches some other parameter.
  const auto with = [](auto change) {
    TextParams p;
    change(p);
    return p;
  };
  // Tr drops the fraction towards zero, so 3.7 gives 3 and -1.5 gives -1, and a value below the
  // integer range stops at INT64_MIN. An operator lacking a usable operand leaves its parameters
  // as they were.
  const Case cases[] = {
      {"50 Tz", with([](TextParams& p) { p.horizontal_scaling = 0.5f; })},
      {"/X Tz", TextParams{}},
      {"/F1 9 Tf", with([](TextParams& p) { p.font_size = 9; })},
      {"/F1 Tf", TextParams{}},
      {"9 /F1 Tf", TextParams{}},  // the size is the second operand
      {"3.7 Tr", with([](TextParams& p) { p.render_mode = 3; })},
      {"-1.5 Tr", with([](TextParams& p) { p.render_mode = -1; })},
      {"7 Tr", with([](TextParams& p) { p.render_mode = 7; })},
      {"-1000000000000000000000000000000.0 Tr",
       with([](TextParams& p) { p.render_mode = INT64_MIN; })},
      {"0 -14 TD", with([](TextParams& p) { p.leading = 14; })},
      {"0 /A TD", TextParams{}},
      {"2 1 (x) \"", with([](TextParams& p) {
         p.word_spacing = 2;
         p.char_spacing = 1;
       })},
      {"2 \"", TextParams{}},
      {"1.5 Tc 3 Tw 13 TL 4 Ts", with([](TextParams& p) {
         p.char_spacing = 1.5f;
         p.word_spacing = 3;
         p.leading = 13;
         p.rise = 4;
       })},
      {"Tc Tw TL Ts Tr", TextParams{}},
      {"(x) Tj 1 Tfx 1 T 1 BT ET", TextParams{}},  // not operators of this record
  };
  for (const auto& c : cases) {
    State s;
    s.run(c.snippet);
    EXPECT_EQ(s.params, c.expected) << c.snippet;
  }
}

TEST(TextMatrix, PositioningOperators) {
  struct Case {
    const char* snippet;
    Matrix text;
    Matrix line;
  };
  // Moves are scaled by the line matrix: after "2 0 0 2 100 700 Tm", "10 -5 Td" gives 100 + 2*10 =
  // 120 and 700 - 2*5 = 690. Incomplete Tm and Td do nothing, yet both quote operators still move
  // down a line when operands are missing.
  const Case cases[] = {
      {"2 0 0 2 100 700 Tm 10 -5 Td", {2, 0, 0, 2, 120, 690}, {2, 0, 0, 2, 120, 690}},
      {"0 -14 TD", {1, 0, 0, 1, 0, -14}, {1, 0, 0, 1, 0, -14}},
      {"0 -14 TD T*", {1, 0, 0, 1, 0, -28}, {1, 0, 0, 1, 0, -28}},  // TD's leading moves T*
      {"12 TL 72 700 Td T*", {1, 0, 0, 1, 72, 688}, {1, 0, 0, 1, 72, 688}},
      {"12 TL 2 0 0 2 0 100 Tm T*", {2, 0, 0, 2, 0, 76}, {2, 0, 0, 2, 0, 76}},
      {"12 TL (a) '", {1, 0, 0, 1, 0, -12}, {1, 0, 0, 1, 0, -12}},
      {"12 TL '", {1, 0, 0, 1, 0, -12}, {1, 0, 0, 1, 0, -12}},  // moves without its string
      {"12 TL 1 \"", {1, 0, 0, 1, 0, -12}, {1, 0, 0, 1, 0, -12}},
      {"1 2 3 4 5 Tm", {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},
      {"1 0 0 1 /X 5 Tm", {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},
      {"10 Td", {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},
      {"1 0 0 1 50 50 Tm BT", {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},
      {"5 5 Td q 5 5 Td Q", {1, 0, 0, 1, 10, 10}, {1, 0, 0, 1, 10, 10}},  // q/Q save no matrix
      {"50 Tz 5 Ts 3 Tc 2 Tw", {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},   // parameters only
      {"T* 12 TL", {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}},               // no leading yet: no move
  };
  for (const auto& c : cases) {
    State s;
    s.run(c.snippet);
    EXPECT_EQ(s.matrix.text_matrix, c.text) << c.snippet;
    EXPECT_EQ(s.matrix.line_matrix, c.line) << c.snippet;
  }
}

// The first operand is the word spacing and the second the character spacing.
TEST(TextMatrix, DoubleQuoteMovesByTheLeadingAndSetsSpacings) {
  State s;
  s.run("14 TL 2 1 (x) \"");
  EXPECT_EQ(s.params.word_spacing, 2.0f);
  EXPECT_EQ(s.params.char_spacing, 1.0f);
  EXPECT_EQ(s.matrix.line_matrix, (Matrix{1, 0, 0, 1, 0, -14}));
}

// BT resets the matrices but must leave font size and scaling alone.
TEST(TextMatrix, BtKeepsTheTextParams) {
  State s;
  s.run("/F1 20 Tf 50 Tz BT");
  EXPECT_EQ(s.params.font_size, 20.0f);
  EXPECT_EQ(s.params.horizontal_scaling, 0.5f);
}

// Glyph widths and TJ adjustments are not added to this matrix, so it stays where Td put it, even
// after ET.
TEST(TextMatrix, ShownTextDoesNotMoveTheMatrix) {
  State s;
  s.run("BT 72 700 Td (Hello) Tj [(a) -200 (b)] TJ ET");
  EXPECT_EQ(s.matrix.text_matrix, (Matrix{1, 0, 0, 1, 72, 700}));
}

TEST(TextMatrix, TdTranslatesInTheLineMatrixSpace) {
  State s;
  s.run("0 1 -1 0 300 100 Tm 10 0 Td");  // turned 90 degrees: x of text space is page y
  // The move (10, 0) becomes (0, 10) through the rotation, so 300 stays and 100 becomes 110.
  EXPECT_EQ(s.matrix.line_matrix, (Matrix{0, 1, -1, 0, 300, 110}));
}

}  // namespace
