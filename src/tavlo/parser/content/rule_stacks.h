// Tables set with horizontal rules only start as stacks of rules of about the same length, one
// above the other. This is the ruling material of a page (the stacks and the lattice grids) that
// the content interpreter finds among its lines and hands on to table building.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tavlo/parser/content/lattice.h"
#include "tavlo/parser/content/vector_graphics.h"

namespace tavlo::parser::ruled_rows {

// Horizontal rules stacked one under another. Every rule has both ends within 3.0 of the top
// rule's ends, which are `left` and `right` and never change.
struct RuleStack {
  std::vector<float> rule_ys;  // top first, at least 2, each more than 1.0 below the one before
  float left = 0;
  float right = 0;
  bool operator==(const RuleStack&) const = default;
};

// The ruling material of one page. Neither list is filtered against the other: the full-width
// rulings of a lattice grid also form a rule stack.
struct PageRulings {
  std::vector<lattice::LatticeGrid> grids;  // top first
  std::vector<RuleStack> rule_stacks;       // in the order their top rules were met: top first
  bool operator==(const PageRulings&) const = default;
};

// What finding the stacks cost: stacks compared with a rule's ends, over all rules.
struct RuleStackCost {
  size_t stacks_examined = 0;
};

// The stacks among a page's lines (after the unseen-fill removal). Only stroked lines and edges
// of thin bars at least 40.0 long count as rules; a rule within 1.0 of its stack's last one is
// the same rule drawn twice (or a double rule) and is dropped; lone rules make no stack. A rule
// joins the first stack made whose ends match its own; finding it costs a few comparisons
// however many stacks the page has. `cost`, when given, is added to.
std::vector<RuleStack> rule_stacks(std::span<const vector_graphics::GraphicsLine> lines,
                                   RuleStackCost* cost = nullptr);

}  // namespace tavlo::parser::ruled_rows
