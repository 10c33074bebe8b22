// The vertical gap, text-column gutter and side-strip searches against their definitions on many
// generated regions, and the growth of their cost with the number of boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_shared/floats.h"
#include "support/log_capture.h"
#include "support/xycut_definitions.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace {

using tavlo::parser::xycut::band_reads;
using tavlo::parser::xycut::Block;
using tavlo::parser::xycut::channel_reads;
using tavlo::parser::xycut::find_best_vertical_gap;
using tavlo::parser::xycut::gutter_reads;
using tavlo::parser::xycut::line_widths;
using tavlo::parser::xycut::margin_strip;
using tavlo::parser::xycut::region_reads;
using tavlo::parser::xycut::Side;
using tavlo::parser::xycut::text_column_gutter;
using tavlo::parser::xycut::vertical_channels;
using tavlo::parser::xycut::VerticalCut;
using tavlo::parser::xycut::xycut_partition;
using tavlo::parser::xycut::XyCutConfig;

namespace floats = morvel_shared::floats;

constexpr XyCutConfig kConfig{60, 36, 6};

using tavlo_test::gap_by_definition;

std::optional<VerticalCut> gap_of(const std::vector<Block>& boxes, const XyCutConfig& config) {
  const auto b = tavlo_test::horizontal_bounds_of(boxes);
  return find_best_vertical_gap(boxes, config, b.min_x, b.max_right);
}

std::string describe(const std::optional<VerticalCut>& cut) {
  if (!cut) return "no cut";
  return "cut at " + std::to_string(cut->x) + " of " + std::to_string(cut->gap);
}

bool same_cut(const std::optional<VerticalCut>& a, const std::optional<VerticalCut>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (std::bit_cast<uint32_t>(a->x) == std::bit_cast<uint32_t>(b->x) &&
                std::bit_cast<uint32_t>(a->gap) == std::bit_cast<uint32_t>(b->gap));
}

// Regions of many narrow gutters, in the shapes that make the tests of each gutter differ:
// cells that join into lines or stay apart, rows that merge or stay apart, a side column of text
// beside a table, one long row of labels, boxes of no width or size, repeats and equal edges.
class RegionMaker {
 public:
  explicit RegionMaker(uint32_t seed) : rng_(seed) {}

  std::vector<Block> make() {
    std::vector<Block> boxes;
    const int shape = pick(6);
    const float g = kConfig.min_gutter;
    // Gaps below, at and just around the gutter and the joining gap of two gutters.
    const float gaps[] = {0.9f * g,     g,     1.2f * g + 1.0f, 1.5f * g,
                          2 * g - 1.2f, 2 * g, 2 * g + 0.1f,    2 * g + 1.3f,
                          3 * g,        5 * g};
    const auto some_gap = [&] { return gaps[pick(std::size(gaps))]; };
    const int columns = 3 + pick(40);
    const int rows = 1 + pick(shape == 1 ? 2 : 7);
    const float size = pick(4) == 0 ? 0.0f : 6.0f + static_cast<float>(pick(8));
    // Rows a fraction of the size apart merge or not, depending on the fraction.
    const float pitch = size * (0.2f + 0.1f * static_cast<float>(pick(14)));
    const float stagger = pick(3) == 0 ? 0.0f : 0.1f * static_cast<float>(pick(8)) * size;
    std::vector<float> lefts, widths;
    float x = static_cast<float>(pick(3)) * 100.0f;
    const float one_gap = some_gap();
    for (int c = 0; c < columns; ++c) {
      const float w = pick(5) == 0 ? 0.0f : static_cast<float>(1 + pick(16));
      lefts.push_back(x);
      widths.push_back(w);
      x += w + (pick(3) == 0 ? some_gap() : one_gap);
    }
    for (int r = 0; r < rows; ++r) {
      const float y = 700.0f - pitch * static_cast<float>(r);
      for (int c = 0; c < columns; ++c) {
        if (shape == 2 && pick(3) == 0) continue;  // holes
        const float dy = (c % 2 == 1) ? stagger : 0.0f;
        const float s = shape == 3 && pick(6) == 0 ? size * 4.0f : size;
        boxes.push_back({lefts[c], y - dy, widths[c], s});
        if (shape == 4 && pick(4) == 0) boxes.push_back(boxes.back());  // repeats
      }
    }
    if (shape == 5 || pick(4) == 0) {
      // A column of text at one side, at a gutter from the rest.
      const bool left = pick(2) == 0;
      const float text_width = 30.0f + static_cast<float>(pick(120));
      const float at = left ? lefts.front() - some_gap() - text_width : x + some_gap();
      const int lines = 2 + pick(6);
      for (int l = 0; l < lines; ++l) {
        const float w = text_width * (pick(3) == 0 ? 0.5f : 1.0f);
        boxes.push_back({at, 700.0f - 12.0f * static_cast<float>(l), w, 10});
      }
    }
    // Shuffled, so that list order ties are tried too.
    if (pick(2) == 0) std::shuffle(boxes.begin(), boxes.end(), rng_);
    return boxes;
  }

