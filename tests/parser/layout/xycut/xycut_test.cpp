#include "tavlo/parser/layout/xycut/xycut.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "morvel_shared/floats.h"
#include "support/log_capture.h"
#include "support/span_builder.h"
#include "support/xycut_definitions.h"
#include "support/xycut_fuzz_input.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/layout/xycut_boxes.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::xycut::Block;
using tavlo::parser::xycut::find_best_vertical_gap;
using tavlo::parser::xycut::Line;
using tavlo::parser::xycut::line_widths;
using tavlo::parser::xycut::lines_of;
using tavlo::parser::xycut::margin_strip;
using tavlo::parser::xycut::narrow_blocks;
using tavlo::parser::xycut::reads_as_text_column;
using tavlo::parser::xycut::Segmentation;
using tavlo::parser::xycut::Side;
using tavlo::parser::xycut::text_column_gutter;
using tavlo::parser::xycut::vertical_channels;
using tavlo::parser::xycut::VerticalCut;
using tavlo::parser::xycut::xycut_partition;
using tavlo::parser::xycut::XyCutConfig;
using tavlo_test::Span;

using Groups = std::vector<std::vector<size_t>>;
constexpr XyCutConfig kConfig{60, 36, 6};

Block box(float x, float y, float width, float size = 10) { return {x, y, width, size}; }

// A page built span by span; segmenting it derives boxes and thresholds as the layout does.
struct Page {
  std::vector<TextSpan> spans;

  // Returns the span's position.
  size_t add(std::string text, float x, float y, float width, float size = 10) {
    spans.push_back(Span(std::move(text)).at(x, y).size(size).width(width));
    return spans.size() - 1;
  }
  std::vector<Block> boxes() const { return tavlo::parser::layout::xycut_blocks(spans); }
  Segmentation segment() const {
    return xycut_partition(boxes(), tavlo::parser::layout::xycut_config(spans));
  }
  // The groups as texts, for readable expectations.
  std::vector<std::vector<std::string>> texts(const Segmentation& s) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : s.groups) {
      out.emplace_back();
      for (const size_t i : group) out.back().push_back(spans[i].text);
    }
    return out;
  }
};

void expect_sound(const Segmentation& s, const std::vector<Block>& boxes) {
  EXPECT_EQ(tavlo_test::xycut_invariant_fault(s, boxes), "");
}

// --- Lines, channels and widths ---

TEST(XyCutLines, JoinWhileTheGapIsBelowTheJoiningGap) {
  // Gaps of 5 and then 6 on one baseline, joining gap 6: the second gap starts a new line.
  const std::vector<Block> boxes = {box(0, 100, 10), box(15, 100, 10), box(31, 100, 10)};
  const std::vector<Line> lines = lines_of(boxes, 6);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Line{{0, 1}, 0, 100, 25, 10}));
  EXPECT_EQ(lines[1], (Line{{2}, 31, 100, 10, 10}));
  EXPECT_TRUE(lines_of({}, 6).empty());
}

TEST(XyCutLines, RowsCompareWithTheirFirstBox) {
  // Mids 95, 90 and 89.9: the second is exactly half a font size from the first and stays in
  // its row; the third is 0.1 from the second but 5.1 from the first, so it starts a new row
  // (otherwise it would sort between the two by x).
  const std::vector<Block> boxes = {box(0, 100, 10), box(100, 95, 10), box(50, 94.9f, 10)};
  const std::vector<Line> lines = lines_of(boxes, 6);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].indices, std::vector<size_t>{0});
  EXPECT_EQ(lines[1].indices, std::vector<size_t>{1});
  EXPECT_EQ(lines[2].indices, std::vector<size_t>{2});
}

TEST(XyCutLines, RowToleranceIsHalfTheLargerSize) {
  // Mids 95 (size 10) and 87 (size 20): 8 apart, within half the larger size, so one row, read
  // left to right.
  const std::vector<Block> boxes = {box(0, 100, 10, 10), box(-50, 97, 10, 20)};
  const std::vector<Line> lines = lines_of(boxes, 6);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].indices, std::vector<size_t>{1});
  EXPECT_EQ(lines[1].indices, std::vector<size_t>{0});
}

TEST(XyCutLines, JoinedLineGrowsToCoverItsBoxes) {
  const std::vector<Block> boxes = {box(12, 102, 10, 14), box(0, 100, 10, 10)};
  const std::vector<Line> lines = lines_of(boxes, 6);
  ASSERT_EQ(lines.size(), 1u);
  // Left to right; top 102, right edge 22, bottom min(90, 88).
  EXPECT_EQ(lines[0], (Line{{1, 0}, 0, 102, 22, 14}));
}

TEST(XyCutLines, NarrowBlocksKeepLinesOfHalfTheWidth) {
  const std::vector<Block> boxes = {box(0, 100, 40), box(60, 100, 40), box(0, 80, 100),
                                    box(0, 60, 50)};
  // Reference width 100: lines of at most 50.
  EXPECT_EQ(narrow_blocks(boxes, 100, 6),
            (std::vector<Block>{box(0, 100, 40), box(60, 100, 40), box(0, 60, 50)}));
}

