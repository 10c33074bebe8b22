#include "tavlo/parser/content/rule_stacks.h"

#include <algorithm>
#include <cmath>

#include "morvel_shared/floats.h"

namespace tavlo::parser::ruled_rows {
namespace {

// The most a rule's two ends may differ in y.
constexpr float kRuleMaxSkew = 1.0f;
// Shorter horizontal pieces are underlines, strike-throughs or cell ticks, not table rules.
constexpr float kRuleMinLength = 40.0f;
// How far a rule's ends may lie from the top rule's ends of the stack it joins.
constexpr float kStackEndSlack = 3.0f;
// A rule no further than this below its stack's last one repeats it.
constexpr float kRuleRepeat = 1.0f;

struct Rule {
  float x0;
  float x1;
  float y;
};

}  // namespace

std::vector<RuleStack> rule_stacks(std::span<const vector_graphics::GraphicsLine> lines) {
  std::vector<Rule> rules;
  for (const auto& line : lines) {
    if (!line.ruled || !(std::fabs(line.y1 - line.y2) <= kRuleMaxSkew)) continue;
    const float x0 = std::min(line.x1, line.x2);
    const float x1 = std::max(line.x1, line.x2);
    // A coordinate that is not a number fails this comparison.
    if (!(x1 - x0 >= kRuleMinLength)) continue;
    rules.push_back({x0, x1, (line.y1 + line.y2) * 0.5f});
  }
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
    return morvel_shared::floats::total_less(b.y, a.y);
  });

  std::vector<RuleStack> stacks;
  for (const auto& rule : rules) {
    const auto match = std::find_if(stacks.begin(), stacks.end(), [&rule](const RuleStack& s) {
      return std::fabs(s.left - rule.x0) <= kStackEndSlack &&
             std::fabs(s.right - rule.x1) <= kStackEndSlack;
    });
    if (match == stacks.end()) {
      stacks.push_back(RuleStack{{rule.y}, rule.x0, rule.x1});
    } else if (match->rule_ys.back() - rule.y > kRuleRepeat) {
      match->rule_ys.push_back(rule.y);
    }
    // Otherwise the rule repeats the matching stack's last one; no later stack is tried.
  }
  std::erase_if(stacks, [](const RuleStack& s) { return s.rule_ys.size() < 2; });
  return stacks;
}

}  // namespace tavlo::parser::ruled_rows
