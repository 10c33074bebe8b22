#include "tavlo/parser/content/rule_stacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "morvel_shared/floats.h"
#include "support/fixture_lines.h"

namespace {

using tavlo::parser::ruled_rows::rule_stacks;
using tavlo::parser::ruled_rows::RuleStack;
using tavlo::parser::ruled_rows::RuleStackCost;
using tavlo::parser::vector_graphics::GraphicsLine;
using Lines = std::vector<GraphicsLine>;
using Stacks = std::vector<RuleStack>;

constexpr float kStackNaN = std::numeric_limits<float>::quiet_NaN();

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
       {{kStackNaN, 700, 550, 700, true},
        {50, 700, 550, kStackNaN, true},
        {50, 690, kStackNaN, 690, true},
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

// The stacking as first written: every rule compared with every stack made so far, the first
// match in the order the stacks were made taking it. The indexed search must agree with it.
Stacks reference_stacks(const Lines& lines) {
  struct Rule {
    float x0, x1, y;
  };
  std::vector<Rule> rules;
  for (const auto& line : lines) {
    if (!line.ruled || !(std::fabs(line.y1 - line.y2) <= 1.0f)) continue;
    const float x0 = std::min(line.x1, line.x2);
    const float x1 = std::max(line.x1, line.x2);
    if (!(x1 - x0 >= 40.0f)) continue;
    rules.push_back({x0, x1, (line.y1 + line.y2) * 0.5f});
  }
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
    return morvel_shared::floats::total_less(b.y, a.y);
  });
  Stacks stacks;
  for (const auto& rule : rules) {
    const auto match = std::find_if(stacks.begin(), stacks.end(), [&](const RuleStack& s) {
      return std::fabs(s.left - rule.x0) <= 3.0f && std::fabs(s.right - rule.x1) <= 3.0f;
    });
    if (match == stacks.end()) {
      stacks.push_back({{rule.y}, rule.x0, rule.x1});
    } else if (match->rule_ys.back() - rule.y > 1.0f) {
      match->rule_ys.push_back(rule.y);
    }
  }
  std::erase_if(stacks, [](const RuleStack& s) { return s.rule_ys.size() < 2; });
  return stacks;
}

TEST(RuleStacks, AgreesWithComparingEveryStack) {
  // Ends drawn from a few clusters, on and around the edges of 3-point cells, with some far,
  // huge and infinite ones; ys repeat and lie close, so drops, drifts and ties all occur.
  std::mt19937 random(4049);
  const auto pick = [&](std::initializer_list<float> values) {
    return *(values.begin() + random() % values.size());
  };
  const float inf = std::numeric_limits<float>::infinity();
  size_t stacks_seen = 0;
  for (int round = 0; round < 400; ++round) {
    Lines lines;
    const int n = static_cast<int>(random() % 200);
    for (int i = 0; i < n; ++i) {
      const float base = pick({0.0f, 3.0f, 50.0f, 51.5f, -6.0f, 3e7f, 1e30f, -inf});
      const float jitter = static_cast<float>(static_cast<int>(random() % 121) - 60) * 0.05f;
      const float x0 = base + jitter;
      const float length = pick({40.0f, 45.0f, 48.0f, 60.0f, 500.0f, inf}) +
                           static_cast<float>(random() % 13) * 0.5f;
      const float y = 700.0f - static_cast<float>(random() % 40) * pick({0.5f, 1.0f, 20.0f});
      const float skew = random() % 8 == 0 ? 1.1f : 0.0f;
      if (random() % 2 == 0) {
        lines.push_back({x0, y, x0 + length, y + skew, random() % 16 != 0});
      } else {
        lines.push_back({x0 + length, y, x0, y - skew, true});
      }
    }
    const Stacks expected = reference_stacks(lines);
    stacks_seen += expected.size();
    EXPECT_EQ(rule_stacks(lines), expected) << "round " << round;
  }
  EXPECT_GT(stacks_seen, 400u);  // the rounds do make stacks
}

TEST(RuleStacks, ManyRulesOfDifferentLengthsCostLinearly) {
  // 100,000 rules from one left end, each 4 points longer than the last: every rule starts a
  // stack, and comparing each with every earlier stack would take five billion comparisons.
  Lines lines;
  constexpr size_t kRules = 100000;
  for (size_t i = 0; i < kRules; ++i) {
    lines.push_back(
        rule(700.0f - 0.001f * static_cast<float>(i), 50, 90.0f + 4.0f * static_cast<float>(i)));
  }
  lines.push_back(rule(10, 50, 91));  // joins the first stack
  RuleStackCost cost;
  const Stacks stacks = rule_stacks(lines, &cost);
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_EQ(stacks[0].left, 50);
  EXPECT_EQ(stacks[0].right, 90);
  EXPECT_EQ(stacks[0].rule_ys.back(), 10);
  EXPECT_LE(cost.stacks_examined, 2 * lines.size());
}

TEST(RuleStacks, HostilePageOfDistinctRules) {
  // tests/fixtures/hostile/make_layout_hostile.py: 100,000 rules no two of which stack, below
  // three that do (72 to 540 at 700, 680, 660).
  const Lines lines = tavlo_test::fixture_lines("hostile/rule_stacks.pdf");
  ASSERT_GE(lines.size(), 100003u);
  RuleStackCost cost;
  const Stacks expected = {{{700, 680, 660}, 72, 540}};
  EXPECT_EQ(rule_stacks(lines, &cost), expected);
  EXPECT_LE(cost.stacks_examined, 2 * lines.size());
}

}  // namespace