  // The same with a few values no page-like box has, in any field.
  std::vector<Block> make_odd() {
    std::vector<Block> boxes = make();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         -5.0f,
                         -0.0f,
                         3e38f};
    const int changes = boxes.empty() ? 0 : 1 + pick(3);
    for (int i = 0; i < changes; ++i) {
      Block& b = boxes[static_cast<size_t>(pick(boxes.size()))];
      float* fields[] = {&b.x, &b.y, &b.width, &b.font_size};
      *fields[pick(4)] = odd[pick(std::size(odd))];
    }
    return boxes;
  }

 private:
  int pick(size_t bound) { return static_cast<int>(rng_() % bound); }
  std::mt19937 rng_;
};

TEST(XyCutGapSearch, ChoosesTheGapsTheirDefinitionsChoose) {
  struct Case {
    const char* name;
    std::vector<Block> (RegionMaker::*make)();
    size_t least_cuts;
  };
  const Case cases[] = {
      {"page-like values", &RegionMaker::make, 300},
      // A huge or infinite edge leaves no profile, so fewer of these are cut.
      {"a few NaN, infinite, huge or negative values", &RegionMaker::make_odd, 100},
  };
  for (const Case& c : cases) {
    size_t cuts = 0, gutters = 0;
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
      RegionMaker maker(seed);
      const std::vector<Block> boxes = (maker.*c.make)();
      const auto expected = gap_by_definition(boxes, kConfig);
      const auto actual = gap_of(boxes, kConfig);
      ASSERT_TRUE(same_cut(expected, actual))
          << c.name << ", seed " << seed << ", " << boxes.size() << " boxes: " << describe(actual)
          << ", by definition " << describe(expected);
      if (expected) ++cuts;
      const auto gutter = text_column_gutter(boxes, kConfig.min_gutter);
      const auto gutter_expected = tavlo_test::gutter_by_definition(boxes, kConfig.min_gutter);
      ASSERT_EQ(gutter.has_value(), gutter_expected.has_value()) << c.name << ", seed " << seed;
      if (gutter) {
        ASSERT_EQ(std::bit_cast<uint32_t>(*gutter), std::bit_cast<uint32_t>(*gutter_expected))
            << c.name << ", seed " << seed;
      }
      if (gutter) ++gutters;
    }
    // Both answers are common, so the agreement says something about each.
    EXPECT_GT(cuts, c.least_cuts) << c.name;
    EXPECT_LT(cuts, 970u) << c.name;
    EXPECT_GT(gutters, 0u) << c.name;
  }
}

// Narrow cells in a few rows, a gutter and a joining gap apart: every gutter between them is
// tried, and none is a text column's.
std::vector<Block> small_cells(int columns) {
  std::vector<Block> boxes;
  for (int row = 0; row < 4; ++row) {
    for (int c = 0; c < columns; ++c) {
      boxes.push_back(
          {22.0f * static_cast<float>(c), 700.0f - 12.0f * static_cast<float>(row), 8, 8});
    }
  }
  return boxes;
}

// The same cells with one more of no finite size: the sides of its gutters are no longer settled
// by their bounds.
std::vector<Block> small_cells_and_a_sizeless_one(int columns) {
  std::vector<Block> boxes = small_cells(columns);
  boxes.push_back({0, 700, 8, std::numeric_limits<float>::quiet_NaN()});
  return boxes;
}

// Labels along an axis, a little more than a gutter apart: one line, whichever gutter splits it.
std::vector<Block> axis_labels(int count) {
  std::vector<Block> boxes;
  for (int i = 0; i < count; ++i) {
    const float lift = i % 2 == 0 ? 0.0f : 1.5f;
    boxes.push_back({19.0f * static_cast<float>(i), 100.0f + lift, 10, 8});
  }
  return boxes;
}

// A page that grows with n, and the n it is first measured at.
struct GrowingPage {
  const char* name;
  std::vector<Block> (*make)(int);
  int some;
};

const GrowingPage kGrowingPages[] = {
    {"small cells in four rows", small_cells, 1000},
    {"small cells in four rows, one of no finite size", small_cells_and_a_sizeless_one, 1000},
    {"one row of axis labels", axis_labels, 4000},
};

