/*
 * Defines the grid and table builders so that they ignore their arguments: no stack of rules
 * yields a grid and no grid yields a table, so callers get empty results whatever the page holds.
 */
#include "tavlo/parser/ruled_tables.h"

namespace tavlo::parser::ruled_rows {

std::vector<lattice::LatticeGrid> grids(std::span<const RuleStack>,
                                        std::span<const layout::TextSpan>,
                                        std::span<const lattice::LatticeGrid>) {
  return {};
}

}  // namespace tavlo::parser::ruled_rows

namespace tavlo::parser::lattice {

std::optional<LatticeTable> build_table(const LatticeGrid&, std::span<const layout::TextSpan>) {
  return std::nullopt;
}

std::vector<LatticeTable> build_tables(std::span<const LatticeGrid>,
                                       std::span<const layout::TextSpan>) {
  return {};
}

}  // namespace tavlo::parser::lattice
