/*
 * Applies one content operation at a time to the text parameters and to the text and line
 * matrices, choosing by operator name. Operators that need several numbers read them all before
 * writing, so a malformed one leaves no half-made change. Line moves change the line matrix and
 * copy it over the text matrix, dropping whatever advance the caller had added there.
 */
#include "tavlo/parser/content/text_state.h"

#include <optional>
#include <string_view>

#include "morvel_shared/floats.h"

namespace tavlo::parser::text_state {
namespace {

std::optional<float> number_at(const raw::ContentOp& op, size_t index) {
  if (index >= op.operands.size()) return std::nullopt;
  return op.operands[index].as_number();
}

// Translates m in its own space by (tx, ty).
void translate(Matrix& m, float tx, float ty) {
  // The offset is scaled by the matrix: with 2 0 0 2 100 700, moving by (10, -5) gives 120 and
  // 690.
  m[4] = tx * m[0] + ty * m[2] + m[4];
  m[5] = tx * m[1] + ty * m[3] + m[5];
}

}  // namespace

void TextParams::apply(const raw::ContentOp& op) {
  const std::string_view name = op.op;
  if (name == "Tf") {
    // Operand 0, the font's name, is not looked at here.
    if (const auto size = number_at(op, 1)) font_size = *size;
  } else if (name == "Tc") {
    if (const auto v = number_at(op, 0)) char_spacing = *v;
  } else if (name == "Tw") {
    if (const auto v = number_at(op, 0)) word_spacing = *v;
  } else if (name == "Tz") {
    if (const auto v = number_at(op, 0)) horizontal_scaling = *v / 100.0f;
  } else if (name == "TL") {
    if (const auto v = number_at(op, 0)) leading = *v;
  } else if (name == "Ts") {
    if (const auto v = number_at(op, 0)) rise = *v;
  } else if (name == "Tr") {
    if (const auto v = number_at(op, 0)) {
      render_mode = morvel_shared::floats::saturating_to<int64_t>(*v);
    }
  } else if (name == "TD") {
    const auto tx = number_at(op, 0);
    const auto ty = number_at(op, 1);
    // Needs `tx` too, though unused, so that leading changes only when the matrix also moves; a
    // `ty` of -14 gives leading 14.
    if (tx && ty) leading = -*ty;
  } else if (name == "\"") {
    const auto aw = number_at(op, 0);
    const auto ac = number_at(op, 1);
    if (aw && ac) {
      word_spacing = *aw;
      char_spacing = *ac;
    }
  }
}

void TextMatrix::apply(const raw::ContentOp& op, float leading) {
  const std::string_view name = op.op;
  if (name == "BT") {
    text_matrix = kIdentity;
    line_matrix = kIdentity;
  } else if (name == "Td" || name == "TD") {
    const auto tx = number_at(op, 0);
    const auto ty = number_at(op, 1);
    if (!tx || !ty) return;
    translate(line_matrix, *tx, *ty);
    text_matrix = line_matrix;
  } else if (name == "Tm") {
    // Filled apart, so a bad operand midway leaves both matrices as they were.
    Matrix m{};
    for (size_t i = 0; i < 6; ++i) {
      const auto v = number_at(op, i);
      if (!v) return;
      m[i] = *v;
    }
    text_matrix = m;
    line_matrix = m;
  } else if (name == "T*" || name == "'" || name == "\"") {
    // Operands are not examined: both quote operators move even without their string.
    line_matrix[4] = line_matrix[4] - leading * line_matrix[2];
    line_matrix[5] = line_matrix[5] - leading * line_matrix[3];
    text_matrix = line_matrix;
  }
}

}  // namespace tavlo::parser::text_state