// Doubling the page at most a little more than doubles what `count` counts while `run` reads it.
template <class Run>
void expect_about_linear(const GrowingPage& page, Run run, uint64_t (*count)(),
                         const std::string& what) {
  const auto reads = [&](int n) {
    const std::vector<Block> boxes = page.make(n);
    const uint64_t before = count();
    run(boxes);
    return count() - before;
  };
  const uint64_t some = reads(page.some);
  const uint64_t twice = reads(2 * page.some);
  EXPECT_GT(some, 0u) << what;
  EXPECT_LE(static_cast<double>(twice), 2.3 * static_cast<double>(some))
      << what << ": " << some << " boxes read, then " << twice;
}

TEST(XyCutGapSearch, TestingGuttersCostsAboutTheBoxesOnce) {
  struct Search {
    const char* name;
    void (*run)(const std::vector<Block>&);
  };
  const Search searches[] = {
      {"vertical gap", [](const std::vector<Block>& boxes) { gap_of(boxes, kConfig); }},
      {"text-column gutter",
       [](const std::vector<Block>& boxes) { text_column_gutter(boxes, kConfig.min_gutter); }},
  };
  for (const Search& search : searches) {
    for (const GrowingPage& page : kGrowingPages) {
      expect_about_linear(page, search.run, gutter_reads,
                          std::string(search.name) + ", " + page.name);
    }
  }
}

// Regions with a narrow column of notes or numbers beside a body of lines: notes between the
// body's baselines or on them, some on a baseline only by the larger size, strips as wide as the
// limit, several strips, equal edges and repeats, boxes of no width or size.
std::vector<Block> strip_region(std::mt19937& rng, bool odd) {
  const auto pick = [&](size_t bound) { return static_cast<int>(rng() % bound); };
  std::vector<Block> boxes;
  const float size = pick(5) == 0 ? 0.0f : 6.0f + static_cast<float>(pick(8));
  const float body_x = static_cast<float>(pick(3)) * 40.0f;
  const float body_width = 100.0f + static_cast<float>(pick(400));
  const int lines = 2 + pick(12);
  const float pitch = 12.0f;
  for (int l = 0; l < lines; ++l) {
    const float w = pick(4) == 0 ? 0.5f * body_width : body_width;
    boxes.push_back({body_x, 700.0f - pitch * static_cast<float>(l), w, size});
    if (pick(6) == 0) boxes.push_back(boxes.back());
  }
  const int strips = 1 + pick(3);
  for (int s = 0; s < strips; ++s) {
    const bool left = pick(2) == 0;
    const float gap = 4.0f + static_cast<float>(pick(12));
    const float strip_width = pick(3) == 0 ? 0.12f * body_width : static_cast<float>(pick(70));
    const float at = left ? body_x - gap - strip_width : body_x + body_width + gap;
    const int notes = 1 + pick(8);
    for (int i = 0; i < notes; ++i) {
      // Off a baseline by a fraction of a pitch: below, at and above 0.2 of either size.
      const float off = static_cast<float>(pick(13)) * 0.25f * (pick(2) == 0 ? 1.0f : -1.0f);
      const float y = 700.0f - pitch * static_cast<float>(pick(static_cast<size_t>(lines))) + off;
      const float note_size = pick(3) == 0 ? 2.0f * size : (pick(4) == 0 ? 0.0f : size);
      const float w = pick(5) == 0 ? 0.0f : strip_width * (pick(2) == 0 ? 1.0f : 0.5f);
      boxes.push_back({at, y, w, note_size});
    }
  }
  if (odd && !boxes.empty()) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -5.0f,
                            -0.0f,
                            3e38f,
                            -3e38f};
    const int changes = 1 + pick(4);
    for (int i = 0; i < changes; ++i) {
      Block& b = boxes[static_cast<size_t>(pick(boxes.size()))];
      float* fields[] = {&b.x, &b.y, &b.width, &b.font_size};
      *fields[pick(4)] = values[pick(std::size(values))];
    }
    // An infinite baseline meets only a box of infinite size, and not another at its infinity.
    if (pick(3) == 0) {
      const float inf = std::numeric_limits<float>::infinity();
      for (int i = 0; i < 1 + pick(3); ++i) {
        Block& b = boxes[static_cast<size_t>(pick(boxes.size()))];
        b.y = pick(2) == 0 ? inf : -inf;
        if (pick(2) == 0) b.font_size = inf;
      }
      boxes[static_cast<size_t>(pick(boxes.size()))].font_size = inf;
    }
  }
  std::shuffle(boxes.begin(), boxes.end(), rng);
  return boxes;
}

