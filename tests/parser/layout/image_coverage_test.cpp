/*
 * Checks the geometry that turns painted images into a share of a page. An image is the unit
 * square sent through a matrix and cut by a clip; the resulting rectangles are measured as a
 * union, so overlap is not counted twice, and that area is then set against a crop box. Short
 * lists of rectangles are expected to give exact areas, while the lists of 257 and 300 are
 * expected to follow a 400 by 400 grid of sample points. A slow cell-by-cell reference repeats
 * that grid and must agree with the real function to the last bit.
 */
#include "tavlo/parser/layout/image_coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using tavlo::parser::clip::Bounds;
using tavlo::parser::clip::Matrix;
using tavlo::parser::layout::image_coverage;
using tavlo::parser::layout::image_rectangle;
using tavlo::parser::layout::ImageCoverage;
using tavlo::parser::layout::union_area;

// US Letter in points: 8.5 by 11 inches at 72 points to the inch.
constexpr Bounds kCoverageLetter{0, 0, 612, 792};

TEST(UnionArea, ExactSweep) {
  struct Case {
    const char* name;
    std::vector<Bounds> rects;
    float area;
  };
  // In the overlap case two squares of area 100 share a 5 by 5 corner, so the union is 100 + 100 -
  // 25 = 175. The touching case sums 100 + 100 + 200, so edges that meet must neither leave a gap
  // nor count twice.
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {{10, 10, 20, 30}}, 200},
      {"overlap counts once", {{0, 0, 10, 10}, {5, 5, 15, 15}}, 175},
      {"disjoint", {{0, 0, 10, 10}, {20, 0, 30, 10}}, 200},
      {"nested", {{0, 0, 100, 100}, {10, 10, 20, 20}}, 10000},
      {"touching", {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 10, 20, 20}}, 400},
      {"same rectangle twice", {{0, 0, 10, 10}, {0, 0, 10, 10}}, 100},
      {"gap between stacked", {{0, 0, 10, 10}, {0, 20, 10, 30}}, 200},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(union_area(c.rects), c.area) << c.name;
}

TEST(UnionArea, SampledAboveTheExactLimit) {
  // 20 x 15 tiles of a letter page: 300 rectangles, the whole page covered.
  std::vector<Bounds> tiles;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 15; ++j) {
      // Both edges of a tile come from the same expression in i or j, so the right edge of one
      // tile equals the left edge of the next and no sample point can fall into a crack between
      // them.
      const float x = 612.0f * i / 20, y = 792.0f * j / 15;
      tiles.push_back({x, y, 612.0f * (i + 1) / 20, 792.0f * (j + 1) / 15});
    }
  }
  EXPECT_NEAR(union_area(tiles) / (612.0f * 792.0f), 1.0f, 1e-4);

  // Far apart: the sampling grid spans the bounding box, the empty middle is not counted.
  std::vector<Bounds> corners(300, Bounds{0, 0, 10, 10});
  corners.back() = Bounds{990, 990, 1000, 1000};
  // The grid spans 1000 by 1000, so a cell is 2.5 wide and each 10 by 10 square holds 4 x 4
  // centres: 2 x 16 x 6.25 = 200. The 299 copies at the origin add nothing beyond the first.
  EXPECT_NEAR(union_area(corners), 200.0f, 20.0f);
}

// The sampling as written: each cell's centre tested against every rectangle.
float reference_sampled_area(const std::vector<Bounds>& rects) {
  // The box starts from the first rectangle, so the list must not be empty.
  float bx0 = rects[0].x0, by0 = rects[0].y0, bx1 = rects[0].x1, by1 = rects[0].y1;
  for (const Bounds& r : rects) {
    bx0 = std::min(bx0, r.x0);
    by0 = std::min(by0, r.y0);
    bx1 = std::max(bx1, r.x1);
    by1 = std::max(by1, r.y1);
  }
  const float w = (bx1 - bx0) / 400.0f, h = (by1 - by0) / 400.0f;
  size_t covered = 0;
  std::vector<Bounds> row;
  for (int j = 0; j < 400; ++j) {
    const float y = by0 + (static_cast<float>(j) + 0.5f) * h;
    row.clear();
    for (const Bounds& r : rects) {
      // The sample's y is fixed for a whole row, so rectangles that miss it can be dropped before
      // the 400 x positions are tried. The lower edge is inside and the upper one outside, which
      // gives a point on a shared edge to one rectangle.
      if (r.y0 <= y && y < r.y1) row.push_back(r);
    }
    for (int i = 0; i < 400; ++i) {
      const float x = bx0 + (static_cast<float>(i) + 0.5f) * w;
      for (const Bounds& r : row) {
        if (r.x0 <= x && x < r.x1) {
          ++covered;
          // One hit is enough; going on would count the cell again for each overlapping rectangle.
          break;
        }
      }
    }
  }
  // The order of these products matters, because the result is compared for exact equality and
  // float rounding depends on it.
  return static_cast<float>(covered) * w * h;
}

