#include "morvel_shared/grid.h"

#include <gtest/gtest.h>

namespace morvel_shared::grid {
namespace {

TEST(GridPlace, Cases) {
  struct Case {
    const char* name;
    std::vector<std::vector<Span>> rows;
    Placement expected;
  };
  const Case cases[] = {
      {"no rows", {}, {{}, 0}},
      {"rows without cells", {{}, {}}, {{{}, {}}, 0}},
      {"plain 2x2", {{{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}}, {{{0, 1}, {0, 1}}, 2}},
      {"colspan then cell", {{{1, 2}, {1, 1}}, {{1, 1}, {1, 1}, {1, 1}}}, {{{0, 2}, {0, 1, 2}}, 3}},
      {"rowspan pushes the next row right", {{{2, 1}, {1, 1}}, {{1, 1}}}, {{{0, 1}, {1}}, 2}},
      {"zero spans act as one", {{{0, 0}, {0, 0}}, {{0, 0}}}, {{{0, 1}, {0}}, 2}},
      {"2x2 block covers two rows and two columns",
       {{{2, 2}, {1, 1}}, {{1, 1}}, {{1, 1}, {1, 1}}},
       {{{0, 2}, {2}, {0, 1}}, 3}},
      // The rowspan-3 cell covers column 0 in the two rows below, an empty row among them.
      {"rowspan counts down in an empty row",
       {{{3, 1}, {1, 1}}, {}, {{1, 1}}, {{1, 1}}},
       {{{0, 1}, {}, {1}, {0}}, 2}},
      // A covered column past the row's last cell still counts down in that row.
      {"cover right of the last cell",
       {{{1, 1}, {2, 1}}, {{1, 1}}, {{1, 1}, {1, 1}}},
       {{{0, 1}, {0}, {0, 1}}, 2}},
      {"covered columns in the middle",
       {{{1, 1}, {2, 1}, {1, 1}}, {{1, 1}, {1, 1}}},
       {{{0, 1, 2}, {0, 2}}, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place(c.rows), c.expected) << c.name;
  }
}

TEST(GridPlacer, OverlappingSpansAreNotDetected) {
  // Row 0 puts a rowspan-3 cell in column 1; row 1 starts a colspan-2 cell in column 0 that
  // overlaps it and overwrites its counter, so column 1 is free again in row 2.
  Placer p;
  p.begin_row();
  EXPECT_EQ(p.place(1, 1), 0u);
  EXPECT_EQ(p.place(3, 1), 1u);
  p.end_row();
  p.begin_row();
  EXPECT_EQ(p.place(1, 2), 0u);
  p.end_row();
  p.begin_row();
  EXPECT_EQ(p.place(1, 1), 0u);
  EXPECT_EQ(p.place(1, 1), 1u);
  p.end_row();
  EXPECT_EQ(p.column_count(), 2u);
}

}  // namespace
}  // namespace morvel_shared::grid