TEST(XyCutMarginStrip, ChoosesTheStripsItsDefinitionChooses) {
  struct Case {
    const char* name;
    bool odd;
    size_t least_strips;
  };
  const Case cases[] = {
      {"page-like values", false, 200},
      {"a few NaN, infinite, huge or negative values", true, 100},
  };
  for (const Case& c : cases) {
    size_t strips = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
      std::mt19937 rng(seed);
      std::vector<Block> boxes;
      if (seed % 3 == 0) {
        RegionMaker maker(seed);
        boxes = c.odd ? maker.make_odd() : maker.make();
      } else {
        boxes = strip_region(rng, c.odd);
      }
      const auto b = tavlo_test::horizontal_bounds_of(boxes);
      const auto expected =
          tavlo_test::margin_strip_by_definition(boxes, b.min_x, b.max_right, kConfig.min_gutter);
      const auto actual = margin_strip(boxes, b.min_x, b.max_right, kConfig.min_gutter);
      ASSERT_EQ(actual.has_value(), expected.has_value())
          << c.name << ", seed " << seed << ", " << boxes.size() << " boxes";
      if (actual) {
        ASSERT_EQ(std::bit_cast<uint32_t>(*actual), std::bit_cast<uint32_t>(*expected))
            << c.name << ", seed " << seed;
        ++strips;
      }
    }
    // Both answers are common, so the agreement says something about each.
    EXPECT_GT(strips, c.least_strips) << c.name;
    EXPECT_LT(strips, 2900u) << c.name;
  }
}

// Two columns of narrow cells a gutter apart, a line apart down: each half of them reads as two
// columns, so a cut takes two rows off the top at a time.
std::vector<Block> two_columns_of_cells(int rows) {
  std::vector<Block> boxes;
  for (int row = 0; row < rows; ++row) {
    for (const float x : {0.0f, 22.0f}) {
      boxes.push_back({x, 10000.0f - 12.0f * static_cast<float>(row), 8, 8});
    }
  }
  return boxes;
}

// Paragraphs of four lines, the last ending short, a one-word note beside each first line in the
// margin on the left: every half of the page under or over a boundary between lines has the
// margin for a gutter, and none reads as two columns.
std::vector<Block> side_notes_beside_paragraphs(int paragraphs) {
  std::vector<Block> boxes;
  float y = 100000.0f;
  for (int p = 0; p < paragraphs; ++p) {
    boxes.push_back({30, y, 40.0f + static_cast<float>(p % 3) * 5.0f, 10});
    for (int line = 0; line < 4; ++line) {
      boxes.push_back({120, y, line < 3 ? 430.0f : 140.0f + static_cast<float>(p % 7) * 10.0f, 10});
      y -= 12.0f;
    }
    y -= 6.0f;
  }
  return boxes;
}

// The whole segmentation of a page, not one search: every region the cuts leave is searched
// again, so a search that costs the boxes once can still add up to their square, and so can
// band cuts that each take two rows off a region and leave the rest to be cut again.
TEST(XyCutGapSearch, SegmentingCostsAboutTheBoxesOnce) {
  std::vector<GrowingPage> pages(std::begin(kGrowingPages), std::end(kGrowingPages));
  pages.push_back({"two columns of cells", two_columns_of_cells, 600});
  pages.push_back({"side notes beside paragraphs", side_notes_beside_paragraphs, 400});
  struct Count {
    const char* name;
    uint64_t (*read)();
  };
  const Count counts[] = {
      {"gutter reads", gutter_reads},
      {"region reads", region_reads},
      {"channel reads", channel_reads},
  };
  for (const GrowingPage& page : pages) {
    for (const Count& count : counts) {
      expect_about_linear(
          page, [](const std::vector<Block>& boxes) { xycut_partition(boxes, kConfig); },
          count.read, std::string(page.name) + ", " + count.name);
    }
  }
  // The band search between lines tries the halves of a region from the largest down.
  for (const GrowingPage& page : pages) {
    if (std::string_view(page.name) != "side notes beside paragraphs" &&
        std::string_view(page.name) != "two columns of cells") {
      continue;
    }
    expect_about_linear(
        page, [](const std::vector<Block>& boxes) { xycut_partition(boxes, kConfig); }, band_reads,
        std::string(page.name) + ", band reads");
  }
}

// A band search that stops at its bound of reads says so, once for the whole segmentation.
TEST(XyCutGapSearch, BandSearchesCutShortSaySoOnce) {
  for (const int paragraphs : {100, 6400}) {
    const std::vector<Block> boxes = side_notes_beside_paragraphs(paragraphs);
    tavlo_test::LogCapture log(morvel_shared::log::Level::Warn);
    xycut_partition(boxes, kConfig);
    size_t warnings = 0;
    for (const auto& record : log.records()) {
      warnings += record.message.find("band between lines") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, paragraphs == 100 ? 0u : 1u) << paragraphs;
  }
}

}  // namespace
