#include "tavlo/parser/raster/path.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "tavlo/limits.h"

namespace tavlo::parser::raster {
namespace {

struct Box {
  float x0, y0, x1, y1;
  bool contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// Distance in pixels within which a curve counts as flat.
constexpr double kFlatness = 0.2;

Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

double distance_to_line(Point p, Point a, Point b) {
  double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  double len = std::hypot(dx, dy);
  if (len == 0) return std::hypot(double(p.x) - a.x, double(p.y) - a.y);
  return std::fabs((double(p.x) - a.x) * dy - (double(p.y) - a.y) * dx) / len;
}

// Appends the end points of line pieces that follow the curve closely where it may cross the
// box; parts of the curve whose control hull lies outside the box are replaced by their chord,
// which lies outside as well.
void flatten_cubic(Point p0, Point p1, Point p2, Point p3, const Box& box, int depth,
                   std::vector<Point>& out, FlattenBudget& budget) {
  float hx0 = std::min({p0.x, p1.x, p2.x, p3.x}), hx1 = std::max({p0.x, p1.x, p2.x, p3.x});
  float hy0 = std::min({p0.y, p1.y, p2.y, p3.y}), hy1 = std::max({p0.y, p1.y, p2.y, p3.y});
  bool outside = hx1 < box.x0 || hx0 > box.x1 || hy1 < box.y0 || hy0 > box.y1;
  bool flat =
      distance_to_line(p1, p0, p3) <= kFlatness && distance_to_line(p2, p0, p3) <= kFlatness;
  if (outside || flat || depth >= limits::kMaxFlattenDepth ||
      out.size() >= limits::kMaxFlattenPoints || budget.remaining == 0) {
    out.push_back(p3);
    if (budget.remaining > 0) --budget.remaining;
    ++budget.used;
    return;
  }
  Point p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
  Point p012 = mid(p01, p12), p123 = mid(p12, p23);
  Point m = mid(p012, p123);
  flatten_cubic(p0, p01, p012, m, box, depth + 1, out, budget);
  flatten_cubic(m, p123, p23, p3, box, depth + 1, out, budget);
}

struct Polyline {
  std::vector<Point> points;
  bool closed = false;
};

std::vector<Polyline> flatten(const Path& path, const Box& box, FlattenBudget& budget) {
  std::vector<Polyline> out;
  size_t pi = 0;
  for (Verb v : path.verbs) {
    switch (v) {
      case Verb::Move:
        out.push_back({{path.points[pi++]}, false});
        break;
      case Verb::Line:
        out.back().points.push_back(path.points[pi++]);
        break;
      case Verb::Cubic: {
        Point p0 = out.back().points.back();
        flatten_cubic(p0, path.points[pi], path.points[pi + 1], path.points[pi + 2], box, 0,
                      out.back().points, budget);
        pi += 3;
        break;
      }
      case Verb::Close:
        out.back().closed = true;
        break;
    }
  }
  return out;
}

// One step of polygon clipping: keeps the side of an axis-parallel line where `inside` holds.
template <class Inside, class Cross>
std::vector<Point> clip_edge(const std::vector<Point>& in, Inside inside, Cross cross) {
  std::vector<Point> out;
  if (in.empty()) return out;
  Point prev = in.back();
  bool prev_in = inside(prev);
  for (Point p : in) {
    bool cur_in = inside(p);
    if (cur_in != prev_in) out.push_back(cross(prev, p));
    if (cur_in) out.push_back(p);
    prev = p;
    prev_in = cur_in;
  }
  return out;
}

Point cross_x(Point a, Point b, float x) {
  double t = (double(x) - a.x) / (double(b.x) - a.x);
  return {x, static_cast<float>(a.y + t * (double(b.y) - a.y))};
}

Point cross_y(Point a, Point b, float y) {
  double t = (double(y) - a.y) / (double(b.y) - a.y);
  return {static_cast<float>(a.x + t * (double(b.x) - a.x)), y};
}

}  // namespace

std::optional<Path> Path::transformed(const Transform& t) const {
  Path out;
  out.verbs = verbs;
  out.points.reserve(points.size());
  for (Point p : points) {
    auto [x, y] = t.apply(p.x, p.y);
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    out.points.push_back({x, y});
  }
  return out;
}

float Path::extent() const {
  float m = 0;
  for (Point p : points) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
  return m;
}

double Path::length_bound() const {
  double total = 0;
  Point cur;
  for (size_t i = 0, pi = 0; i < verbs.size(); ++i) {
    switch (verbs[i]) {
      case Verb::Move:
        cur = points[pi++];
        break;
      case Verb::Line:
      case Verb::Cubic: {
        size_t n = verbs[i] == Verb::Line ? 1 : 3;
        for (size_t k = 0; k < n; ++k) {
          Point p = points[pi++];
          total += std::hypot(double(p.x) - cur.x, double(p.y) - cur.y);
          cur = p;
        }
        break;
      }
      case Verb::Close:
        break;
    }
  }
  // Closing segments: bounded by the subpath's other segments, so the sum at most doubles.
  return 2 * total;
}

Path::SegmentBound Path::segment_bound() const {
  // Counted in integers, one pass over the verbs: the bound is taken for every glyph painted.
  uint64_t lines = 0, curves = 0, subpaths = 0;
  double curve_pieces = 0;
  Point cur;
  for (size_t i = 0, pi = 0; i < verbs.size(); ++i) {
    switch (verbs[i]) {
      case Verb::Move:
        cur = points[pi++];
        ++subpaths;
        break;
      case Verb::Line:
        cur = points[pi++];
        ++lines;
        break;
      case Verb::Cubic: {
        // cairo halves a curve until each piece's inner control points lie within its
        // tolerance of the piece's chord. Their distance is at most the larger second
        // difference of the piece's control points, which every halving divides by four at
        // least: the pieces are at most 2^k for the first k that brings it under the tolerance.
        const Point p1 = points[pi], p2 = points[pi + 1], p3 = points[pi + 2];
        pi += 3;
        // In squares, each halving dividing by 16.
        const double ax = double(cur.x) - 2.0 * p1.x + p2.x, ay = double(cur.y) - 2.0 * p1.y + p2.y;
        const double bx = double(p1.x) - 2.0 * p2.x + p3.x, by = double(p1.y) - 2.0 * p2.y + p3.y;
        constexpr double kFlat2 = limits::kRasterRoomFlatness * limits::kRasterRoomFlatness;
        const double ratio = std::max(ax * ax + ay * ay, bx * bx + by * by) / kFlat2;
        // Halvings until the ratio falls under 1: none below 1 (NaN too), else one per power of
        // 16 its binary exponent reaches, plus one; an infinite ratio is held at 62 halvings.
        int halvings = 0;
        if (ratio >= 1) {
          const int exponent = int(std::bit_cast<uint64_t>(ratio) >> 52 & 0x7FF) - 1023;
          halvings = std::min(62, (exponent >> 2) + 1);
        }
        curve_pieces += double(uint64_t{1} << halvings);
        ++curves;
        cur = p3;
        break;
      }
      case Verb::Close:
        ++lines;
        break;
    }
  }
  // Every subpath is closed for filling: one more segment each.
  return {double(lines + subpaths) + curve_pieces, double(curves), curve_pieces, double(subpaths)};
}

void PathBuilder::move_to(float x, float y) {
  if (!path_.verbs.empty() && path_.verbs.back() == Verb::Move) {
    path_.points.back() = {x, y};
  } else {
    last_move_ = path_.points.size();
    path_.verbs.push_back(Verb::Move);
    path_.points.push_back({x, y});
  }
  move_required_ = false;
}

void PathBuilder::start_if_needed() {
  if (!move_required_) return;
  Point start = last_move_ < path_.points.size() ? path_.points[last_move_] : Point{};
  move_to(start.x, start.y);
}

void PathBuilder::line_to(float x, float y) {
  start_if_needed();
  path_.verbs.push_back(Verb::Line);
  path_.points.push_back({x, y});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x3, float y3) {
  start_if_needed();
  path_.verbs.push_back(Verb::Cubic);
  path_.points.insert(path_.points.end(), {{x1, y1}, {x2, y2}, {x3, y3}});
}

void PathBuilder::close() {
  if (!path_.verbs.empty() && path_.verbs.back() != Verb::Close) {
    path_.verbs.push_back(Verb::Close);
  }
  move_required_ = true;
}

std::optional<Point> PathBuilder::last_point() const {
  if (path_.points.empty()) return std::nullopt;
  return path_.points.back();
}

std::optional<Path> PathBuilder::finish() && {
  if (path_.verbs.size() <= 1) return std::nullopt;
  for (Point p : path_.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  }
  return std::move(path_);
}

Path clip_for_fill(const Path& device, float x0, float y0, float x1, float y1,
                   FlattenBudget* budget) {
  const Box box{x0, y0, x1, y1};
  FlattenBudget unbounded{SIZE_MAX, 0};
  Path out;
  for (auto& line : flatten(device, box, budget ? *budget : unbounded)) {
    std::vector<Point> poly = std::move(line.points);
    poly = clip_edge(
        poly, [&](Point p) { return p.x >= x0; },
        [&](Point a, Point b) { return cross_x(a, b, x0); });
    poly = clip_edge(
        poly, [&](Point p) { return p.x <= x1; },
        [&](Point a, Point b) { return cross_x(a, b, x1); });
    poly = clip_edge(
        poly, [&](Point p) { return p.y >= y0; },
        [&](Point a, Point b) { return cross_y(a, b, y0); });
    poly = clip_edge(
        poly, [&](Point p) { return p.y <= y1; },
        [&](Point a, Point b) { return cross_y(a, b, y1); });
    if (poly.size() < 3) continue;
    out.verbs.push_back(Verb::Move);
    out.points.push_back(poly[0]);
    for (size_t i = 1; i < poly.size(); ++i) {
      out.verbs.push_back(Verb::Line);
      out.points.push_back(poly[i]);
    }
    out.verbs.push_back(Verb::Close);
  }
  return out;
}

std::vector<StrokePiece> clip_for_stroke(const Path& device, float x0, float y0, float x1, float y1,
                                         const Transform& measure, FlattenBudget* budget) {
  const Box box{x0, y0, x1, y1};
  FlattenBudget unbounded{SIZE_MAX, 0};
  std::vector<StrokePiece> pieces;
  auto measured = [&](Point a, Point b) {
    auto [ax, ay] = measure.apply(a.x, a.y);
    auto [bx, by] = measure.apply(b.x, b.y);
    return std::hypot(double(bx) - ax, double(by) - ay);
  };
  for (auto& line : flatten(device, box, budget ? *budget : unbounded)) {
    std::vector<Point>& pts = line.points;
    if (line.closed && pts.size() > 1) pts.push_back(pts.front());
    if (pts.size() == 1) {
      // A lone point (a move closed on itself) draws caps only: kept when inside.
      if (line.closed && box.contains(pts[0])) {
        pieces.push_back({Path{{Verb::Move, Verb::Close}, {pts[0]}}, 0});
      }
      continue;
    }
    const size_t first_piece = pieces.size();
    bool open = false;  // the last piece continues at the current point
    bool cut = false;
    double along = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
      Point a = pts[i], b = pts[i + 1];
      const double seg = measured(a, b);
      // Liang-Barsky: the part of a-b inside the box, as parameters t0..t1.
      double t0 = 0, t1 = 1;
      const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
      const double p[4] = {-dx, dx, -dy, dy};
      const double q[4] = {double(a.x) - x0, double(x1) - a.x, double(a.y) - y0, double(y1) - a.y};
      bool visible = true;
      for (int k = 0; k < 4 && visible; ++k) {
        if (p[k] == 0) {
          if (q[k] < 0) visible = false;
        } else {
          double r = q[k] / p[k];
          if (p[k] < 0) {
            t0 = std::max(t0, r);
          } else {
            t1 = std::min(t1, r);
          }
          if (t0 > t1) visible = false;
        }
      }
      if (!visible) {
        open = false;
        cut = true;
      } else {
        Point s{static_cast<float>(a.x + t0 * dx), static_cast<float>(a.y + t0 * dy)};
        Point e{static_cast<float>(a.x + t1 * dx), static_cast<float>(a.y + t1 * dy)};
        if (!open || t0 > 0) {
          if (t0 > 0) cut = true;
          pieces.push_back({Path{{Verb::Move}, {s}}, along + t0 * seg});
        }
        pieces.back().path.verbs.push_back(Verb::Line);
        pieces.back().path.points.push_back(e);
        open = t1 >= 1;
        if (!open) cut = true;
      }
      along += seg;
    }
    if (line.closed && !cut && pieces.size() == first_piece + 1) {
      // Nothing was cut away: the subpath stays closed, its join at the start included.
      auto& path = pieces.back().path;
      path.verbs.pop_back();
      path.points.pop_back();
      path.verbs.push_back(Verb::Close);
    }
  }
  return pieces;
}

}  // namespace tavlo::parser::raster
