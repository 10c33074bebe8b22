/*
 * Checks the tables that turn the CIDs of four character collections into Unicode values. All
 * pairs lie in one array, and each collection is a run in it, sorted by CID so that it can be
 * binary searched. The shape test checks order, value ranges and the borders between runs, and the
 * row tests look up single CIDs through the helpers below.
 */
#include "tavlo/parser/fonts/data/cid_to_unicode_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

namespace tavlo::parser::data {
namespace {

// An unknown ordering throws, which GoogleTest reports as a failure of the running test.
const CidRun& run(std::string_view ordering) {
  for (const CidRun& r : CID_RUNS) {
    if (r.ordering == ordering) return r;
  }
  throw std::out_of_range("no such collection");
}

// The search stops at the first CID not below the one wanted, so equality must be checked as well:
// for a gap it stops on the next larger CID, and past the last one it stops at the end.
std::optional<uint32_t> unicode_of(std::string_view ordering, uint32_t cid) {
  auto pairs = run(ordering).pairs;
  auto it = std::lower_bound(pairs.begin(), pairs.end(), cid,
                             [](const CidUnicode& p, uint32_t c) { return p.cid < c; });
  if (it == pairs.end() || it->cid != cid) return std::nullopt;
  return it->unicode;
}

// Korea1 and CNS1 have exactly the pairs of Adobe's tables. GB1 lacks the 288 CIDs of
// supplement 6 (30284-30571) and Japan1 differs by a few vertical and duplicate glyphs: the
// Unicode CMaps that the table is derived from do not reach them the same way (see README).
TEST(CidToUnicodeData, RunShapes) {
  struct Shape {
    std::string_view ordering;
    size_t pairs;
    uint32_t last_cid;
    uint32_t max_unicode;
    // Lower than the number of pairs where CIDs share a character: GB1 has 29890 - 29883 = 7
    // repeats, CNS1 none.
    size_t distinct_values;
  };
  const Shape shapes[] = {
      {"GB1", 29890, 30283, 0x241FE, 29883},
      {"CNS1", 18681, 19178, 0x2FA1B, 18681},
      {"Japan1", 15756, 23059, 0x31350, 15583},
      {"Korea1", 17097, 18154, 0xFFE6, 17059},
  };
  ASSERT_EQ(CID_RUNS.size(), 4u);
  // Sum of the sizes of the runs before the current one. After GB1 it is 29890, the index at which
  // CNS1 must start.
  size_t total = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Shape& s = shapes[i];
    const CidRun& r = CID_RUNS[i];
    EXPECT_EQ(r.ordering, s.ordering);
    // Stops the test on a wrong size, so that front() and back() are not called on an empty run.
    ASSERT_EQ(r.pairs.size(), s.pairs) << s.ordering;
    EXPECT_EQ(r.pairs.front().cid, 1u) << s.ordering;
    EXPECT_EQ(r.pairs.back().cid, s.last_cid) << s.ordering;
    std::map<uint32_t, int> uses;
    uint32_t max_unicode = 0;
    for (size_t k = 0; k < r.pairs.size(); ++k) {
      const CidUnicode& p = r.pairs[k];
      if (k > 0) {
        ASSERT_LT(r.pairs[k - 1].cid, p.cid) << s.ordering;
      }
      ASSERT_GT(p.cid, 0u);
      ASSERT_LT(p.unicode, 0x110000u);
      ASSERT_FALSE(p.unicode >= 0xD800 && p.unicode <= 0xDFFF);
      max_unicode = std::max(max_unicode, p.unicode);
      ++uses[p.unicode];
    }
    EXPECT_EQ(max_unicode, s.max_unicode) << s.ordering;
    EXPECT_EQ(uses.size(), s.distinct_values) << s.ordering;
    // The runs lie back to back in one array.
    EXPECT_EQ(r.pairs.data(), cid_to_unicode_pairs().data() + total) << s.ordering;
    total += r.pairs.size();
  }
  EXPECT_EQ(cid_to_unicode_pairs().size(), total);
}

// Together with the 17097 - 17059 = 38 repeats in the shape test, 38 shared values mean that each
// has exactly two CIDs.
TEST(CidToUnicodeData, KoreanValuesSharedByTwoCids) {
  std::map<uint32_t, int> uses;
  for (const CidUnicode& p : run("Korea1").pairs) ++uses[p.unicode];
  auto shared = std::count_if(uses.begin(), uses.end(), [](auto& kv) { return kv.second > 1; });
  EXPECT_EQ(shared, 38);
}

TEST(CidToUnicodeData, Rows) {
  struct Case {
    std::string_view ordering;
    uint32_t cid;
    std::optional<uint32_t> unicode;
  };
  const Case cases[] = {
      {"GB1", 1, 0x0020},
      {"GB1", 96, 0x3000},
      {"GB1", 4559, 0x4E2D},
      {"GB1", 7716, 0x2002},
      {"CNS1", 1, 0x0020},
      {"CNS1", 99, 0x3000},
      {"CNS1", 595, 0x4E00},
      {"CNS1", 13648, 0x2002},
      {"Japan1", 1, 0x0020},
      {"Japan1", 231, 0x2002},
      {"Japan1", 633, 0x2003},
      {"Japan1", 634, 0x3001},
      {"Japan1", 1125, 0x4E9C},
      {"Japan1", 7887, 0xFE11},
      {"Korea1", 1, 0x0020},
      {"Korea1", 101, 0x3000},
      {"Korea1", 8094, std::nullopt},
      {"Japan1", 0, std::nullopt},
      {"Japan1", 23060, std::nullopt},
      // Japan1 U+FF0E has two CIDs; both keep the character.
      {"Japan1", 637, 0xFF0E},
      {"Japan1", 8274, 0xFF0E},
  };
  // The rows without a value cover the three ways to miss: CID 0 lies before the first pair, 23060
  // is one past Japan1's last, and 8094 is a gap inside Korea1.
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_of(c.ordering, c.cid), c.unicode) << c.ordering << " " << c.cid;
  }
}

}  // namespace
}  // namespace tavlo::parser::data
