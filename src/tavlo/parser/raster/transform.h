// Affine transforms in the PDF convention: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
#pragma once

#include <cmath>
#include <utility>

namespace tavlo::parser::raster {

struct Transform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Transform identity() { return {}; }

  std::pair<float, float> apply(float x, float y) const {
    return {a * x + c * y + e, b * x + d * y + f};
  }

  // This transform first, then `next`.
  Transform then(const Transform& next) const {
    const Transform& n = next;
    return {a * n.a + b * n.c, a * n.b + b * n.d,       c * n.a + d * n.c,
            c * n.b + d * n.d, e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
  }

  // How far one user unit reaches on the canvas, as the geometric mean of the two axes' lengths;
  // the same measure decides hairlines for paths and glyphs.
  float scale() const { return std::sqrt(std::fabs(std::hypot(a, b) * std::hypot(c, d))); }

  bool operator==(const Transform&) const = default;
};

}  // namespace tavlo::parser::raster
