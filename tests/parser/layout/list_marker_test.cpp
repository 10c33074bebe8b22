/*
 * Pins down how the opening of a line is read: as a list item, as a signed number, as a marker, or
 * as a bare section number. The first table puts each string through three functions, whose
 * answers need not agree: "2)  Apples" has a numbered marker, yet opens_a_list_item is false for
 * it. The second table covers strings that consist of a section number and nothing else.
 */
#include "tavlo/parser/layout/list_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tavlo::parser::layout::detect_list_marker;
using tavlo::parser::layout::is_bare_section_number;
using tavlo::parser::layout::ListMarker;
using tavlo::parser::layout::opens_a_list_item;
using tavlo::parser::layout::opens_with_signed_number;

TEST(ListMarkers, BulletsSignsAndNumbers) {
  struct Case {
    std::string text;
    bool list_item;
    bool signed_number;
    // Holds the kind, the number (0 for bullets) and the byte offset where the item's text starts.
    // In "  2)  Apples" two blanks, the two marker characters and two more blanks give 6; a
    // no-break space takes two bytes in UTF-8, so "4." followed by one gives 4.
    std::optional<ListMarker> marker;
  };
  using K = ListMarker::Kind;
  // A number needs a dot or parenthesis and then white space or the end of the text, so "5."
  // passes while "3)x" and "1.5" fail. Three digits are accepted, as in "007.", but the four of
  // "1000." are not. Between dashes, "mid" uses only Roman digits but forms no numeral, so its
  // dash stays a bullet.
  const Case cases[] = {
      {"", false, false, std::nullopt},
      {"   ", false, false, std::nullopt},
      {"\u2022", true, false, ListMarker{K::Bullet, 0, 3}},  // a lone bullet: text_start = length
      {"- item", true, false, ListMarker{K::Bullet, 0, 2}},
      {"-item", true, false, ListMarker{K::Bullet, 0, 1}},
      {"-", true, false, ListMarker{K::Bullet, 0, 1}},  // no second character, no sign
      {"-5", false, true, std::nullopt},
      {"\u20133.2", false, true, std::nullopt},  // en dash before a number
      {"-.5", false, true, std::nullopt},
      {"\u2014 note", true, false, ListMarker{K::Bullet, 0, 4}},  // em dash is not a sign
      {"+ item", false, false, std::nullopt},                     // plus is neither
      {"+5", false, false, std::nullopt},
      {"\u2212"
       "7",
       false, true, std::nullopt},                               // minus sign: not a bullet either
      {"\u2460Item", true, false, ListMarker{K::Bullet, 0, 3}},  // circled digit one
      {"\u3147 \uD56D\uBAA9", true, false, ListMarker{K::Bullet, 0, 4}},
      {"  2)  Apples", false, false, ListMarker{K::Numbered, 2, 6}},
      {"007. x", false, false, ListMarker{K::Numbered, 7, 5}},
      {"1000. x", false, false, std::nullopt},
      {"5.", false, false, ListMarker{K::Numbered, 5, 2}},
      {"12.", false, false, ListMarker{K::Numbered, 12, 3}},
      {"3) x", false, false, ListMarker{K::Numbered, 3, 3}},
      {"1.5", false, false, std::nullopt},
      {"3)x", false, false, std::nullopt},
      {"a)", false, false, std::nullopt},
      {"(1)", false, false, std::nullopt},
      {"12", false, false, std::nullopt},
      {"4.\u00A0Done", false, false, ListMarker{K::Numbered, 4, 4}},  // no-break space is white
      // A number framed by dashes is a page number; a dash before a number alone marks an item.
      {"- 3 -", true, false, std::nullopt},
      {" \u2013 12\u2013 ", true, false, std::nullopt},
      {"\u2014 7 -", true, false, std::nullopt},
      {"- 3", true, false, ListMarker{K::Bullet, 0, 2}},
      {"- 3 - 4", true, false, ListMarker{K::Bullet, 0, 2}},
      {"- 3 items -", true, false, ListMarker{K::Bullet, 0, 2}},
      {"- iv -", true, false, std::nullopt},
      {"\u2013 XII \u2013", true, false, std::nullopt},
      {"\u2014iii\u2014", true, false, std::nullopt},
      {"- iv", true, false, ListMarker{K::Bullet, 0, 2}},
      {"- mid -", true, false, ListMarker{K::Bullet, 0, 2}},
      {"- iV -", true, false, ListMarker{K::Bullet, 0, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opens_a_list_item(c.text), c.list_item) << c.text;
    EXPECT_EQ(opens_with_signed_number(c.text), c.signed_number) << c.text;
    EXPECT_EQ(detect_list_marker(c.text), c.marker) << c.text;
  }
}

TEST(ListMarkers, BareSectionNumbers) {
  struct Case {
    const char* text;
    bool bare;
  };
  // Four dotted parts pass and five do not. The Roman cases sit on both sides of a limit, with
  // CCLXVI (266) accepted and CCLXVII (267) refused. Lower-case "iv" fails here, although the
  // first table accepts it between dashes.
  const Case cases[] = {
      {"", false},        {".", false},         {"7", true},          {"3.2", true},
      {"10.4.1.2", true}, {"12.", true},        {" 4.1 ", true},      {"1.2.3.4", true},
      {"1..2", false},    {"1234", false},      {"1.2.3.4.5", false}, {"IV", true},
      {"XII.", true},     {"IV.", true},        {"CCLXVI", true},     {"CCLXVII", false},
      {"MD", false},      {"iv", false},        {"A", true},          {"B.", true},
      {"AB", false},      {"4.2 Title", false}, {"1.", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_bare_section_number(c.text), c.bare) << c.text;
}

}  // namespace
