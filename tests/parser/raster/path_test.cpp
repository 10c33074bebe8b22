#include "tavlo/parser/raster/path.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "tavlo/limits.h"

namespace {

using namespace tavlo::parser::raster;

TEST(PathBuilder, SubpathsStartWhereTheContentLeavesThem) {
  {
    PathBuilder b;
    b.line_to(5, 5);
    auto p = std::move(b).finish();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->verbs, (std::vector<Verb>{Verb::Move, Verb::Line}));
    EXPECT_EQ(p->points[0], (Point{0, 0}));
  }
  {
    PathBuilder b;
    b.move_to(1, 2);
    b.line_to(3, 4);
    b.close();
    b.line_to(9, 9);
    auto p = std::move(b).finish();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->verbs,
              (std::vector<Verb>{Verb::Move, Verb::Line, Verb::Close, Verb::Move, Verb::Line}));
    EXPECT_EQ(p->points[2], (Point{1, 2}));
  }
  {
    PathBuilder b;
    b.move_to(1, 2);
    b.move_to(3, 4);  // a second move replaces the first
    b.line_to(5, 5);
    auto p = std::move(b).finish();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->points, (std::vector<Point>{{3, 4}, {5, 5}}));
  }
}

TEST(PathBuilder, NothingDrawnFinishesEmpty) {
  const float inf = std::numeric_limits<float>::infinity();
  PathBuilder empty;
  EXPECT_FALSE(std::move(empty).finish());
  PathBuilder lone;
  lone.move_to(1, 1);
  lone.move_to(2, 2);
  EXPECT_FALSE(std::move(lone).finish());
  PathBuilder infinite;
  infinite.move_to(0, 0);
  infinite.line_to(inf, 0);
  EXPECT_FALSE(std::move(infinite).finish());
  PathBuilder dot;  // a closed lone point draws round caps
  dot.move_to(1, 1);
  dot.close();
  EXPECT_TRUE(std::move(dot).finish());
}

// The line segments cairo flattens one curve into (at its default tolerance, in canvas space).
double cairo_pieces(Point p0, Point p1, Point p2, Point p3) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_move_to(cr, p0.x, p0.y);
  cairo_curve_to(cr, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  double lines = 0;
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    if (flat->data[i].header.type == CAIRO_PATH_LINE_TO) ++lines;
  }
  cairo_path_destroy(flat);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return lines;
}

TEST(Path, SegmentBoundCoversCairosFlattening) {
  // The canvas allocates room for cairo's polygon from this bound before each fill: a curve
  // cairo flattens into more pieces than it allows could leave the room short. Curves from a
  // glyph's size to the coordinate limit, with loops, cusps and near-straight ones, and a seeded
  // spread of random ones at every scale.
  struct Case {
    Point p0, p1, p2, p3;
  };
  std::vector<Case> cases = {
      {{0, 0}, {0, 5}, {5, 5}, {5, 0}},                  // a glyph's bowl
      {{0, 0}, {10, 10}, {0, 10}, {10, 0}},              // a loop
      {{0, 0}, {10, 0}, {0, 0}, {10, 0}},                // a cusp on a line
      {{0, 0}, {3, 0.01f}, {6, -0.01f}, {9, 0}},         // all but straight
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}},                  // a point
      {{0, 0}, {800, 0}, {800, 1000}, {0, 1000}},        // a page-sized arc
      {{0, 0}, {4e6f, 4e6f}, {-4e6f, 4e6f}, {4e6f, 0}},  // at the coordinate limit
      {{-4e6f, -4e6f}, {4e6f, 4e6f}, {-4e6f, 4e6f}, {4e6f, -4e6f}},
  };
  std::mt19937 rng(7);
  for (float scale : {0.05f, 0.5f, 3.0f, 20.0f, 150.0f, 1000.0f, 3e4f, 1e6f}) {
    std::uniform_real_distribution<float> coordinate(-scale, scale);
    for (int k = 0; k < 200; ++k) {
      Case c;
      for (Point* p : {&c.p0, &c.p1, &c.p2, &c.p3}) *p = {coordinate(rng), coordinate(rng)};
      cases.push_back(c);
    }
  }
  double bounds = 0, pieces = 0;
  for (const auto& c : cases) {
    Path path{{Verb::Move, Verb::Cubic}, {c.p0, c.p1, c.p2, c.p3}};
    const Path::SegmentBound bound = path.segment_bound();
    const double flat = cairo_pieces(c.p0, c.p1, c.p2, c.p3);
    EXPECT_GE(bound.curve_pieces, flat)
        << c.p0.x << " " << c.p0.y << " " << c.p1.x << " " << c.p1.y << " " << c.p2.x << " "
        << c.p2.y << " " << c.p3.x << " " << c.p3.y;
    EXPECT_EQ(bound.subpaths, 1);
    EXPECT_EQ(bound.segments, bound.curve_pieces + 1);  // and the closing segment
    bounds += bound.curve_pieces;
    pieces += flat;
  }
  // Not so loose that the room asked for is many times what cairo takes.
  EXPECT_LE(bounds, 8 * pieces);
}

