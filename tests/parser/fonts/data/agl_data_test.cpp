/*
 * Checks the table that gives one Unicode value per glyph name, and find(), which searches it. The
 * search depends on the order that the first test establishes.
 */
#include "tavlo/parser/fonts/data/agl_data.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tavlo::parser::agl_data {
namespace {

// Strictly less for each adjacent pair rules out duplicates as well as wrong order.
TEST(AglData, SortedByNameBytesWithoutDuplicates) {
  ASSERT_EQ(AGL.size(), 4281u);
  for (size_t i = 1; i < AGL.size(); ++i) {
    ASSERT_LT(AGL[i - 1].name, AGL[i].name) << "at " << i;
  }
}

TEST(AglData, KnownRows) {
  struct Case {
    std::string_view name;
    uint32_t unicode;
  };
  // Omega and Delta are the ohm and increment signs here; the Greek capital Omega has its own
  // name, Omegagreek.
  const Case cases[] = {
      {"A", 0x0041},
      {"Euro", 0x20AC},
      {"Omega", 0x2126},
      {"Omegagreek", 0x03A9},
      {"Delta", 0x2206},
      {"mu", 0x00B5},
      {"fi", 0xFB01},
      {"commaaccent", 0xF6C3},
      {"minus", 0x2212},
      {"hyphen", 0x002D},
      {"sfthyphen", 0x00AD},
      {"nbspace", 0x00A0},
      // The list maps this name to two characters; only the first is kept.
      {"dalethatafpatah", 0x05D3},
  };
  for (const Case& c : cases) {
    auto got = find(c.name);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.unicode) << c.name;
  }
}

TEST(AglData, LookupIsExactAndCaseSensitive) {
  // find() does no parsing: suffixes such as ".sc" and computed names such as uni0041 are left to
  // the caller.
  const std::string_view misses[] = {"", "a.sc", "OMEGA", "omega ", "uni0041", "g1234", "Aa"};
  for (std::string_view name : misses) {
    EXPECT_FALSE(find(name).has_value()) << name;
  }
  // The first and last names bound the binary search.
  EXPECT_EQ(find(AGL.front().name), AGL.front().unicode);
  EXPECT_EQ(find(AGL.back().name), AGL.back().unicode);
}

// Private-use values such as U+F6C3 for commaaccent are allowed.
TEST(AglData, ValuesAreSingleBmpCharacters) {
  for (const AglEntry& e : AGL) {
    EXPECT_GT(e.unicode, 0u) << e.name;
    EXPECT_LT(e.unicode, 0x10000u) << e.name;
    EXPECT_FALSE(e.unicode >= 0xD800 && e.unicode <= 0xDFFF) << e.name;
  }
}

}  // namespace
}  // namespace tavlo::parser::agl_data
