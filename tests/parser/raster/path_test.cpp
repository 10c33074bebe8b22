#include "tavlo/parser/raster/path.h"

#include <gtest/gtest.h>

#include <limits>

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
