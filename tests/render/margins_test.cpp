#include "tavlo/render/margins.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace tavlo::render::margins {
namespace {

using model::BlockPlace;
using model::Page;
using model::Paragraph;
using model::VisibleArea;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(BodyBlocks, Cases) {
  struct Case {
    const char* name;
    std::optional<VisibleArea> area;
    std::vector<std::optional<BlockPlace>> places;
    std::vector<bool> body;
  };
  const std::optional<VisibleArea> letter = VisibleArea{0, 792};
  const BlockPlace prose{700, 300, 10};
  const Case cases[] = {
      {"a page without a visible area places nothing", std::nullopt, {prose}, {false}},
      {"a block without a place is not known to be in the body",
       letter,
       {std::nullopt, prose},
       {false, true}},
      {"a number alone at the top", letter, {BlockPlace{760, 750, 10}, prose}, {false, true}},
      {"a running head and its number on one baseline",
       letter,
       {BlockPlace{744, 734, 10}, BlockPlace{744, 734, 10}, prose},
       {false, false, true}},
      // The head's gap to the body is under a font size: the run goes on down the page.
      {"a number set close above the body",
       letter,
       {BlockPlace{770, 760, 10}, BlockPlace{758, 500, 10}},
       {true, true}},
      {"the gap is measured in the larger size",
       letter,
       {BlockPlace{760, 750, 10}, BlockPlace{740, 400, 40}},
       {true, true}},
      // Merged by the layout with the lines under it, the head still ends at its number's line.
      {"a running head merged with the lines under it",
       letter,
       {BlockPlace{745, 684, 10}, BlockPlace{745, 734, 10}, BlockPlace{682, 630, 10}, prose},
       {false, false, true, true}},
      // Its top a point below its number's, the head's block still stands level with it.
      {"a running head merged with the lines under it, a point lower than its number",
       letter,
       {BlockPlace{745, 734, 10}, BlockPlace{744, 684, 10}, BlockPlace{682, 630, 10}, prose},
       {false, false, true, true}},
      // Between half a size and a whole one from the body, a head or a foot stands apart.
      {"a number set three quarters of a size above the body",
       letter,
       {BlockPlace{770, 760, 10}, BlockPlace{752.5f, 400, 10}},
       {false, true}},
      {"a footer three quarters of a size below the body",
       letter,
       {BlockPlace{700, 71.5f, 10}, BlockPlace{64, 54, 10}},
       {true, false}},
      {"a number lower than the top band, close to the body",
       letter,
       {BlockPlace{640, 630, 10}, BlockPlace{615, 300, 10}},
       {true, true}},
      {"a number lower than the top band, far from the body",
       letter,
       {BlockPlace{640, 630, 10}, BlockPlace{560, 300, 10}},
       {false, true}},
      // Further in, the run must stand apart from something; the first paragraph, alone in the
      // band, is a head all the same.
      {"a short page of a few lines near its top",
       letter,
       {BlockPlace{711, 686, 11}, BlockPlace{669, 658, 11}, BlockPlace{641, 616, 11}},
       {false, true, true}},
      {"a number beyond the far band",
       letter,
       {BlockPlace{560, 550, 10}, BlockPlace{400, 300, 10}},
       {true, true}},
      {"a footer far from the body, above the band",
       letter,
       {BlockPlace{400, 300, 30}, BlockPlace{174, 166, 8}},
       {true, false}},
      {"a number alone at the bottom", letter, {prose, BlockPlace{64, 54, 10}}, {true, false}},
      {"a footer close to the body joins it",
       letter,
       {BlockPlace{700, 67, 10}, BlockPlace{64, 54, 10}},
       {true, true}},
      {"a footer of two lines",
       letter,
       {prose, BlockPlace{80, 70, 10}, BlockPlace{66, 56, 10}},
       {true, false, false}},
      {"a page of one block in the bottom band", letter, {BlockPlace{40, 30, 10}}, {false}},
      {"a page of one block at mid-page", letter, {BlockPlace{411, 400, 10}}, {true}},
      {"a year at mid-page, the page's last line",
       letter,
       {prose, BlockPlace{260, 250, 10}},
       {true, true}},
      {"a crop box away from the origin",
       VisibleArea{100, 892},
       {BlockPlace{844, 834, 10}, BlockPlace{800, 400, 10}, BlockPlace{150, 140, 10}},
       {false, true, false}},
      {"a place that is not a number", letter, {BlockPlace{kNaN, 750, 10}, prose}, {false, true}},
      {"a size that is not a number", letter, {BlockPlace{760, 750, kNaN}, prose}, {false, true}},
      {"an area without height", VisibleArea{792, 0}, {prose}, {false}},
      {"an area that is not a number", VisibleArea{0, kNaN}, {prose}, {false}},
  };
  for (const Case& c : cases) {
    Page page;
    page.visible_area = c.area;
    for (const auto& place : c.places) {
      model::Block block{Paragraph::with_text("x")};
      block.place = place;
      page.elements.push_back(std::move(block));
    }
    EXPECT_EQ(body_blocks(page), c.body) << c.name;
  }
}

}  // namespace
}  // namespace tavlo::render::margins
