#include "tavlo/parser/content/clip.h"

#include <cmath>
#include <string_view>

#include "morvel_shared/floats.h"

namespace tavlo::parser::clip {
namespace {

using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;

bool is_path_end(std::string_view op) {
  return op == "S" || op == "s" || op == "F" || op == "f" || op == "f*" || op == "B" ||
         op == "B*" || op == "b" || op == "b*" || op == "n";
}

// Below this distance from the origin page space keeps better than 1/100 of a unit over a page
// (readers limit a side to 14,400 units), so a box corner nearer than this moves nothing: layout
// rounds positions to whole points and groups them in fixed bins, and shifting an ordinary page
// by its corner's fraction would change how it reads.
constexpr double kFrameShiftFrom = 65536.0;

// The shift of one axis: the corner's coordinate when it lies far out, else none. A corner that is
// not a finite number moves nothing, so that it spoils no position.
double shift_of(double corner) {
  return std::isfinite(corner) && std::fabs(corner) >= kFrameShiftFrom ? corner : 0.0;
}

}  // namespace

PageFrame page_frame(const backend::PageBox& crop_box) {
  const double x = shift_of(crop_box.x0);
  const double y = shift_of(crop_box.y0);
  // 0 - x rather than -x: no shift gives the identity, whose zeros carry no sign. Unmoved, each
  // coordinate is its own narrowing, as when boxes were held in float.
  PageFrame frame{Matrix{1, 0, 0, 1, static_cast<float>(0.0 - x), static_cast<float>(0.0 - y)},
                  Bounds{static_cast<float>(crop_box.x0 - x), static_cast<float>(crop_box.y0 - y),
                         static_cast<float>(crop_box.x1 - x), static_cast<float>(crop_box.y1 - y)},
                  std::nullopt};
  if (x != 0.0 || y != 0.0) frame.wide = WideTranslation{0.0 - x, 0.0 - y};
  return frame;
}

void concat_wide(Matrix& product, const Matrix& before, double e, double f,
                 std::optional<WideTranslation>& wide) {
  if (!wide) return;
  // The products of float factors are exact in double; only the sums round, once each.
  const WideTranslation next{e * double(before[0]) + f * double(before[2]) + wide->e,
                             e * double(before[1]) + f * double(before[3]) + wide->f};
  wide = next;
  product[4] = static_cast<float>(next.e);
  product[5] = static_cast<float>(next.f);
}

void ClipTracker::add_point(Point p) {
  if (!path_bounds) {
    path_bounds = Bounds{p.x, p.y, p.x, p.y};
    return;
  }
  Bounds& b = *path_bounds;
  b.x0 = min_skip_nan(b.x0, p.x);
  b.y0 = min_skip_nan(b.y0, p.y);
  b.x1 = max_skip_nan(b.x1, p.x);
  b.y1 = max_skip_nan(b.y1, p.y);
}

void ClipTracker::observe(const raw::ContentOp& op, const Matrix& ctm) {
  const std::string_view name = op.op;
  const auto& operands = op.operands;
  if (name == "re") {
    if (operands.size() < 4) return;
    const auto x = operands[0].as_number();
    const auto y = operands[1].as_number();
    const auto w = operands[2].as_number();
    const auto h = operands[3].as_number();
    if (!x || !y || !w || !h) return;
    add_point(transform(ctm, *x, *y));
    add_point(transform(ctm, *x + *w, *y));
    add_point(transform(ctm, *x, *y + *h));
    add_point(transform(ctm, *x + *w, *y + *h));
  } else if (name == "m" || name == "l" || name == "c" || name == "v" || name == "y") {
    if (operands.size() < 2) return;
    for (size_t i = 0; i + 1 < operands.size(); i += 2) {
      const auto x = operands[i].as_number();
      const auto y = operands[i + 1].as_number();
      if (x && y) add_point(transform(ctm, *x, *y));
    }
  } else if (name == "q") {
    saved.save(clip);
  } else if (name == "Q") {
    if (auto restored = saved.restore()) clip = *restored;
  } else if (name == "W" || name == "W*") {
    clip_pending = true;
  } else if (is_path_end(name)) {
    const std::optional<Bounds> box = path_bounds;
    const bool pending = clip_pending;
    path_bounds.reset();
    clip_pending = false;
    if (!pending) return;
    // A clip with no path is an empty path: nothing stays visible.
    const Bounds with = box.value_or(Bounds{0, 0, -1, -1});
    clip.x0 = max_skip_nan(clip.x0, with.x0);
    clip.y0 = max_skip_nan(clip.y0, with.y0);
    clip.x1 = min_skip_nan(clip.x1, with.x1);
    clip.y1 = min_skip_nan(clip.y1, with.y1);
  }
}

}  // namespace tavlo::parser::clip
