#include "tavlo/parser/layout/bidi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavlo::parser::bidi::contains_rtl;
using tavlo::parser::bidi::reorder_bidi;

TEST(ContainsRtl, OnlyTheListedBlocksCount) {
  struct Case {
    const char* text;
    bool rtl;
  };
  const Case cases[] = {
      {"", false},
      {"plain ascii", false},
      {"ab\u05D0cd", true},  // one Hebrew letter among Latin ones
      {"\uFB1D", false},     // Hebrew presentation form: not counted
      {"\u0860", false},     // between Mandaic and Arabic Extended-A
      {"\u085F", true},      // last of Mandaic
      {"\u08A0", true},      // Arabic Extended-A
      {"\uFE8D", true},      // Arabic presentation form B
      {"\uFDFF", true},
      {"\U00010800", false},  // outside the BMP
      {"\u0627\u0644", true},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_rtl(c.text), c.rtl) << c.text;
}

TEST(ReorderBidi, TextWithoutRtlComesBackByteForByte) {
  // NFKC would change both of these; text without RTL is not normalised.
  for (const char* text : {"\uFB01nd", "\uFF21\uFF22", "abc", "", "caf\u00E9 x"}) {
    EXPECT_EQ(reorder_bidi(text), text);
  }
}

TEST(ReorderBidi, LogicalOrderBecomesDisplayOrder) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // Five Hebrew letters alef bet gimel dalet he, reversed.
      {"hebrew letters", "\u05D0\u05D1\u05D2\u05D3\u05D4", "\u05D4\u05D3\u05D2\u05D1\u05D0"},
      // First strong character Latin: an LTR paragraph, only the Hebrew word turns.
      {"latin first", "abc \u05D0\u05D1\u05D2", "abc \u05D2\u05D1\u05D0"},
      // European digits keep their order inside reversed Hebrew.
      {"number in hebrew", "\u05D0\u05D1 123 \u05D2", "\u05D2 123 \u05D1\u05D0"},
      // Presentation forms alef (isolated) and lam (isolated) become the standard letters.
      {"presentation forms", "\uFE8D\uFEDD", "\u0644\u0627"},
      // Each paragraph on its own, its separator left after it.
      {"two paragraphs", "\u05D0\u05D1\nxy \u05D2\u05D3", "\u05D1\u05D0\nxy \u05D3\u05D2"},
      {"crlf", "\u05D0\u05D1\r\n\u05D2\u05D3", "\u05D1\u05D0\r\n\u05D3\u05D2"},
      // No mirroring: the parentheses keep their code points, reversed in place.
      {"no mirroring", "\u05D0(\u05D1)", ")\u05D1(\u05D0"},
      // Arabic word "salam" in logical order comes out reversed.
      {"arabic", "\u0633\u0644\u0627\u0645", "\u0645\u0627\u0644\u0633"},
  };
  for (const Case& c : cases) EXPECT_EQ(reorder_bidi(c.in), c.out) << c.name;
}

TEST(ReorderBidi, ReorderingTwiceRestoresAPlainRtlRun) {
  const std::string text = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
  EXPECT_EQ(reorder_bidi(reorder_bidi(text)), text);
}

}  // namespace
