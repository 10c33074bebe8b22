// Paths as the painter builds them from content operators, and the forms handed to cairo.
//
// The painter keeps its own path rather than cairo's: cairo's path follows the current
// transform and refuses non-finite points by failing the whole context, while a content
// stream's path stays in user space until a painting operator maps it through the transform in
// force at that moment.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tavlo/limits.h"
#include "tavlo/parser/raster/transform.h"

namespace tavlo::parser::raster {

enum class Verb : uint8_t { Move, Line, Cubic, Close };
enum class FillRule : uint8_t { NonZero, EvenOdd };

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A finished path: verbs with their points (one for Move and Line, three for Cubic, none for
// Close). Every subpath starts with a Move.
struct Path {
  std::vector<Verb> verbs;
  std::vector<Point> points;

  // The same path with every point mapped; none when a mapped coordinate is not finite.
  std::optional<Path> transformed(const Transform& t) const;
  // The largest absolute coordinate.
  float extent() const;
  // The length of the lines and of the curves' control polygons (never less than the curves).
  double length_bound() const;
  // At most how many line segments cairo makes of the path when it fills or strokes it (curves
  // flattened within its default tolerance, a closing segment for every subpath), and how many
  // subpaths there are: a bound on the polygon edges it holds for the path. Of the segments,
  // `curve_pieces` come from the path's `curves`.
  struct SegmentBound {
    double segments = 0;
    double curves = 0;
    double curve_pieces = 0;
    double subpaths = 0;
  };
  SegmentBound segment_bound() const;
  bool operator==(const Path&) const = default;
};

// Builds a path the way content operators describe it.
class PathBuilder {
 public:
  void move_to(float x, float y);
  // A line or curve with no subpath open (at the start or right after a close) starts a new
  // subpath at the start of the last subpath, or at (0, 0) when there was none.
  void line_to(float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x3, float y3);
  void close();
  // The point added last, if any.
  std::optional<Point> last_point() const;
  // None when nothing is drawn beyond a lone starting point, or a coordinate is not finite.
  std::optional<Path> finish() &&;

 private:
  void start_if_needed();

  Path path_;
  size_t last_move_ = 0;
  bool move_required_ = true;
};

// The points that flattening may still add over one render (one per canvas): once none are
// left, curves are cut to the box as their chords.
struct FlattenBudget {
  size_t remaining = limits::kMaxRenderFlattenPoints;
  // Points added so far.
  size_t used = 0;
};

// The path restricted to the box [x0, x1] x [y0, y1] for filling: curves are flattened and each
// subpath, closed, is cut to the box, which keeps the winding number of every point inside it.
// Without a budget, only the per-path cap applies.
Path clip_for_fill(const Path& device, float x0, float y0, float x1, float y1,
                   FlattenBudget* budget = nullptr);

// One open or closed piece of a stroke restricted to a box, with where along its original
// subpath it starts (in the units of `measure`, for the dash phase).
struct StrokePiece {
  Path path;
  double offset = 0;
};
// The path restricted to the box for stroking: curves are flattened, segments outside the box
// are dropped and each run of kept segments becomes one piece. `measure` maps device points
// back to the units in which the dash pattern is measured.
std::vector<StrokePiece> clip_for_stroke(const Path& device, float x0, float y0, float x1, float y1,
                                         const Transform& measure, FlattenBudget* budget = nullptr);

}  // namespace tavlo::parser::raster
