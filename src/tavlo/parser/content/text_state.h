// The PDF text state parameters and the text matrices, followed one content operation at a time.
//
// Both interpreters of page content (the layout interpreter and the rasterizer) feed every
// operation to TextParams::apply first and then to TextMatrix::apply with the leading that the
// first call may just have set, so neither record needs to know which operators matter to the
// other.
#pragma once

#include <array>
#include <cstdint>

#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::text_state {

// a b c d e f: (x, y) goes to (a*x + c*y + e, b*x + d*y + f).
using Matrix = std::array<float, 6>;
inline constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

// Tr, Tf size, Tc, Tw, Tz, TL and Ts. A fresh record holds the values a page starts with.
struct TextParams {
  int64_t render_mode = 0;
  float font_size = 12.0f;
  float char_spacing = 0.0f;
  float word_spacing = 0.0f;
  float horizontal_scaling = 1.0f;  // a fraction: Tz 50 gives 0.5
  float leading = 0.0f;
  float rise = 0.0f;

  // Takes what the operation sets (Tf, Tc, Tw, Tz, TL, Ts, Tr, TD, "); every other operation,
  // and one whose needed operands are missing or not numbers, leaves the record unchanged.
  void apply(const raw::ContentOp& op);

  bool operator==(const TextParams&) const = default;
};

// The text matrix and the text line matrix. q and Q never save them.
struct TextMatrix {
  Matrix text_matrix = kIdentity;
  Matrix line_matrix = kIdentity;

  // BT, Td, TD, Tm, T*, ' and ". `leading` is the caller's TextParams::leading read after
  // TextParams::apply has seen the same operation. Shown text does not advance the matrix here:
  // the interpreter moves it by the glyph advances it measures.
  void apply(const raw::ContentOp& op, float leading);

  bool operator==(const TextMatrix&) const = default;
};

}  // namespace tavlo::parser::text_state
