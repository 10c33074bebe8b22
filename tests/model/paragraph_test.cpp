/*
 * Checks the text of paragraphs, including their list markers, and the number formatting behind
 * those markers. The paragraph cases combine runs, breaks, links and images with list styles,
 * while format_number and to_roman are also called directly to reach the edges of each numbering
 * style.
 */
#include "tavlo/model/paragraph.h"

#include <gtest/gtest.h>

namespace tavlo::model {
namespace {

Paragraph run_break_run() {
  Paragraph p;
  p.content.emplace_back(TextRun{"first", {}});
  p.content.emplace_back(LineBreak{});
  p.content.emplace_back(TextRun{"second", {}});
  return p;
}

ParagraphStyle list_style(ListStyle style, std::optional<uint32_t> item_number) {
  ParagraphStyle s;
  s.list_info = ListInfo{style, 2, item_number};
  return s;
}

TEST(ParagraphPlainText, Cases) {
  struct Case {
    const char* name;
    Paragraph paragraph;
    std::string expected;
  };
  // The marker is written once, in front of the whole paragraph: item 4 in lower roman gives "iv.
  // first", and the line after the break carries no marker.
  Paragraph roman = run_break_run();
  roman.style = list_style(OrderedList{1, NumberStyle::LowerRoman}, 4);
  // The list starts at 5, yet without an item number the marker is "1.", so the start value is not
  // used as a substitute.
  Paragraph no_number = Paragraph::with_text("item");
  no_number.style = list_style(OrderedList{5, NumberStyle::Decimal}, std::nullopt);
  Paragraph bullet = Paragraph::with_text("point");
  bullet.style = list_style(UnorderedList{U'\u2022'}, std::nullopt);
  // The item number 3 has no effect in an unordered list, where the marker is just the list's own
  // character.
  Paragraph dash = Paragraph::with_text("point");
  dash.style = list_style(UnorderedList{U'-'}, 3);
  // Pieces are joined without added spaces. "see " and "here" are followed by nothing for img1,
  // which has no alt text, and then by "a cat", giving "see herea cat".
  Paragraph mixed;
  TextStyle bold;
  bold.bold = true;
  mixed.content.emplace_back(TextRun{"see ", bold});
  mixed.content.emplace_back(Link{"here", "https://example.com", "title"});
  mixed.content.emplace_back(InlineImage{"img1", std::nullopt});
  mixed.content.emplace_back(InlineImage{"img2", "a cat"});
  const Case cases[] = {
      {"run, break, run", run_break_run(), "first\nsecond"},
      {"lower roman item 4", roman, "iv. first\nsecond"},
      {"missing item number is 1, not start", no_number, "1. item"},
      {"bullet marker", bullet, "\u2022 point"},
      {"own marker character", dash, "- point"},
      {"link text only, image alt text only", mixed, "see herea cat"},
      {"empty run", Paragraph::with_text(""), ""},
      {"no content", Paragraph{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.paragraph.plain_text(), c.expected) << c.name;
}

TEST(FormatNumber, Cases) {
  struct Case {
    NumberStyle style;
    uint32_t n;
    std::string expected;
  };
  // Letters count without a zero digit: 26 is z, 27 is aa, 702 = 26 * 26 + 26 is zz and 703 is
  // aaa. Zero gives "a" just as 1 does, while in roman it gives an empty text.
  const Case cases[] = {
      {NumberStyle::Decimal, 0, "0"},
      {NumberStyle::Decimal, 42, "42"},
      {NumberStyle::Decimal, 4294967295u, "4294967295"},
      {NumberStyle::LowerAlpha, 0, "a"},
      {NumberStyle::LowerAlpha, 1, "a"},
      {NumberStyle::LowerAlpha, 26, "z"},
      {NumberStyle::LowerAlpha, 27, "aa"},
      {NumberStyle::LowerAlpha, 702, "zz"},
      {NumberStyle::LowerAlpha, 703, "aaa"},
      {NumberStyle::UpperAlpha, 3, "C"},
      {NumberStyle::UpperAlpha, 28, "AB"},
      {NumberStyle::UpperRoman, 1994, "MCMXCIV"},
      {NumberStyle::UpperRoman, 4000, "MMMM"},
      {NumberStyle::UpperRoman, 0, ""},
      {NumberStyle::LowerRoman, 0, ""},
      {NumberStyle::LowerRoman, 49, "xlix"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.style, c.n), c.expected) << int(c.style) << " " << c.n;
  }
}

TEST(ToRoman, Cases) {
  struct Case {
    uint32_t n;
    const char* expected;
  };
  // Subtractive pairs are used up to 900. From 4000 on, M simply repeats, so 5001 is five times M
  // and then I.
  const Case cases[] = {
      {1, "I"},   {4, "IV"},   {9, "IX"},   {14, "XIV"},         {40, "XL"},
      {90, "XC"}, {400, "CD"}, {900, "CM"}, {3999, "MMMCMXCIX"}, {5001, "MMMMMI"}};
  for (const auto& c : cases) EXPECT_EQ(paragraph::to_roman(c.n), c.expected) << c.n;
}

}  // namespace
}  // namespace tavlo::model