TEST(Path, SegmentBoundCountsLinesClosesAndSubpaths) {
  Path p{{Verb::Move, Verb::Line, Verb::Line, Verb::Close, Verb::Move, Verb::Line},
         {{0, 0}, {1, 0}, {1, 1}, {5, 5}, {6, 6}}};
  const Path::SegmentBound bound = p.segment_bound();
  EXPECT_EQ(bound.segments, 2 + 1 + 1 + 2);  // lines, the close, a closing segment per subpath
  EXPECT_EQ(bound.curve_pieces, 0);
  EXPECT_EQ(bound.subpaths, 2);
}

TEST(ClipForFill, KeepsTheBoxAndItsWinding) {
  // A square far larger than the box, wound twice: every point of the box keeps winding 2.
  Path p;
  for (int k = 0; k < 2; ++k) {
    p.verbs.insert(p.verbs.end(), {Verb::Move, Verb::Line, Verb::Line, Verb::Line, Verb::Close});
    p.points.insert(p.points.end(), {{-1e9f, -1e9f}, {1e9f, -1e9f}, {1e9f, 1e9f}, {-1e9f, 1e9f}});
  }
  Path cut = clip_for_fill(p, 0, 0, 10, 10);
  EXPECT_EQ(cut.verbs.size(), 2u * 5u);
  EXPECT_LE(cut.extent(), 10.0f);
}

TEST(ClipForStroke, CurvesShareTheRenderFlatteningBudget) {
  // Ten curves, each spanning the box, under budgets of several sizes: flattening adds no more
  // points than the budget allows, plus chord ends once it is spent (one per curve and per
  // halving still open, at most the depth limit of them), and every curve still ends where it
  // should.
  Path p;
  p.verbs.push_back(Verb::Move);
  p.points.push_back({-1e7f, 0});
  for (int k = 0; k < 10; ++k) {
    p.verbs.push_back(Verb::Cubic);
    const float sign = k % 2 == 0 ? 1.0f : -1.0f;
    p.points.insert(p.points.end(), {{-5e6f, sign * 1e7f}, {5e6f, -sign * 1e7f}, {1e7f, 0}});
  }
  struct Case {
    size_t budget;
    size_t most_used;
  } cases[] = {{0, 10}, {100, 100 + 10 * 17}, {5000, 5000 + 10 * 17}};
  for (const auto& c : cases) {
    FlattenBudget budget{c.budget, 0};
    const auto pieces =
        clip_for_stroke(p, -1e7f, -1e7f, 1e7f, 1e7f, Transform::identity(), &budget);
    EXPECT_EQ(budget.remaining, 0u) << c.budget;
    EXPECT_LE(budget.used, c.most_used) << c.budget;
    ASSERT_FALSE(pieces.empty()) << c.budget;
    EXPECT_EQ(pieces.back().path.points.back(), (Point{1e7f, 0})) << c.budget;
  }
  // Without a budget only the per-path cap applies.
  FlattenBudget ample;
  clip_for_stroke(p, -1e7f, -1e7f, 1e7f, 1e7f, Transform::identity(), &ample);
  EXPECT_GT(ample.used, 5170u);
  EXPECT_EQ(ample.remaining, tavlo::limits::kMaxRenderFlattenPoints - ample.used);
}

TEST(ClipForStroke, AClosedPathCutByTheBoxKeepsItsClosingEdge) {
  // A triangle whose middle vertex lies far outside the box: its first edge leaves the box, its
  // second comes back, and the closing edge from (9, 9) back to (1, 1) lies wholly inside.
  Path p;
  p.verbs = {Verb::Move, Verb::Line, Verb::Line, Verb::Close};
  p.points = {{1, 1}, {1e9f, 5}, {9, 9}};
  const auto pieces = clip_for_stroke(p, 0, 0, 10, 10, Transform{});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].path.points.front().x, 1);
  EXPECT_EQ(pieces[0].path.points.back().x, 10);
  const auto& back = pieces[1].path.points;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].x, 10);
  EXPECT_EQ(back[1].x, 9);
  EXPECT_EQ(back[1].y, 9);
  EXPECT_EQ(back[2].x, 1);
  EXPECT_EQ(back[2].y, 1);
}

}  // namespace
