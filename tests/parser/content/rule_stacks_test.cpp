#include "tavlo/parser/content/rule_stacks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/fixture_lines.h"

namespace {

using tavlo::parser::ruled_rows::rule_stacks;
using tavlo::parser::ruled_rows::RuleStack;
using tavlo::parser::vector_graphics::GraphicsLine;
using Lines = std::vector<GraphicsLine>;
using Stacks = std::vector<RuleStack>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

GraphicsLine rule(float y, float x0, float x1, bool ruled = true) { return {x0, y, x1, y, ruled}; }

TEST(RuleStacks, Cases) {
  struct Case {
    std::string name;
    Lines lines;
    Stacks expected;
  };
  const Case cases[] = {
      {"three rules of one length",
       {rule(700, 50, 550), rule(680, 50, 550), rule(660, 50, 550)},
       {{{700, 680, 660}, 50, 550}}},
      {"drawn bottom up and right to left",
       {rule(660, 550, 50), rule(680, 550, 50), rule(700, 550, 50)},
       {{{700, 680, 660}, 50, 550}}},
      {"40.0 long is a rule", {rule(700, 50, 90), rule(680, 50, 90)}, {{{700, 680}, 50, 90}}},
      {"39.9 long is not", {rule(700, 50, 89.9f), rule(680, 50, 89.9f)}, {}},
      {"ends 1.0 apart in y count",
       {{50, 700, 550, 701, true}, rule(680, 50, 550)},
       {{{700.5f, 680}, 50, 550}}},
      {"ends 1.2 apart in y do not", {{50, 700, 550, 701.2f, true}, rule(680, 50, 550)}, {}},
      {"edges of filled areas are never rules",
       {rule(700, 50, 550, false), rule(680, 50, 550, false)},
       {}},
      {"a thin bar's lower edge repeats its upper one",
       {{50, 700, 550, 700, true},
        {550, 700, 550, 701, true},
        {550, 701, 50, 701, true},
        {50, 701, 50, 700, true},
        rule(680, 50, 550)},
       {{{701, 680}, 50, 550}}},
      {"0.5 below the last rule is the same rule", {rule(700, 50, 550), rule(699.5f, 50, 550)}, {}},
      {"1.1 below is the next rule",
       {rule(700, 50, 550), rule(698.9f, 50, 550)},
       {{{700, 698.9f}, 50, 550}}},
      {"a repeat of the first matching stack is dropped, not tried on later ones",
       {rule(720, 50, 550), rule(700, 50, 550), rule(710, 54, 554), rule(690, 54, 554),
        rule(699.5f, 52, 552)},
       {{{720, 700}, 50, 550}, {{710, 690}, 54, 554}}},
      {"ends drifting 2.0 a rule stay only while within 3.0 of the top rule's",
       {rule(700, 50, 550), rule(680, 52, 552), rule(660, 54, 554), rule(640, 56, 556)},
       {{{700, 680}, 50, 550}, {{660, 640}, 54, 554}}},
      {"a lone rule", {rule(700, 50, 550)}, {}},
      {"ends more than 3.0 apart", {rule(700, 50, 550), rule(680, 53.5f, 550)}, {}},
      {"two tables interleaved down the page, in the order of their top rules",
       {rule(700, 300, 550), rule(710, 50, 250), rule(690, 50, 250), rule(680, 300, 550),
        rule(660, 300, 550), rule(650, 50, 250)},
       {{{710, 690, 650}, 50, 250}, {{700, 680, 660}, 300, 550}}},
      {"vertical and diagonal lines are no rules",
       {{50, 700, 50, 600, true}, {50, 700, 550, 680, true}, rule(700, 50, 550)},
       {}},
      {"lines that are not numbers are passed over",
       {{kNaN, 700, 550, 700, true},
        {50, 700, 550, kNaN, true},
        {50, 690, kNaN, 690, true},
        rule(680, 50, 550),
        rule(660, 50, 550)},
       {{{680, 660}, 50, 550}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_stacks(c.lines), c.expected) << c.name;
}

TEST(RuleStacks, ReportlabRulesAboveAndBelow) {
  // tests/fixtures/rulings/make_rulings.py: a table of columns 100, 150 and 80 and five rows of
  // 20 from (72, 600), ruled above the header, below it and below the last row.
  const Stacks expected = {{{700, 680, 600}, 72, 402}};
  EXPECT_EQ(rule_stacks(tavlo_test::fixture_lines("rulings/rules.pdf")), expected);
}

TEST(RuleStacks, ReportlabGridRulesAlsoStack) {
  // The full-width rulings of a GRID table stack too; the page's two tables give two stacks.
  const Stacks expected = {{{680, 660, 640, 620, 600}, 72, 402}, {{454, 436, 418, 400}, 72, 312}};
  EXPECT_EQ(rule_stacks(tavlo_test::fixture_lines("rulings/grid.pdf")), expected);
}

TEST(RuleStacks, ReportlabRowBackgroundsAreNoRules) {
  // Only the box around the lower shaded table gives rules; the row backgrounds are areas.
  const Stacks expected = {{{480, 400}, 72, 322}};
  EXPECT_EQ(rule_stacks(tavlo_test::fixture_lines("rulings/shading.pdf")), expected);
}

}  // namespace
