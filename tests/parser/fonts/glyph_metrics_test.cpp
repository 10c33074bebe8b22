/*
 * Checks how the width arrays of composite fonts become a map of CID ranges, and how such a map,
 * or the plain width list of a simple font, turns code bytes into glyph advances. The tests write
 * arrays with the shorthands n (a number) and l (a list), run expand_w_array and look at the
 * result through probe or ranges(). The advances tests then put such maps into CompositeMetrics as
 * widths and vertical metrics. No state is shared between the tests.
 */
#include "tavlo/parser/fonts/glyph_metrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

namespace tavlo::parser::glyph_metrics {
namespace {

// The map as CID -> values for the CIDs a test asks about.
template <size_t N>
std::map<uint32_t, std::array<float, N>> probe(const CidMap<N>& map,
                                               const std::vector<uint32_t>& cids) {
  // A CID the map does not hold gets no entry here, so comparing with an expected map also proves
  // that the other probed CIDs have no value.
  std::map<uint32_t, std::array<float, N>> out;
  for (uint32_t cid : cids) {
    if (const auto* v = map.find(cid)) out[cid] = *v;
  }
  return out;
}

WItem n(float v) { return WItem::of(v); }
WItem l(std::vector<float> v) { return WItem::of(std::move(v)); }

TEST(ExpandWArray, Widths) {
  using M = std::map<uint32_t, std::array<float, 1>>;
  // The list has CIDs on both sides of the limits: 65536 and 65537 around the widest allowed
  // range, and the last two values of uint32_t. A CID that is not listed goes unchecked, so a new
  // case may need its CIDs added here.
  const std::vector<uint32_t> cids = {
      0, 1, 2, 3, 4, 5, 9, 10, 15, 20, 21, 65535, 65536, 65537, 70000, 4294967294u, 4294967295u};
  struct Case {
    std::vector<WItem> items;
    M expected;
    const char* what;
  };
  // In the first case CID 1 gets 500 and CID 2 gets 600, then 10 to 20 get 300 with both ends
  // included. Where the walk stops, earlier entries stay and later ones are lost: after the
  // reversed range 5 to 4 even the valid list for CID 1 is not read. 4294967294.0f rounds to
  // 4294967296, beyond uint32_t, so it saturates to 4294967295 and only the first of its three
  // values finds a CID.
  const Case cases[] = {
      {{n(1), l({500, 600}), n(10), n(20), n(300)},
       {{1, {500}}, {2, {600}}, {10, {300}}, {15, {300}}, {20, {300}}},
       "list and range forms"},
      {{n(0), n(70000), n(500)}, {}, "a range spanning more than 65,537 CIDs stops the walk"},
      {{n(0), n(65536), n(500), n(1), l({7})},
       {{0, {500}},
        {1, {7}},
        {2, {500}},
        {3, {500}},
        {4, {500}},
        {5, {500}},
        {9, {500}},
        {10, {500}},
        {15, {500}},
        {20, {500}},
        {21, {500}},
        {65535, {500}},
        {65536, {500}}},
       "65,537 CIDs are allowed; a later list overrides"},
      {{n(5), n(4), n(500), n(1), l({1})}, {}, "last below first stops at once"},
      {{n(1), l({500}), n(3), n(4)}, {{1, {500}}}, "a range missing its width stops"},
      {{n(1), l({500}), n(3)}, {{1, {500}}}, "a trailing first CID alone stops"},
      {{l({1}), n(1), l({500})}, {}, "a list where a CID belongs stops"},
      {{n(-5), l({100, 200})}, {{0, {100}}, {1, {200}}}, "negative CIDs read as 0"},
      {{n(2.9f), l({100})}, {{2, {100}}}, "CIDs are truncated"},
      {{n(4294967294.0f), l({1, 2, 3})},
       {{4294967295u, {1}}},
       "a float first CID saturates and the list ends at the last CID"},
      {{n(0), n(100), n(1), n(5), n(9), n(2)},
       {{0, {1}},
        {1, {1}},
        {2, {1}},
        {3, {1}},
        {4, {1}},
        {5, {2}},
        {9, {2}},
        {10, {1}},
        {15, {1}},
        {20, {1}},
        {21, {1}}},
       "a later range punches a hole into an earlier one"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe(expand_w_array<1>(c.items), cids), c.expected) << c.what;
  }
}

TEST(ExpandWArray, VerticalGroupsOfThree) {
  // Seven numbers make two groups of three, for CIDs 1 and 2. The left-over 7 forms no group, so
  // CID 3 stays absent. The range form takes its three values as separate numbers after the two
  // CIDs.
  const auto map = expand_w_array<3>(
      std::vector{n(1), l({-900, 300, 800, -1000, 250, 880, 7}), n(10), n(12), n(-1), n(2), n(3)});
  using M = std::map<uint32_t, std::array<float, 3>>;
  const M expected = {{1, {-900, 300, 800}},
                      {2, {-1000, 250, 880}},
                      {10, {-1, 2, 3}},
                      {11, {-1, 2, 3}},
                      {12, {-1, 2, 3}}};
  EXPECT_EQ(probe(map, {0, 1, 2, 3, 9, 10, 11, 12, 13}), expected);
}

TEST(ExpandWArray, RepeatedWideRangesStayFewRanges) {
  // A hostile array repeating one full-width range: the result is one range, not 65,537 entries
  // per repetition.
  std::vector<WItem> items;
  // Each pass covers CIDs 0 to 65536, the widest range allowed, with a different width. The last
  // pass, 1999, has to replace all the others.
  for (int i = 0; i < 2000; ++i) {
    items.push_back(n(0));
    items.push_back(n(65536));
    items.push_back(n(static_cast<float>(i)));
  }
  const auto map = expand_w_array<1>(items);
  ASSERT_EQ(map.ranges().size(), 1u);
  EXPECT_EQ(map.ranges()[0].values[0], 1999.0f);
}

TEST(Advances, SimpleAndIdentity) {
  // The widths start at code 32, so 32 gets 250 and 33 gets 500. Code 34 lies past the end and 31
  // before the start, and both get the missing width 7. The flag is true only for the single-byte
  // code 32.
  const FontMetrics simple = SimpleMetrics{{250, 500}, 32, 7};
  EXPECT_EQ(advances(simple, std::vector<uint8_t>{32, 33, 34, 31}),
            (std::vector<GlyphAdvance>{{std::nullopt, 250, true},
                                       {std::nullopt, 500, false},
                                       {std::nullopt, 7, false},
                                       {std::nullopt, 7, false}}));
  EXPECT_FALSE(is_vertical(simple));

  CompositeMetrics m;
  m.cid_coding = IdentityCoding{};
  m.widths = expand_w_array<1>(std::vector{n(32), l({400})});
  m.default_width = 900;
  // The two-byte CID 0x0020 is a space glyph but not the single-byte code 32.
  EXPECT_EQ(
      advances(m, std::vector<uint8_t>{0, 32, 32}),
      (std::vector<GlyphAdvance>{{std::nullopt, 400, false, 2}, {std::nullopt, 400, false, 1}}));
  m.vertical =
      VerticalMetrics{expand_w_array<3>(std::vector{n(32), l({-800, 10, 20})}), {870, -990}};
  EXPECT_TRUE(is_vertical(m));
  // The array gives the vertical advance first, while the result puts it last: -800, 10, 20
  // becomes 10, 20, -800. CID 33 is in neither map, so it takes the defaults: half of its width
  // 900 is 450, followed by 870 and -990.
  EXPECT_EQ(advances(m, std::vector<uint8_t>{0, 32, 0, 33}),
            (std::vector<GlyphAdvance>{{std::array<float, 3>{10, 20, -800}, 400, false, 2},
                                       {std::array<float, 3>{450, 870, -990}, 900, false, 2}}));
  EXPECT_TRUE(advances(m, std::vector<uint8_t>{}).empty());
}

// A width that is no finite number is no width: the code gets the font's missing width (the
// default width of a composite font), and a missing width that is itself no number gives 0 (1000).
TEST(Advances, WidthsThatAreNoFiniteNumberCountAsMissing) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> widths;  // codes 65, 66, 67
    float missing_width;
    std::vector<float> expected;  // codes 65, 66, 67, 68
  };
  // Code 68 lies past the three widths, so it shows the missing width by itself. With 250, an
  // infinite width at code 66 gives 250 as well; with an infinite missing width, both give 0.
  const Case cases[] = {
      {{500, kInf, 600}, 250, {500, 250, 600, 250}}, {{500, -kInf, 600}, 250, {500, 250, 600, 250}},
      {{kNan, 400, 600}, 250, {250, 400, 600, 250}}, {{500, kInf, 600}, kInf, {500, 0, 600, 0}},
      {{500, 400, 600}, kNan, {500, 400, 600, 0}},
  };
  for (const Case& c : cases) {
    const FontMetrics simple = SimpleMetrics{c.widths, 65, c.missing_width};
    std::vector<float> got;
    for (const GlyphAdvance& a : advances(simple, std::vector<uint8_t>{65, 66, 67, 68})) {
      got.push_back(a.advance);
    }
    EXPECT_EQ(got, c.expected) << c.widths[0] << " " << c.widths[1] << " " << c.missing_width;
  }

  CompositeMetrics m;
  m.cid_coding = IdentityCoding{};
  // An infinite number does not end the list: the 300 behind it still reaches CID 2. CID 4 has no
  // entry at all and must end up with the same default as CIDs 1 and 3.
  m.widths = expand_w_array<1>(std::vector{n(1), l({kInf, 300, -kInf})});
  m.default_width = 900;
  std::vector<float> got;
  for (const GlyphAdvance& a : advances(m, std::vector<uint8_t>{0, 1, 0, 2, 0, 3, 0, 4})) {
    got.push_back(a.advance);
  }
  EXPECT_EQ(got, (std::vector<float>{900, 300, 900, 900}));
  m.default_width = kInf;
  // Without this the new advances would be appended to the four from the first run.
  got.clear();
  for (const GlyphAdvance& a : advances(m, std::vector<uint8_t>{0, 1, 0, 2, 0, 4})) {
    got.push_back(a.advance);
  }
  EXPECT_EQ(got, (std::vector<float>{1000, 300, 1000}));
}

}  // namespace
}  // namespace tavlo::parser::glyph_metrics