TEST(XyCutChannels, Cases) {
  struct Case {
    const char* name;
    std::vector<Block> boxes;
    float min_width;
    std::vector<float> centres;
  };
  const std::vector<Case> cases = {
      {"no boxes", {}, 20, {}},
      {"gap of 20", {box(0, 0, 100), box(120, 0, 80)}, 20, {110}},
      {"gap narrower than the minimum", {box(0, 0, 100), box(120, 0, 80)}, 21, {}},
      {"widest first", {box(0, 0, 10), box(40, 0, 10), box(90, 0, 10)}, 20, {70, 25}},
      {"equal widths left to right", {box(80, 0, 10), box(40, 0, 10), box(0, 0, 10)}, 20, {25, 65}},
      {"reach is the furthest right edge so far",
       {box(0, 0, 100), box(20, 0, 10), box(130, 0, 10)},
       20,
       {115}},
      {"a single box opens none", {box(0, 0, 10)}, 0.5f, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vertical_channels(c.boxes, c.min_width), c.centres) << c.name;
}

TEST(XyCutColumns, ReadsAsTextColumn) {
  struct Case {
    std::vector<float> widths;
    bool text;
  };
  const Case cases[] = {
      {{10, 10, 10, 100, 100, 100}, true},
      {{10, 10, 10, 10, 100, 100}, false},    // two long lines
      {{40, 40, 40, 50, 50, 50}, true},       // 300 >= 270
      {{40, 40, 40, 40, 50, 50, 50}, false},  // 300 < 310
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(reads_as_text_column(c.widths, 200), c.text);
}

TEST(XyCutColumns, LineWidthsBySide) {
  const std::vector<Block> boxes = {box(0, 100, 30), box(0, 80, 20), box(100, 100, 50),
                                    box(156, 100, 10)};
  EXPECT_EQ(line_widths(boxes, Side::Left, 50, 12), (std::vector<float>{20, 30}));
  // Joining gap 12: the gap of 6 joins the right boxes into one line 66 wide.
  EXPECT_EQ(line_widths(boxes, Side::Right, 50, 12), (std::vector<float>{66}));
  // A centre equal to the position is on the right.
  EXPECT_EQ(line_widths(boxes, Side::Right, 15, 12), (std::vector<float>{30, 66}));
}

// Lines as their definition reads, for checking the grouping against: boxes sorted top to
// bottom by mid (stable), cut into rows against each row's first box, each row sorted left to
// right (stable) and joined across gaps below `gap`.
std::vector<Line> reference_lines(const std::vector<Block>& boxes, float gap) {
  namespace floats = morvel_shared::floats;
  const auto mid = [](const Block& b) { return b.y - 0.5f * b.font_size; };
  std::vector<size_t> order(boxes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return floats::total_less(mid(boxes[b]), mid(boxes[a]));
  });
  std::vector<Line> lines;
  for (size_t first = 0; first < order.size();) {
    const Block& head = boxes[order[first]];
    size_t end = first + 1;
    while (end < order.size() &&
           std::fabs(mid(head) - mid(boxes[order[end]])) <=
               0.5f * floats::max_skip_nan(head.font_size, boxes[order[end]].font_size)) {
      ++end;
    }
    std::vector<size_t> row(order.begin() + static_cast<std::ptrdiff_t>(first),
                            order.begin() + static_cast<std::ptrdiff_t>(end));
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) {
      return floats::total_less(boxes[a].x, boxes[b].x);
    });
    for (size_t k = 0; k < row.size(); ++k) {
      const Block& b = boxes[row[k]];
      if (k > 0 && gap > b.x - (lines.back().x + lines.back().width)) {
        Line& line = lines.back();
        const float bottom = floats::min_skip_nan(line.y - line.height, b.y - b.font_size);
        line.y = floats::max_skip_nan(line.y, b.y);
        line.width = floats::max_skip_nan(line.x + line.width, b.x + b.width) - line.x;
        line.height = line.y - bottom;
        line.indices.push_back(row[k]);
        continue;
      }
      lines.push_back(Line{{row[k]}, b.x, b.y, b.width, b.font_size});
    }
    first = end;
  }
  return lines;
}

// Equal bit for bit, so that NaN widths compare too.
bool same_lines(const std::vector<Line>& a, const std::vector<Line>& b) {
  using morvel_shared::floats::total_order_key;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].indices != b[i].indices || total_order_key(a[i].x) != total_order_key(b[i].x) ||
        total_order_key(a[i].y) != total_order_key(b[i].y) ||
        total_order_key(a[i].width) != total_order_key(b[i].width) ||
        total_order_key(a[i].height) != total_order_key(b[i].height)) {
      return false;
    }
  }
  return true;
}

bool same_blocks(const std::vector<Block>& a, const std::vector<Block>& b) {
  using morvel_shared::floats::total_order_key;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (total_order_key(a[i].x) != total_order_key(b[i].x) ||
        total_order_key(a[i].y) != total_order_key(b[i].y) ||
        total_order_key(a[i].width) != total_order_key(b[i].width) ||
        total_order_key(a[i].font_size) != total_order_key(b[i].font_size)) {
      return false;
    }
  }
  return true;
}

TEST(XyCutLines, GroupingsAgreeWithTheLineDefinition) {
  // Coarse coordinates, so that mids, edges and rows tie often; some values not finite, and
  // both zeros, which the total order tells apart. Rows of up to 40 boxes.
  std::mt19937 rng(7);
  const float odd[] = {std::nanf(""), -std::nanf(""), std::numeric_limits<float>::infinity(), -0.0f,
                       0.0f};
  const auto coordinate = [&](int range) {
    if (rng() % 40 == 0) return odd[rng() % 5];
    return static_cast<float>(static_cast<int>(rng() % static_cast<unsigned>(range)) * 4);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Block> boxes(rng() % 90);
    for (Block& b : boxes) {
      b = Block{coordinate(60), coordinate(12), coordinate(10),
                8.0f + static_cast<float>(rng() % 3)};
    }
    const float gap = 4.0f + static_cast<float>(rng() % 3) * 4.0f;
    const std::vector<Line> expected = reference_lines(boxes, gap);
    ASSERT_TRUE(same_lines(lines_of(boxes, gap), expected)) << "round " << round;

    std::vector<Block> narrow;
    for (const Line& line : expected) {
      if (!(line.width <= 0.5f * 100.0f)) continue;
      for (const size_t p : line.indices) narrow.push_back(boxes[p]);
    }
    ASSERT_TRUE(same_blocks(narrow_blocks(boxes, 100.0f, gap), narrow)) << "round " << round;

    const float position = coordinate(60);
    for (const Side side : {Side::Left, Side::Right}) {
      std::vector<Block> chosen;
      for (const Block& b : boxes) {
        if ((b.x + 0.5f * b.width < position) == (side == Side::Left)) chosen.push_back(b);
      }
      std::vector<float> widths;
      for (const Line& line : reference_lines(chosen, gap)) widths.push_back(line.width);
      std::stable_sort(widths.begin(), widths.end(), morvel_shared::floats::total_less<float>);
      const std::vector<float> got = line_widths(boxes, side, position, gap);
      ASSERT_EQ(got.size(), widths.size()) << "round " << round;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(morvel_shared::floats::total_order_key(got[i]),
                  morvel_shared::floats::total_order_key(widths[i]))
            << "round " << round;
      }
    }
  }
}

