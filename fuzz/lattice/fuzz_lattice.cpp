// Feeds lists of painted lines to grid inference and rule stacking. The input is read as records
// of 9 bytes: four little-endian 16-bit coordinates (x1, y1, x2, y2, in 1/32 point) and a flag
// byte: bit 0 ruled, bit 6 makes the piece horizontal, bit 7 vertical, bits 1-3 put a special
// value (not a number, infinities, the largest floats, a negative zero) in the coordinate that
// bits 4-5 choose. Both operations must finish without a fault and keep the shapes they promise:
// grids with at least 3 row edges (descending) and 2 column edges (ascending), sorted top first,
// and stacks of at least 2 rules each more than 1.0 below the one before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/parser/content/lattice.h"
#include "tavlo/parser/content/rule_stacks.h"

namespace {

using morvel_shared::floats::total_compare;
using morvel_shared::floats::total_less;
using tavlo::parser::vector_graphics::GraphicsLine;

float special(unsigned selector) {
  switch (selector) {
    case 1:
      return std::numeric_limits<float>::quiet_NaN();
    case 2:
      return std::numeric_limits<float>::infinity();
    case 3:
      return -std::numeric_limits<float>::infinity();
    case 4:
      return std::numeric_limits<float>::max();
    case 5:
      return -std::numeric_limits<float>::max();
    case 6:
      return -0.0f;
    default:
      return std::numeric_limits<float>::denorm_min();
  }
}

std::vector<GraphicsLine> lines_of(const uint8_t* data, size_t size) {
  std::vector<GraphicsLine> lines;
  for (size_t at = 0; at + 9 <= size; at += 9) {
    float c[4];
    for (size_t k = 0; k < 4; ++k) {
      const unsigned raw = data[at + 2 * k] | (unsigned{data[at + 2 * k + 1]} << 8);
      c[k] = static_cast<float>(raw) / 32.0f;
    }
    const uint8_t flags = data[at + 8];
    if (flags & 0x40) c[3] = c[1];
    if (flags & 0x80) c[2] = c[0];
    const unsigned selector = (flags >> 1) & 7;
    if (selector != 0) c[(flags >> 4) & 3] = special(selector);
    lines.push_back({c[0], c[1], c[2], c[3], (flags & 1) != 0});
  }
  return lines;
}

bool same(float a, float b) { return total_compare(a, b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto lines = lines_of(data, size);

  const auto grids =
      tavlo::parser::lattice::infer_grids(lines, tavlo::parser::lattice::LatticeConfig{});
  for (size_t g = 0; g < grids.size(); ++g) {
    const auto& grid = grids[g];
    const auto& rows = grid.row_edges;
    const auto& columns = grid.column_edges;
    if (rows.size() < 3 || columns.size() < 2) std::abort();
    for (size_t i = 1; i < rows.size(); ++i) {
      if (total_less(rows[i - 1], rows[i])) std::abort();
    }
    for (size_t i = 1; i < columns.size(); ++i) {
      if (total_less(columns[i], columns[i - 1])) std::abort();
    }
    if (!same(grid.top, rows.front()) || !same(grid.bottom, rows.back()) ||
        !same(grid.left, columns.front()) || !same(grid.right, columns.back())) {
      std::abort();
    }
    if (g > 0 && total_less(grids[g - 1].top, grid.top)) std::abort();
  }

  const auto stacks = tavlo::parser::ruled_rows::rule_stacks(lines);
  for (const auto& stack : stacks) {
    if (stack.rule_ys.size() < 2) std::abort();
    for (size_t i = 1; i < stack.rule_ys.size(); ++i) {
      if (!(stack.rule_ys[i - 1] - stack.rule_ys[i] > 1.0f)) std::abort();
    }
  }
  return 0;
}
