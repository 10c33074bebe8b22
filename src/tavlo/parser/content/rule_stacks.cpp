#include "tavlo/parser/content/rule_stacks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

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

bool ends_match(const RuleStack& stack, const Rule& rule) {
  return std::fabs(stack.left - rule.x0) <= kStackEndSlack &&
         std::fabs(stack.right - rule.x1) <= kStackEndSlack;
}

// Stacks filed by their ends on a grid of cells as wide as the slack. Two stacks whose ends lie
// in one cell would match each other's rules, so the later one is never made: a cell holds one
// stack (a few when rounding at a cell's edge is against us), and a rule needs only the cells
// around its own ends, whatever the page holds.
class StackGrid {
 public:
  void add(const RuleStack& stack, size_t index) {
    // Ends that are not finite never match a rule (their difference is not a number or
    // infinite), so they are never filed.
    if (!std::isfinite(stack.left) || !std::isfinite(stack.right)) return;
    cells_[{cell(stack.left), cell(stack.right)}].push_back(index);
  }

  // The earliest stack whose ends match the rule's, or none.
  std::optional<size_t> first_match(std::span<const RuleStack> stacks, const Rule& rule,
                                    size_t& examined) const {
    if (!std::isfinite(rule.x0) || !std::isfinite(rule.x1)) return std::nullopt;
    std::optional<size_t> first;
    const Range lefts = around(rule.x0);
    const Range rights = around(rule.x1);
    for (size_t i = 0; i < lefts.count; ++i) {
      const auto end = cells_.upper_bound({lefts.cells[i], rights.cells[rights.count - 1]});
      for (auto it = cells_.lower_bound({lefts.cells[i], rights.cells[0]}); it != end; ++it) {
        for (const size_t index : it->second) {
          ++examined;
          if ((!first || index < *first) && ends_match(stacks[index], rule)) first = index;
        }
      }
    }
    return first;
  }

 private:
  // Up to four consecutive cells, fewer where doubles no longer tell neighbours apart.
  struct Range {
    double cells[4] = {};
    size_t count = 0;
  };

  static double cell(double x) { return std::floor(x / kStackEndSlack); }

  // The cells of every end within the slack of x, with a margin for the rounding of the float
  // difference that decides a match.
  static Range around(float x) {
    const double margin = 0.001;
    const double lo = cell(x - (kStackEndSlack + margin));
    const double hi = cell(x + (kStackEndSlack + margin));
    Range range;
    for (double c = lo; c <= hi && range.count < 4; c += 1.0) {
      if (range.count > 0 && c == range.cells[range.count - 1]) break;
      range.cells[range.count++] = c;
    }
    return range;
  }

  std::map<std::pair<double, double>, std::vector<size_t>> cells_;
};

}  // namespace

std::vector<RuleStack> rule_stacks(std::span<const vector_graphics::GraphicsLine> lines,
                                   RuleStackCost* cost) {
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
  StackGrid grid;
  size_t examined = 0;
  for (const auto& rule : rules) {
    // The first matching stack in the order the stacks were made takes the rule.
    const std::optional<size_t> match = grid.first_match(stacks, rule, examined);
    if (!match) {
      stacks.push_back(RuleStack{{rule.y}, rule.x0, rule.x1});
      grid.add(stacks.back(), stacks.size() - 1);
    } else if (RuleStack& stack = stacks[*match]; stack.rule_ys.back() - rule.y > kRuleRepeat) {
      stack.rule_ys.push_back(rule.y);
    }
    // Otherwise the rule repeats the matching stack's last one; no later stack is tried.
  }
  if (cost != nullptr) cost->stacks_examined += examined;
  std::erase_if(stacks, [](const RuleStack& s) { return s.rule_ys.size() < 2; });
  return stacks;
}

}  // namespace tavlo::parser::ruled_rows