// --- Vertical cut ---

// Three or more full lines in a column at x with the width w.
std::vector<Block> column(float x, float w, int lines, float top = 700) {
  std::vector<Block> out;
  for (int i = 0; i < lines; ++i) out.push_back(box(x, top - 12.0f * static_cast<float>(i), w));
  return out;
}

std::vector<Block> join(std::vector<Block> a, const std::vector<Block>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::optional<VerticalCut> best_gap(const std::vector<Block>& boxes,
                                    const XyCutConfig& config = kConfig) {
  float min_x = std::numeric_limits<float>::max(), max_right = -min_x;
  for (const Block& b : boxes) {
    min_x = std::min(min_x, b.x);
    max_right = std::max(max_right, b.x + b.width);
  }
  return find_best_vertical_gap(boxes, config, min_x, max_right);
}

TEST(XyCutVerticalGap, WideGapsNeedNoText) {
  // The first box's right edge is pulled in by 1.2 to 40: bins 0..19 marked, then 30 free bins
  // (60 points, min_x_gap) before the box at 100.
  EXPECT_EQ(best_gap({box(0, 700, 41.2f), box(100, 690, 10)}), (VerticalCut{70, 60}));
  // One bin less is a narrow gap, and two lone boxes are no text columns.
  EXPECT_EQ(best_gap({box(0, 700, 41.2f), box(98, 690, 10)}), std::nullopt);
  // Two equally long gaps: the left one.
  EXPECT_EQ(best_gap({box(0, 700, 41.2f), box(100, 700, 41.2f), box(200, 700, 10)}),
            (VerticalCut{70, 60}));
  // The region is too narrow for any cut.
  EXPECT_EQ(best_gap({box(0, 700, 5), box(6, 700, 5)}), std::nullopt);
}

TEST(XyCutVerticalGap, NarrowGutterBetweenTwoTextColumns) {
  // Columns 72..292 and 320..540: a gutter of 15 bins (30 points) centred at 305.
  EXPECT_EQ(best_gap(join(column(72, 220, 3), column(320, 220, 3))), (VerticalCut{305, 30}));
  // Each side must form three lines.
  EXPECT_EQ(best_gap(join(column(72, 220, 2), column(320, 220, 3))), std::nullopt);
}

TEST(XyCutVerticalGap, NarrowGutterBesideASideColumn) {
  // A column of 100 beside a wide side of 344 (the region is 468 wide, so 100 is under 30 %):
  // the cut needs a channel inside the wide side and text on the narrow side.
  const std::vector<Block> narrow = column(72, 100, 3);
  EXPECT_EQ(best_gap(join(narrow, column(196, 344, 3))), std::nullopt);
  const std::vector<Block> split_wide = join(column(196, 164, 3), column(380, 160, 3));
  EXPECT_EQ(best_gap(join(narrow, split_wide)), (VerticalCut{183, 26}));
  // A narrow side of one full line and short labels is no text: that gutter fails, and the
  // next one, between the wide side's own columns (each now at least 30 % away from the
  // region's edges), is cut instead.
  const std::vector<Block> labels = {box(72, 700, 100), box(72, 688, 30), box(72, 676, 30),
                                     box(72, 664, 30)};
  EXPECT_EQ(best_gap(join(labels, split_wide)), (VerticalCut{369, 22}));
}

TEST(XyCutVerticalGap, ASideColumnIsAtLeastSixGuttersWide) {
  // A side column of 38 (its profile ends 36 in, six times the 6-point gutter) beside a wide
  // side split into two columns of its own; one of 37 (34 in) is too narrow, and the cut falls
  // between the wide side's columns instead.
  const std::vector<Block> wide = join(column(136, 164, 3), column(320, 160, 3));
  EXPECT_EQ(best_gap(join(column(72, 38, 3), wide)), (VerticalCut{122, 28}));
  EXPECT_EQ(best_gap(join(column(72, 37, 3), wide)), (VerticalCut{309, 22}));
}

TEST(XyCutVerticalGap, ProfileIsCappedInsteadOfSizedByCoordinates) {
  const float limit = 2.0f * static_cast<float>(tavlo::limits::kMaxXyCutProfileBins);
  // Just inside the cap the wide gap is found; beyond it the region reads as having no gap,
  // and a huge extent asks for no huge profile.
  const float inside = limit - 10;
  EXPECT_EQ(best_gap({box(0, 700, 5), box(inside, 700, 10)}).has_value(), true);
  EXPECT_EQ(best_gap({box(0, 700, 5), box(limit + 10, 700, 10)}), std::nullopt);
  EXPECT_EQ(best_gap({box(0, 700, 5), box(1e30f, 700, 10)}), std::nullopt);
  EXPECT_EQ(best_gap({box(-std::numeric_limits<float>::infinity(), 700, 5), box(0, 700, 10)}),
            std::nullopt);
}

// --- Side strips and gutters ---

std::optional<float> strip(const std::vector<Block>& boxes) {
  float min_x = std::numeric_limits<float>::max(), max_right = -min_x;
  for (const Block& b : boxes) {
    min_x = std::min(min_x, b.x);
    max_right = std::max(max_right, b.x + b.width);
  }
  return margin_strip(boxes, min_x, max_right, 6);
}

std::vector<Block> notes(float x, float w, std::vector<float> ys) {
  std::vector<Block> out;
  for (const float y : ys) out.push_back(box(x, y, w, 8));
  return out;
}

TEST(XyCutMarginStrip, Cases) {
  // Text lines at 700, 688, ..., 640; notes between the baselines (6 away, more than 0.2 of the
  // larger size).
  const std::vector<Block> text = column(0, 440, 6);
  const std::vector<float> between = {694, 670, 646};
  struct Case {
    const char* name;
    std::vector<Block> boxes;
    std::optional<float> result;
  };
  std::vector<Block> numbered = column(20, 480, 6);
  for (const Block& line : column(0, 10, 6)) numbered.push_back(line);
  const std::vector<Case> cases = {
      {"notes in a strip of 10 % at the right", join(text, notes(450, 50, between)), 445},
      {"notes in a strip of 13 %", join(column(0, 425, 6), notes(435, 65, between)), std::nullopt},
      {"notes on the text's baselines are line numbers",
       join(text, notes(450, 50, {700, 676, 652})), std::nullopt},
      {"line numbers at the left", numbered, std::nullopt},
      {"two notes are not a strip", join(text, notes(450, 50, {694, 670})), std::nullopt},
      {"half the notes on the text's baselines", join(text, notes(450, 50, {700, 694, 676, 670})),
       std::nullopt},
      {"a quarter of the notes on the text's baselines",
       join(text, notes(450, 50, {700, 694, 670, 646})), 445},
      {"strip at the left", join(notes(0, 50, between), column(60, 440, 6)), 55},
      {"no channel", column(0, 440, 6), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.boxes), c.result) << c.name;

  // Both sides hold a strip: the widest channel (15, at the left) is tried first and wins.
  const std::vector<Block> both =
      join(join(notes(0, 40, between), column(55, 400, 6)), notes(465, 35, {697, 673, 649}));
  EXPECT_EQ(strip(both), 47.5f);
  EXPECT_EQ(margin_strip(both, 10, 10, 6), std::nullopt);  // no width
}

TEST(XyCutGutter, TwoColumnsOfRunningText) {
  const std::vector<Block> two = join(column(0, 200, 3), column(230, 200, 3));
  EXPECT_EQ(text_column_gutter(two, 6), 215.0f);
  // A heading across both columns hides the channel among all boxes, not among narrow lines.
  EXPECT_EQ(text_column_gutter(join({box(0, 720, 430, 14)}, two), 6), 215.0f);
  // Fewer than six boxes never have a gutter.
  EXPECT_EQ(text_column_gutter(join(column(0, 200, 3), column(230, 200, 2)), 6), std::nullopt);
  // Short labels on one side are not running text.
  EXPECT_EQ(text_column_gutter(join(column(0, 200, 3), column(230, 40, 3)), 6), std::nullopt);
  // One column, however long.
  EXPECT_EQ(text_column_gutter(column(0, 200, 50), 6), std::nullopt);
  EXPECT_EQ(text_column_gutter({}, 6), std::nullopt);
}

TEST(XyCutGutter, ASliceAnswersAsTheSameBoxesSortedAlone) {
  // Pages with and without gutters, with ties in x and in mid (the orders must break them by
  // position inside the slice) and boxes whose width or position is not a number. Every slice of
  // each list must answer as text_column_gutter does on a copy of the slice.
  std::mt19937 random(5);
  const auto pick = [&](std::initializer_list<float> values) {
    return *(values.begin() + random() % values.size());
  };
  size_t gutters = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<Block> boxes;
    const size_t n = 6 + random() % 40;
    for (size_t i = 0; i < n; ++i) {
      const bool right = random() % 2 == 0;
      const float x = right ? pick({230, 230, 250, 300}) : pick({0, 0, 20, 60});
      const float y = 700.0f - 12.0f * static_cast<float>(random() % 12);
      float width = pick({200, 200, 150, 40, 430});
      if (round % 10 == 9 && i == 3) width = NAN;
      boxes.push_back(box(round % 15 == 14 && i == 2 ? NAN : x, y, width, pick({10, 10, 12})));
    }
    const auto orders = tavlo::parser::xycut::box_orders(boxes);
    tavlo::parser::xycut::BoxOrders scratch;
    for (size_t first = 0; first < n; ++first) {
      for (size_t last = first; last <= n; ++last) {
        const std::vector<Block> copy(boxes.begin() + static_cast<std::ptrdiff_t>(first),
                                      boxes.begin() + static_cast<std::ptrdiff_t>(last));
        const auto expected = text_column_gutter(copy, 6);
        if (expected) ++gutters;
        const auto actual =
            tavlo::parser::xycut::slice_text_column_gutter(boxes, orders, first, last, 6, scratch);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << round << " " << first << " " << last;
        if (expected) {
          EXPECT_EQ(std::bit_cast<uint32_t>(*actual), std::bit_cast<uint32_t>(*expected));
        }
      }
    }
  }
  EXPECT_GT(gutters, 0u);  // the cases reach the gutter tests, not only the early exits
}

