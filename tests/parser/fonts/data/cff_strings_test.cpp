/*
 * Checks the standard strings of the CFF format and standard_string(), which turns an identifier
 * into its text and gives nothing beyond the table.
 */
#include "tavlo/parser/fonts/data/cff_strings.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace tavlo::parser::cff_strings {
namespace {

TEST(CffStrings, KnownIdentifiers) {
  struct Case {
    uint32_t sid;
    std::string_view text;
  };
  // Identifiers are positions in the table, so a lost entry would shift all later rows. From 379
  // on the rows are version and weight strings instead of glyph names.
  const Case cases[] = {
      {0, ".notdef"},     {1, "space"},         {34, "A"},
      {95, "asciitilde"}, {109, "fi"},          {111, "endash"},
      {228, "zcaron"},    {229, "exclamsmall"}, {378, "Ydieresissmall"},
      {379, "001.000"},   {389, "Roman"},       {390, "Semibold"},
  };
  for (const Case& c : cases) {
    auto got = standard_string(c.sid);
    ASSERT_TRUE(got.has_value()) << c.sid;
    EXPECT_EQ(*got, c.text) << c.sid;
  }
}

TEST(CffStrings, IdentifiersFrom391AreTheFontsOwn) {
  EXPECT_EQ(STANDARD_STRINGS.size(), 391u);
  // 391 is the first identifier past the end.
  EXPECT_FALSE(standard_string(391).has_value());
  EXPECT_FALSE(standard_string(65535).has_value());
}

TEST(CffStrings, StringsAreUniqueAndNonEmpty) {
  std::set<std::string_view> seen;
  for (std::string_view s : STANDARD_STRINGS) {
    EXPECT_FALSE(s.empty());
    EXPECT_TRUE(seen.insert(s).second) << s;
  }
}

}  // namespace
}  // namespace tavlo::parser::cff_strings