TEST(UnionArea, SampledMatchesTheCellByCellDefinition) {
  uint32_t seed = 12345;
  const auto next = [&seed](float range) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the fixed seed gives the same
    // rectangles on each run. The top 24 bits fit a float exactly and yield a fraction from 0 up
    // to, but not including, 1.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * range;
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<Bounds> rects;
    for (int k = 0; k < 300; ++k) {
      const float x = next(600), y = next(780);
      // The added 0.1 keeps width and height above zero even when the draw is 0.
      rects.push_back({x, y, x + next(40) + 0.1f, y + next(30) + 0.1f});
    }
    EXPECT_EQ(union_area(rects), reference_sampled_area(rects)) << round;
  }
}

TEST(UnionArea, SampledEdgesFollowTheSamplePoints) {
  // 257 copies of one rectangle: the grid spans exactly it, so every cell is covered.
  const std::vector<Bounds> same(257, Bounds{3, 4, 7, 12});
  // The rectangle is 4 wide and 8 high, hence 32.
  EXPECT_FLOAT_EQ(union_area(same), 32.0f);
  // A degenerate bounding box has no cells.
  const std::vector<Bounds> flat(300, Bounds{0, 5, 10, 5});
  EXPECT_EQ(union_area(flat), 0.0f);
}

TEST(ImageRectangle, UnitSquareThroughTheCtmCutByTheClip) {
  struct Case {
    const char* name;
    Matrix ctm;
    Bounds clip;
    std::optional<Bounds> rect;
  };
  // The result is the upright box around the mapped corners. For the 45 degree case these are
  // (300, 300), (370.7, 370.7), (229.3, 370.7) and (300, 441.4). Mirroring swaps low and high
  // edges, so they have to be put in order again.
  const Case cases[] = {
      {"full page", {612, 0, 0, 792, 0, 0}, kCoverageLetter, Bounds{0, 0, 612, 792}},
      {"partly outside", {400, 0, 0, 400, 400, 600}, kCoverageLetter, Bounds{400, 600, 612, 792}},
      {"wholly outside", {100, 0, 0, 100, 700, 0}, kCoverageLetter, std::nullopt},
      {"clipped", {200, 0, 0, 200, 0, 0}, Bounds{50, 50, 100, 300}, Bounds{50, 50, 100, 200}},
      {"rotated 90", {0, 100, -100, 0, 300, 300}, kCoverageLetter, Bounds{200, 300, 300, 400}},
      {"rotated 45",
       {70.71068f, 70.71068f, -70.71068f, 70.71068f, 300, 300},
       kCoverageLetter,
       Bounds{300 - 70.71068f, 300, 300 + 70.71068f, 300 + 141.42136f}},
      {"zero height", {100, 0, 0, 0, 10, 10}, kCoverageLetter, std::nullopt},
      {"empty clip", {100, 0, 0, 100, 0, 0}, Bounds{0, 0, -1, -1}, std::nullopt},
      {"mirrored", {-100, 0, 0, -100, 200, 200}, kCoverageLetter, Bounds{100, 100, 200, 200}},
  };
  for (const Case& c : cases) {
    const auto rect = image_rectangle(c.ctm, c.clip);
    // ASSERT leaves the test on a mismatch, so past the next line both optionals hold a value and
    // can be dereferenced.
    ASSERT_EQ(rect.has_value(), c.rect.has_value()) << c.name;
    if (!rect) continue;
    EXPECT_NEAR(rect->x0, c.rect->x0, 1e-3) << c.name;
    EXPECT_NEAR(rect->y0, c.rect->y0, 1e-3) << c.name;
    EXPECT_NEAR(rect->x1, c.rect->x1, 1e-3) << c.name;
    EXPECT_NEAR(rect->y1, c.rect->y1, 1e-3) << c.name;
  }
}

TEST(ImageCoverage, ShareOfTheCropBox) {
  struct Case {
    const char* name;
    std::vector<Bounds> rects;
    Bounds crop;
    ImageCoverage expected;
  };
  // The flag depends on a single rectangle, not on the union: two halves reach a coverage of 1.0
  // and still leave it false. The 0.9 limit is inclusive, and a crop box without positive width
  // and height gives 0 instead of a division by zero.
  const Case cases[] = {
      {"full page", {kCoverageLetter}, kCoverageLetter, {1.0f, true}},
      {"two halves", {{0, 0, 306, 792}, {306, 0, 612, 792}}, kCoverageLetter, {1.0f, false}},
      {"89 percent", {{0, 0, 89, 100}}, {0, 0, 100, 100}, {0.89f, false}},
      {"90 percent", {{0, 0, 90, 100}}, {0, 0, 100, 100}, {0.9f, true}},
      {"nothing painted", {}, kCoverageLetter, {0.0f, false}},
      {"zero-height crop box", {{0, 0, 100, 100}}, {0, 0, 100, 0}, {0.0f, false}},
      {"inverted crop box", {{0, 0, 100, 100}}, {100, 0, 0, 100}, {0.0f, false}},
      {"overlap counted once",
       {{0, 0, 50, 100}, {25, 0, 75, 100}},
       {0, 0, 100, 100},
       {0.75f, false}},
  };
  for (const Case& c : cases) {
    const ImageCoverage got = image_coverage(c.rects, c.crop);
    EXPECT_FLOAT_EQ(got.coverage, c.expected.coverage) << c.name;
    EXPECT_EQ(got.has_full_page_image, c.expected.has_full_page_image) << c.name;
  }
}

}  // namespace