using tavlo_test::gutter_by_definition;

TEST(XyCutGutter, AgreesWithItsDefinitionAtTheEdgesOfALongLine) {
  // A side's boxes that span less than a quarter of the set cannot hold a line of a column, and
  // the gutter test skips such sides unread. Pages whose left column ends within a few units in
  // the last place of that quarter, far from the origin and near it, with lines of many small
  // boxes whose joined widths round, and boxes that are not numbers or run leftwards: the answer
  // must be the one the definition gives, to the bit.
  std::mt19937 random(11);
  const auto uniform = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random);
  };
  size_t gutters = 0, none = 0;
  for (int round = 0; round < 3000; ++round) {
    const float origin = std::array<float, 5>{0, -300, 1e4f, 3e6f, 1e7f}[round % 5];
    const float total = std::array<float, 3>{400, 37.5f, 4000}[(round / 5) % 3];
    // The left column's right edge: at the quarter, or a few units in the last place off it.
    float edge = origin + 0.25f * total;
    for (int steps = static_cast<int>(random() % 9) - 4; steps != 0; steps += steps > 0 ? -1 : 1) {
      edge = std::nextafter(edge, steps > 0 ? INFINITY : -INFINITY);
    }
    std::vector<Block> boxes;
    const int rows = 3 + static_cast<int>(random() % 5);
    for (int row = 0; row < rows; ++row) {
      const float y = 700.0f - 12.0f * static_cast<float>(row);
      // The left line in `pieces` boxes that touch, ending at the edge.
      const int pieces = 1 + static_cast<int>(random() % 12);
      const float step = (edge - origin) / static_cast<float>(pieces);
      for (int k = 0; k < pieces; ++k) {
        const float x = origin + step * static_cast<float>(k);
        const float right = k + 1 == pieces ? edge : origin + step * static_cast<float>(k + 1);
        boxes.push_back(box(x, y, right - x));
      }
      // The right column, past a gutter.
      const float right_x = origin + uniform(0.3f, 0.5f) * total;
      boxes.push_back(box(right_x, y, origin + total - right_x));
    }
    if (round % 7 == 3) boxes[random() % boxes.size()].width = NAN;
    if (round % 11 == 5) boxes[random() % boxes.size()].width = -uniform(1, 50);
    if (round % 13 == 8) boxes[random() % boxes.size()].x = NAN;
    std::shuffle(boxes.begin(), boxes.end(), random);
    const float g = std::array<float, 3>{6, 0.5f, 30}[round % 3];
    const auto expected = gutter_by_definition(boxes, g);
    const auto actual = text_column_gutter(boxes, g);
    ASSERT_EQ(actual.has_value(), expected.has_value()) << round;
    if (expected) {
      ++gutters;
      EXPECT_EQ(std::bit_cast<uint32_t>(*actual), std::bit_cast<uint32_t>(*expected)) << round;
    } else {
      ++none;
    }
  }
  // Both answers are common, so the edge cases land on either side of the threshold.
  EXPECT_GT(gutters, 300u);
  EXPECT_GT(none, 300u);
}

