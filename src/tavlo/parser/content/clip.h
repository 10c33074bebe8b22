// The visible page area as one axis-aligned rectangle, followed through q/Q and clipping paths.
//
// Clipping paths are not kept: each is reduced to the box of its points, and a clip narrows the
// current rectangle to its intersection with that box. That is enough to tell whether a line or
// a run of text can be seen at all.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/content/saved_states.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::clip {

// a b c d e f: (x, y) goes to (a*x + c*y + e, b*x + d*y + f).
using Matrix = std::array<float, 6>;
inline constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

inline Point transform(const Matrix& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// Page-space rectangle. Empty (lets nothing through) when x0 > x1 or y0 > y1; never normalised.
struct Bounds {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;

  // Also empty when a coordinate is NaN: no point can be shown to lie inside it.
  bool is_empty() const { return !(x0 <= x1 && y0 <= y1); }
  bool operator==(const Bounds&) const = default;
};

// A translation held in double: (x, y) goes to (x + e, y + f).
struct WideTranslation {
  double e = 0;
  double f = 0;
  bool operator==(const WideTranslation&) const = default;
};

// The frame the interpreter's passes place what they find in: page space, moved so that the crop
// box's lower-left corner is the origin along each axis where that corner lies far out (65,536
// units or more). A float steps by 2 units at 2e7, so text and rules of a page whose box lies that
// far out would otherwise lose the precision that tells words and lines apart, while next to the
// corner they keep it as on any page. A box nearer the origin is left where it is, so ordinary
// pages read exactly as in page space.
//
// The box's corners are subtracted in double, so the box keeps its size in the frame however far
// out it lies (at 3e10 a float steps by 2048 units).
struct PageFrame {
  Matrix to_frame = kIdentity;  // page space to the frame: a translation, narrowed
  Bounds box;                   // the crop box in the frame
  // In a moved frame, to_frame's translation unnarrowed. A pass then keeps its CTM's translation
  // in double too (concat_wide): content is mostly placed far out by a cm whose translation
  // cancels the frame's, and only composed in double do the two cancel exactly. Absent for a
  // frame left in page space, where every CTM is composed in float as before.
  std::optional<WideTranslation> wide;
};
PageFrame page_frame(const backend::PageBox& crop_box);

// After a cm in a moved frame: `product` is the float product of the cm and the CTM `before`, as
// the pass computes it; `wide` holds `before`'s translation in double and (e, f) is the cm's
// translation as read in double (PdfValue::as_wide_number). Composes the new translation in
// double into `wide` and narrows it into `product`. Does nothing when `wide` is absent.
void concat_wide(Matrix& product, const Matrix& before, double e, double f,
                 std::optional<WideTranslation>& wide);

class ClipTracker {
 public:
  explicit ClipTracker(const Bounds& crop_box) : clip(crop_box) {}

  // Feeds one operation of the page, whatever its operator, with the CTM its operands are in.
  // W and W* only mark the path; the clip changes at the next path-ending operator, so the
  // caller that reads `clip` before observing that operator still judges it by the old clip.
  void observe(const raw::ContentOp& op, const Matrix& ctm);

  Bounds clip;
  saved_states::SavedStates<Bounds> saved;  // innermost last
  std::optional<Bounds> path_bounds;
  bool clip_pending = false;

 private:
  void add_point(Point p);
};

}  // namespace tavlo::parser::clip