TEST(XyCutGutter, ALineRoundedWiderThanItsBoxesStillCounts) {
  // Two touching boxes whose joined width rounds to 78.4380035 while their extent is
  // 78.4379997, on three rows, beside a column ending where the set is four times that line
  // wide: the left lines reach the quarter only through rounding, and still read as a column.
  std::vector<Block> boxes;
  for (int row = 0; row < 3; ++row) {
    const float y = 700.0f - 12.0f * static_cast<float>(row);
    boxes.push_back(box(-0x1.178p+7f, y, 0x1.a5p+5f));
    boxes.push_back(box(-0x1.5c8p+6f, y, 0x1.9d020cp+4f));
    boxes.push_back(box(0.0f, y, 0x1.5c0108p+7f));
  }
  const std::vector<float> left = line_widths(boxes, Side::Left, -30.0f, 12.0f);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0], 0x1.39c084p+6f);
  EXPECT_GT(static_cast<double>(left[0]),
            static_cast<double>(-0x1.5c8p+6f + 0x1.9d020cp+4f) - static_cast<double>(-0x1.178p+7f));
  EXPECT_EQ(0.25f * (0x1.5c0108p+7f - -0x1.178p+7f), left[0]);
  const auto expected = gutter_by_definition(boxes, 6);
  ASSERT_TRUE(expected);
  EXPECT_EQ(text_column_gutter(boxes, 6), expected);
}

// --- Segmentation ---

TEST(XyCutPartition, TrivialInputs) {
  EXPECT_EQ(xycut_partition({}, kConfig), Segmentation{});
  const std::vector<Block> one = {box(0, 0, 10)};
  EXPECT_EQ(xycut_partition(one, kConfig), (Segmentation{{{0}}, 0}));
}

TEST(XyCutPartition, TwoBlocksSideBySide) {
  // Content order interleaves the columns; reading order is left column first.
  const std::vector<Block> boxes = {box(300, 700, 100), box(72, 700, 100), box(300, 688, 100),
                                    box(72, 688, 100)};
  EXPECT_EQ(xycut_partition(boxes, kConfig).groups, (Groups{{1, 3}, {0, 2}}));
}

TEST(XyCutPartition, EqualGapsCutVerticallyAWiderBandHorizontally) {
  // Four boxes in two rows and two columns. The horizontal band is 45 bins (90 points); the
  // vertical gap is 45 bins with the right column at 188 and 44 bins with it at 186.
  const auto grid = [](float right_x) {
    return std::vector<Block>{box(0, 200, 100), box(right_x, 200, 100), box(0, 100, 100),
                              box(right_x, 100, 100)};
  };
  EXPECT_EQ(xycut_partition(grid(188), kConfig).groups, (Groups{{0}, {2}, {1}, {3}}));
  EXPECT_EQ(xycut_partition(grid(186), kConfig).groups, (Groups{{0}, {1}, {2}, {3}}));
}

TEST(XyCutPartition, TitleOverTwoColumns) {
  Page page;
  for (int i = 0; i < 8; ++i) {
    const float y = 700.0f - 12.0f * static_cast<float>(i);
    page.add("L" + std::to_string(i), 72, y, 220);
    page.add("R" + std::to_string(i), 320, y, 220);
  }
  page.add("Title", 150, 760, 300, 18);  // shown last, read first
  const Segmentation s = page.segment();
  EXPECT_EQ(page.texts(s), (std::vector<std::vector<std::string>>{
                               {"Title"},
                               {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"},
                               {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7"}}));
  EXPECT_EQ(s.ambiguous, 0u);
  EXPECT_EQ(s.column_count(page.boxes()), 2u);
}

TEST(XyCutPartition, FullWidthBandBetweenColumnSections) {
  // Two columns, one full-width line, two columns again, with no empty band anywhere: the band
  // search cuts above and below the wide line, then each section is cut into its columns.
  Page page;
  const auto section = [&](const std::string& name, float top) {
    for (int i = 0; i < 4; ++i) {
      const float y = top - 12.0f * static_cast<float>(i);
      page.add(name + "L" + std::to_string(i), 72, y, 220);
      page.add(name + "R" + std::to_string(i), 320, y, 220);
    }
  };
  section("a", 700);
  page.add("wide", 72, 652, 468);
  section("b", 640);
  const Segmentation s = page.segment();
  EXPECT_EQ(page.texts(s), (std::vector<std::vector<std::string>>{{"aL0", "aL1", "aL2", "aL3"},
                                                                  {"aR0", "aR1", "aR2", "aR3"},
                                                                  {"wide"},
                                                                  {"bL0", "bL1", "bL2", "bL3"},
                                                                  {"bR0", "bR1", "bR2", "bR3"}}));
  EXPECT_EQ(s.ambiguous, 0u);
  EXPECT_EQ(s.column_count(page.boxes()), 2u);
}

TEST(XyCutPartition, IntroductionLinesPeelOffOneByOne) {
  // Three full-width lines above two columns, no empty band between: the spanning-band search
  // peels off the top-most straddling line each time.
  Page page;
  for (int i = 0; i < 3; ++i) {
    page.add("intro" + std::to_string(i), 72, 760.0f - 12.0f * static_cast<float>(i), 468);
  }
  for (int i = 0; i < 8; ++i) {
    const float y = 724.0f - 12.0f * static_cast<float>(i);
    page.add("L" + std::to_string(i), 72, y, 220);
    page.add("R" + std::to_string(i), 320, y, 220);
  }
  const Segmentation s = page.segment();
  EXPECT_EQ(page.texts(s), (std::vector<std::vector<std::string>>{
                               {"intro0"},
                               {"intro1"},
                               {"intro2"},
                               {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"},
                               {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7"}}));
}

TEST(XyCutPartition, FullWidthLinesOverTwoColumnsAreCutOffAsABlock) {
  // Three full-width lines of two boxes each (their inner gaps staggered, so no channel) over
  // three rows of two columns, no empty band between: nine lines, and the two-column lines hold
  // exactly half the boxes, so no spanning band is looked for. The column-band search cuts
  // the full-width lines off in one piece.
  Page page;
  const float splits[] = {200, 300, 100};
  for (int i = 0; i < 3; ++i) {
    const float y = 736.0f - 12.0f * static_cast<float>(i);
    page.add("w" + std::to_string(i) + "a", 72, y, splits[i] - 72);
    page.add("w" + std::to_string(i) + "b", splits[i] + 4, y, 540 - splits[i] - 4);
  }
  for (int i = 0; i < 3; ++i) {
    const float y = 700.0f - 12.0f * static_cast<float>(i);
    page.add("L" + std::to_string(i), 72, y, 220);
    page.add("R" + std::to_string(i), 320, y, 220);
  }
  EXPECT_EQ(
      page.texts(page.segment()),
      (std::vector<std::vector<std::string>>{
          {"w0a", "w0b", "w1a", "w1b", "w2a", "w2b"}, {"L0", "L1", "L2"}, {"R0", "R1", "R2"}}));

  // Ten full-width lines over four rows of two columns: the columns stay apart. The lines
  // below the third already read as two columns (the full-width lines hide no channel among
  // the narrow ones), so the band falls there, and the rest are peeled off one by one.
  Page ten;
  for (int i = 0; i < 10; ++i) {
    ten.add("w" + std::to_string(i), 72, 820.0f - 12.0f * static_cast<float>(i), 468);
  }
  for (int i = 0; i < 4; ++i) {
    const float y = 700.0f - 12.0f * static_cast<float>(i);
    ten.add("L" + std::to_string(i), 72, y, 220);
    ten.add("R" + std::to_string(i), 320, y, 220);
  }
  EXPECT_EQ(ten.texts(ten.segment()),
            (std::vector<std::vector<std::string>>{{"w0", "w1", "w2"},
                                                   {"w3"},
                                                   {"w4"},
                                                   {"w5"},
                                                   {"w6"},
                                                   {"w7"},
                                                   {"w8"},
                                                   {"w9"},
                                                   {"L0", "L1", "L2", "L3"},
                                                   {"R0", "R1", "R2", "R3"}}));
}

TEST(XyCutPartition, SideNotesAreCutOffAndLineNumbersStay) {
  Page notes_page;
  for (int i = 0; i < 10; ++i) {
    notes_page.add("text" + std::to_string(i), 72, 700.0f - 12.0f * static_cast<float>(i), 378);
  }
  notes_page.add("note0", 480, 694, 50, 8);
  notes_page.add("note1", 480, 658, 50, 8);
  notes_page.add("note2", 480, 622, 50, 8);
  const Segmentation s = notes_page.segment();
  EXPECT_EQ(s.groups, (Groups{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12}}));
  EXPECT_EQ(s.ambiguous, 0u);

  // Numbers on the baselines of the text lines belong to them: one region.
  Page numbered;
  for (int i = 0; i < 10; ++i) {
    const float y = 700.0f - 12.0f * static_cast<float>(i);
    numbered.add(std::to_string(i + 1), 50, y, 5);
    numbered.add("text" + std::to_string(i), 72, y, 378);
  }
  const Segmentation n = numbered.segment();
  ASSERT_EQ(n.groups.size(), 1u);
  EXPECT_EQ(n.groups[0].size(), 20u);
  EXPECT_EQ(n.ambiguous, 0u);
}

TEST(XyCutPartition, TableLikeGridReadsColumnByColumn) {
  // Four columns of short cells 20 points apart, six rows, shown row by row.
  Page page;
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      page.add("r" + std::to_string(row) + "c" + std::to_string(col),
               72.0f + 70.0f * static_cast<float>(col), 700.0f - 14.0f * static_cast<float>(row),
               50);
    }
  }
  const Segmentation s = page.segment();
  EXPECT_EQ(s.groups, (Groups{{0, 4, 8, 12, 16, 20},
                              {1, 5, 9, 13, 17, 21},
                              {2, 6, 10, 14, 18, 22},
                              {3, 7, 11, 15, 19, 23}}));
  EXPECT_EQ(s.column_count(page.boxes()), 4u);
}

TEST(XyCutPartition, AmbiguousTwoColumnRegionStaysWhole) {
  // Columns of 28 % and 60 % of the region with a 24-point gutter (12 %), three lines each: the
  // wide side shows no channel of its own and six lines are too few for the column-band search,
  // so the region stays one group that still reads as two columns.
  Page page;
  for (int i = 0; i < 3; ++i) {
    const float y = 700.0f - 14.0f * static_cast<float>(i);
    page.add("left" + std::to_string(i), 100, y, 56, 12);
    page.add("right" + std::to_string(i), 180, y, 120, 12);
  }
  const Segmentation s = page.segment();
  EXPECT_EQ(s.groups, (Groups{{0, 1, 2, 3, 4, 5}}));
  EXPECT_EQ(s.ambiguous, 1u);
  EXPECT_EQ(s.column_count(page.boxes()), 1u);

  // A caller that only wants the groups gets the same ones, without the count.
  const Segmentation groups_only =
      xycut_partition(page.boxes(), tavlo::parser::layout::xycut_config(page.spans),
                      tavlo::parser::xycut::Ambiguity::Skip);
  EXPECT_EQ(groups_only.groups, s.groups);
  EXPECT_EQ(groups_only.work, s.work);
  EXPECT_EQ(groups_only.ambiguous, 0u);
}

TEST(XyCutPartition, ACutThatMakesNoProgressEndsTheRegion) {
  // The first box's width is not a number: it marks no bins, so the profile's free run starts
  // at its left edge and the cut falls at 100, yet its centre (NaN) is not left of the cut and
  // both boxes land on the right. Cutting again would never end.
  const std::vector<Block> boxes = {box(0, 100, NAN), box(200, 100, 10)};
  const Segmentation s = xycut_partition(boxes, kConfig);
  EXPECT_EQ(s.groups, (Groups{{0, 1}}));
}

TEST(XyCutPartition, NotFiniteCoordinatesKeepEveryIndex) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Block> boxes = {
      box(0, 100, NAN),      box(200, 100, 10),   box(NAN, NAN, NAN, NAN), box(-inf, 50, 10),
      box(0, inf, 10, -inf), box(5, 5, -10, -10), box(1e30f, 0, 10),       box(0, -1e30f, 10),
      box(72, 700, 220),     box(320, 700, 220),  box(72, 688, 220),       box(320, 688, 220),
      box(72, 676, 220, NAN)};
  const Segmentation s = xycut_partition(boxes, kConfig);
  expect_sound(s, boxes);
  EXPECT_EQ(xycut_partition(boxes, kConfig), s);
}

TEST(XyCutPartition, HugeCoordinatesFinishWithoutHugeProfiles) {
  // Columns a billion points apart and bands a billion points apart: no profile is sized by
  // them, and every box is still placed.
  std::vector<Block> boxes;
  for (int i = 0; i < 20; ++i) {
    boxes.push_back(box(1e9f * static_cast<float>(i % 4), 1e9f * static_cast<float>(i / 4), 10));
  }
  boxes.push_back(box(-3e38f, -3e38f, 3e38f, 3e38f));
  const Segmentation s = xycut_partition(boxes, kConfig);
  expect_sound(s, boxes);
}

// Runs `work` on a thread with a small stack: a recursion as deep as the number of boxes would
// overflow it.
template <class Work>
void on_small_stack(Work work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Work*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, &work), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

TEST(XyCutPartition, PeelingOneBoxAtATimeNeedsNoDeepStack) {
  // Boxes stacked with equal empty bands of 36 points: each step cuts at the lowest band and
  // peels off the bottom box, reading the rest first, so a recursion would nest once per box.
  // The top two boxes are less than twice the band high together and stay one region.
  std::vector<Block> boxes;
  for (int i = 0; i < 1000; ++i) boxes.push_back(box(72, 46.0f * static_cast<float>(i), 100));
  Segmentation s;
  on_small_stack([&] { s = xycut_partition(boxes, kConfig); });
  ASSERT_EQ(s.groups.size(), boxes.size() - 1);
  EXPECT_EQ(s.groups.front(), (std::vector<size_t>{998, 999}));
  EXPECT_EQ(s.groups[1], std::vector<size_t>{997});
  EXPECT_EQ(s.groups.back(), std::vector<size_t>{0});
  EXPECT_EQ(s.uncut, 0u);
  expect_sound(s, boxes);
}

TEST(XyCutPartition, HundredThousandStackedBoxes) {
  // A column of 100,000 lines, once tight (no band to cut at) and once with bands of 36 points
  // (the column is then taller than a profile may be, so it stays one region): both end fast,
  // and the search for a column boundary does not try a gutter at every line.
  for (const float pitch : {12.0f, 46.0f}) {
    std::vector<Block> boxes;
    for (int i = 0; i < 100000; ++i) {
      boxes.push_back(box(72, pitch * static_cast<float>(i), 300));
    }
    const Segmentation s = xycut_partition(boxes, kConfig);
    ASSERT_EQ(s.groups.size(), 1u) << pitch;
    EXPECT_EQ(s.groups[0].size(), boxes.size());
    EXPECT_EQ(s.ambiguous, 0u);
  }
}

TEST(XyCutPartition, PeelingATallColumnStopsAtTheWorkBudget) {
  // 20,000 lines 46 points apart: the column (920,000 points) fits a profile, so every step
  // cuts off the bottom line and reads the rest again. The steps stop once they have read the
  // budget's boxes: the lines still uncut stay one group on top, in their order, and the lines
  // already cut off follow, top to bottom.
  constexpr size_t kLines = 20000;
  std::vector<Block> boxes;
  for (size_t i = 0; i < kLines; ++i) boxes.push_back(box(72, 46.0f * static_cast<float>(i), 20));
  tavlo_test::LogCapture log(morvel_shared::log::Level::Warn);
  const Segmentation s = xycut_partition(boxes, kConfig);
  expect_sound(s, boxes);
  EXPECT_LE(s.work, tavlo::limits::kMaxXyCutWork);
  EXPECT_GT(s.work, tavlo::limits::kMaxXyCutWork - kLines);
  ASSERT_GT(s.groups.size(), 2u);
  const std::vector<size_t>& uncut = s.groups.front();
  EXPECT_EQ(s.uncut, uncut.size());
  EXPECT_EQ(uncut.back(), kLines - 1);
  ASSERT_EQ(s.groups.size(), kLines - uncut.size() + 1);
  for (size_t g = 1; g < s.groups.size(); ++g) {
    EXPECT_EQ(s.groups[g], std::vector<size_t>{kLines - uncut.size() - g}) << g;
  }
  size_t warnings = 0;
  for (const auto& record : log.records()) {
    warnings += record.message.find("budget") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1u);
}

TEST(XyCutPartition, BandsPeeledOffTwoColumnsOfCellsStopAtTheirBound) {
  // Two columns of narrow cells a gutter apart: every half of them reads as two columns, so each
  // step takes the top two rows off as a band and reads the rest again. Past the bound on such
  // peels in a row, the rest stays one group, in its order, after the bands already taken. A cut
  // peels only when it leaves an eighth of the region or less: a band of two rows off a region of
  // fewer than 16 rows is no peel, so 2 * kBound + 12 rows take kBound - 1 peels and are cut whole.
  struct Case {
    size_t rows;
    size_t bands;  // groups of two rows before the rest
  };
  constexpr size_t kBound = tavlo::limits::kMaxXyCutBandPeels;
  const Case cases[] = {
      {kBound + 8, 0}, {2 * kBound + 12, 0}, {8 * kBound, kBound}, {32 * kBound, kBound}};
  for (const Case& c : cases) {
    std::vector<Block> boxes;
    for (size_t row = 0; row < c.rows; ++row) {
      for (const float x : {0.0f, 22.0f}) {
        boxes.push_back(box(x, 10000.0f - 12.0f * static_cast<float>(row), 8, 8));
      }
    }
    tavlo_test::LogCapture log(morvel_shared::log::Level::Warn);
    const Segmentation s = xycut_partition(boxes, kConfig);
    expect_sound(s, boxes);
    size_t warnings = 0;
    for (const auto& record : log.records()) {
      warnings += record.message.find("band cuts") != std::string::npos ? 1 : 0;
    }
    if (c.bands == 0) {
      EXPECT_EQ(s.uncut, 0u) << c.rows;
      EXPECT_EQ(warnings, 0u) << c.rows;
      EXPECT_GT(s.groups.size(), c.rows / 2 - 4) << c.rows;
      continue;
    }
    ASSERT_EQ(s.groups.size(), c.bands + 1) << c.rows;
    for (size_t g = 0; g < c.bands; ++g) {
      EXPECT_EQ(s.groups[g], (std::vector<size_t>{4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3}))
          << c.rows << ", band " << g;
    }
    std::vector<size_t> rest(boxes.size() - 4 * c.bands);
    std::iota(rest.begin(), rest.end(), 4 * c.bands);
    EXPECT_EQ(s.groups.back(), rest) << c.rows;
    EXPECT_EQ(s.uncut, rest.size()) << c.rows;
    EXPECT_EQ(warnings, 1u) << c.rows;
  }
}

TEST(XyCutPartition, RandomLayoutsKeepTheInvariants) {
  std::mt19937 random(20240601);
  const auto uniform = [&](float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(random() % 100000) / 100000.0f;
  };
  for (int round = 0; round < 90; ++round) {
    std::vector<Block> boxes;
    const int n = static_cast<int>(random() % 120);
    const int columns = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) {
      switch (round % 3) {
        case 0:  // anywhere on a page
          boxes.push_back(box(uniform(0, 600), uniform(0, 800), uniform(0, 300), uniform(4, 24)));
          break;
        case 1: {  // columns of lines with a few wide lines and notes
          const int col = static_cast<int>(random() % columns);
          const float col_width = 468.0f / static_cast<float>(columns);
          const bool wide = random() % 10 == 0;
          boxes.push_back(box(72 + col_width * static_cast<float>(col),
                              760 - 12.0f * (random() % 60),
                              wide ? 468 : col_width - 20 * uniform(0.5f, 1.5f), 10));
          break;
        }
        default:  // a grid with gaps of random height
          boxes.push_back(box(72 + 60.0f * (random() % 8), 40.0f * (random() % 20), 40, 10));
          break;
      }
    }
    const Segmentation s = xycut_partition(boxes, kConfig);
    expect_sound(s, boxes);
    EXPECT_EQ(xycut_partition(boxes, kConfig), s) << "round " << round;
  }
}

TEST(XyCutPartition, FuzzSeedsReplay) {
  // Every seed of the fuzz target (and every finding kept as one) runs here too, so a fixed
  // input cannot come back unnoticed.
  const std::filesystem::path corpus = std::string(TAVLO_SOURCE_DIR) + "/fuzz/xycut/corpus";
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const auto input = tavlo_test::decode_xycut_fuzz_input(data);
    const Segmentation s = xycut_partition(input.boxes, input.config);
    EXPECT_EQ(tavlo_test::xycut_invariant_fault(s, input.boxes), "") << entry.path();
    EXPECT_EQ(xycut_partition(input.boxes, input.config), s) << entry.path();
    EXPECT_EQ(tavlo_test::xycut_definition_fault(input.boxes, input.config), "") << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 8u);
}

// --- Column count ---

TEST(XyCutColumnCount, Cases) {
  // Mids are y - 5 at size 10.
  const std::vector<Block> boxes = {
      box(0, 700, 10),   box(0, 600, 10),    // 0, 1: left column, mids 695 .. 595
      box(100, 700, 10), box(100, 600, 10),  // 2, 3: right column
      box(0, 800, 10),                       // 4: title above, mid 795
      box(200, 595, 10), box(200, 500, 10),  // 5, 6: mids 590 .. 495, below the columns
      box(300, 600, 10),                     // 7: meets the columns' lowest mid (595)
  };
  struct Case {
    const char* name;
    Groups groups;
    uint32_t count;
  };
  const Case cases[] = {
      {"no groups", {}, 0},
      {"one group", {{0, 1, 2, 3}}, 1},
      {"side by side", {{0, 1}, {2, 3}}, 2},
      {"a title above does not count", {{4}, {0, 1}, {2, 3}}, 2},
      {"a range that starts below does not overlap", {{0, 1}, {5, 6}}, 1},
      {"ranges meeting at one height overlap", {{0, 1}, {7}}, 2},
      {"empty groups count nothing", {{}, {0, 1}}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((Segmentation{c.groups, 0}.column_count(boxes)), c.count) << c.name;
  }
  const std::vector<Block> nan_box = {box(0, NAN, 10)};
  EXPECT_EQ((Segmentation{{{0}}, 0}.column_count(nan_box)), 0u);
  // Groups of another, longer list of boxes are a fault, not a read past the end.
  EXPECT_THROW((Segmentation{{{0, 1}}, 0}.column_count(nan_box)), std::out_of_range);
}

}  // namespace
