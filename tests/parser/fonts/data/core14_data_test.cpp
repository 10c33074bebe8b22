/*
 * Checks the width and Unicode tables of the standard fonts. The Latin width tables have no keys
 * of their own: entry i belongs to the character at GLYPH_ORDER[i], so order and widths can only
 * change together. Symbol and ZapfDingbats are stored by character code instead, each with one
 * table of widths and one of Unicode values, where 0 means that the code has none.
 */
#include "tavlo/parser/fonts/data/core14_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace tavlo::parser::core14_data {
namespace {

// Finds the character's position in the sorted glyph order and reads the width at the same
// position. U+0041 is at 0x41 - 0x20 = 33, because the order starts with the unbroken range from
// U+0020, so entry 33 of HELVETICA is 667.
uint16_t width_of(const WidthTable& table, uint32_t unicode) {
  auto it = std::lower_bound(GLYPH_ORDER.begin(), GLYPH_ORDER.end(), unicode);
  if (it == GLYPH_ORDER.end() || *it != unicode) {
    // The ASSERT macros need a function returning void, so the failure is recorded and 0 returned.
    ADD_FAILURE() << "U+" << std::hex << unicode << " is not in the glyph order";
    return 0;
  }
  return table.at(static_cast<size_t>(it - GLYPH_ORDER.begin()));
}

// One character added or removed here would move the widths of all that follow it. Soft hyphen and
// no-break space are not in the set.
TEST(Core14Data, GlyphOrderIsTheSharedLatinSet) {
  // Inclusive ranges in ascending order, which expand to 315 characters.
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {0x0020, 0x007E}, {0x00A1, 0x00AC}, {0x00AE, 0x0107}, {0x010C, 0x0113}, {0x0116, 0x011B},
      {0x011E, 0x011F}, {0x0122, 0x0123}, {0x012A, 0x012B}, {0x012E, 0x0131}, {0x0136, 0x0137},
      {0x0139, 0x013E}, {0x0141, 0x0148}, {0x014C, 0x014D}, {0x0150, 0x015B}, {0x015E, 0x0165},
      {0x016A, 0x016B}, {0x016E, 0x0173}, {0x0178, 0x017E}, {0x0192, 0x0192}, {0x0218, 0x0219},
      {0x02C6, 0x02C7}, {0x02D8, 0x02DD}, {0x2013, 0x2014}, {0x2018, 0x201A}, {0x201C, 0x201E},
      {0x2020, 0x2022}, {0x2026, 0x2026}, {0x2030, 0x2030}, {0x2039, 0x203A}, {0x2044, 0x2044},
      {0x20AC, 0x20AC}, {0x2122, 0x2122}, {0x2202, 0x2202}, {0x2206, 0x2206}, {0x2211, 0x2212},
      {0x221A, 0x221A}, {0x2260, 0x2260}, {0x2264, 0x2265}, {0x25CA, 0x25CA}, {0xF6C3, 0xF6C3},
      {0xFB01, 0xFB02},
  };
  std::vector<uint32_t> expected;
  for (auto [lo, hi] : ranges) {
    for (uint32_t u = lo; u <= hi; ++u) expected.push_back(u);
  }
  EXPECT_EQ(std::vector<uint32_t>(GLYPH_ORDER.begin(), GLYPH_ORDER.end()), expected);
}

TEST(Core14Data, LatinWidthRows) {
  struct Case {
    const char* font;
    const WidthTable& table;
    uint32_t unicode;
    uint16_t width;
  };
  // Widths are in thousandths of the font size. Times-Roman and Times-Bold agree on the space
  // (250) and on A (722), so a swap of the two shows only in the rows for a (444 and 500) and
  // minus (564 and 570).
  const Case cases[] = {
      {"Helvetica", HELVETICA, 0x20, 278},
      {"Helvetica", HELVETICA, 'A', 667},
      {"Helvetica", HELVETICA, 'a', 556},
      {"Helvetica", HELVETICA, 0x40, 1015},
      {"Helvetica", HELVETICA, 0x2212, 584},
      {"Helvetica", HELVETICA, 0xFB01, 500},
      {"Helvetica-Bold", HELVETICA_BOLD, 0x20, 278},
      {"Helvetica-Bold", HELVETICA_BOLD, 'A', 722},
      {"Helvetica-Bold", HELVETICA_BOLD, 'a', 556},
      {"Helvetica-Bold", HELVETICA_BOLD, 0xFB01, 611},
      {"Times-Roman", TIMES_ROMAN, 0x20, 250},
      {"Times-Roman", TIMES_ROMAN, 'A', 722},
      {"Times-Roman", TIMES_ROMAN, 'a', 444},
      {"Times-Roman", TIMES_ROMAN, 0x2212, 564},
      {"Times-Bold", TIMES_BOLD, 0x20, 250},
      {"Times-Bold", TIMES_BOLD, 'A', 722},
      {"Times-Bold", TIMES_BOLD, 'a', 500},
      {"Times-Bold", TIMES_BOLD, 0x2212, 570},
      {"Times-Italic", TIMES_ITALIC, 0x20, 250},
      {"Times-Italic", TIMES_ITALIC, 'A', 611},
      {"Times-Italic", TIMES_ITALIC, 'a', 500},
      {"Times-Italic", TIMES_ITALIC, 0x2212, 675},
      {"Times-BoldItalic", TIMES_BOLD_ITALIC, 0x20, 250},
      {"Times-BoldItalic", TIMES_BOLD_ITALIC, 'A', 667},
      {"Times-BoldItalic", TIMES_BOLD_ITALIC, 'a', 500},
      {"Times-BoldItalic", TIMES_BOLD_ITALIC, 0x2212, 606},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(width_of(c.table, c.unicode), c.width) << c.font << " U+" << std::hex << c.unicode;
  }
}

TEST(Core14Data, CourierIsMonospacedAndObliquesShareWidths) {
  for (const WidthTable* t : {&COURIER, &COURIER_BOLD, &COURIER_OBLIQUE, &COURIER_BOLD_OBLIQUE}) {
    for (uint16_t w : *t) ASSERT_EQ(w, 600);
  }
  EXPECT_EQ(HELVETICA_OBLIQUE, HELVETICA);
  EXPECT_EQ(HELVETICA_BOLD_OBLIQUE, HELVETICA_BOLD);
  // Rules out one table having been copied over another, which the equalities above would not
  // notice.
  EXPECT_NE(HELVETICA, HELVETICA_BOLD);
  EXPECT_NE(TIMES_ROMAN, TIMES_ITALIC);
}

// An exact comparison works because an empty code stores a literal zero and is not the result of a
// calculation.
std::vector<int> zero_codes(const std::array<float, 256>& widths) {
  std::vector<int> out;
  for (int c = 0; c < 256; ++c) {
    if (widths[c] == 0.0f) out.push_back(c);
  }
  return out;
}

// Expands inclusive ranges in the order given. They must be listed in ascending order to compare
// equal with the result of zero_codes.
std::vector<int> code_ranges(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> out;
  for (auto [lo, hi] : ranges) {
    for (int c = lo; c <= hi; ++c) out.push_back(c);
  }
  return out;
}

TEST(Core14Data, SymbolAndDingbatsWidthsByCode) {
  // These gaps leave Symbol 256 - 67 = 189 codes with a width, and ZapfDingbats 256 - 54 = 202.
  EXPECT_EQ(zero_codes(SYMBOL_WIDTHS), code_ranges({{0, 31}, {127, 159}, {240, 240}, {255, 255}}));
  EXPECT_EQ(zero_codes(ZAPF_DINGBATS_WIDTHS),
            code_ranges({{0, 31}, {127, 127}, {142, 160}, {240, 240}, {255, 255}}));
  struct Case {
    const std::array<float, 256>& widths;
    int code;
    float width;
  };
  const Case cases[] = {
      {SYMBOL_WIDTHS, 32, 250},        {SYMBOL_WIDTHS, 34, 713},
      {SYMBOL_WIDTHS, 65, 722},        {SYMBOL_WIDTHS, 97, 631},
      {SYMBOL_WIDTHS, 160, 750},       {SYMBOL_WIDTHS, 252, 494},
      {SYMBOL_WIDTHS, 253, 494},       {SYMBOL_WIDTHS, 254, 494},
      {ZAPF_DINGBATS_WIDTHS, 32, 278}, {ZAPF_DINGBATS_WIDTHS, 33, 974},
      {ZAPF_DINGBATS_WIDTHS, 65, 692},
  };
  for (const Case& c : cases) EXPECT_EQ(c.widths[c.code], c.width) << c.code;
  // Codes 128 to 141 have widths but no Unicode value, so they can be reached only by code.
  const float dingbats_128_141[] = {390, 390, 317, 317, 276, 276, 509,
                                    509, 410, 410, 234, 234, 334, 334};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(ZAPF_DINGBATS_WIDTHS[128 + i], dingbats_128_141[i]) << i;
}

// Counts nonzero entries; the lambda's result converts to bool.
size_t mapped(const std::array<uint32_t, 256>& table) {
  return static_cast<size_t>(
      std::count_if(table.begin(), table.end(), [](uint32_t u) { return u; }));
}

TEST(Core14Data, SymbolUnicode) {
  EXPECT_EQ(mapped(SYMBOL_UNICODE), 160u);
  // Private-use targets are left out, like the codes the encoding leaves empty.
  const std::vector<int> private_use = code_ranges({{0x60, 0x60},
                                                    {0xBD, 0xBE},
                                                    {0xD2, 0xD4},
                                                    {0xE2, 0xE4},
                                                    {0xE6, 0xF0},
                                                    {0xF4, 0xF4},
                                                    {0xF6, 0xFE}});
  // The list holds 30 codes. 0xF0 has no width either, so 29 of the 189 codes with a width lack a
  // character, which gives the 160 above.
  for (int c : private_use) EXPECT_EQ(SYMBOL_UNICODE[c], 0u) << std::hex << c;
  struct Case {
    int code;
    uint32_t unicode;
  };
  // The code for the ASCII hyphen, 0x2D, is the minus sign in this font.
  const Case cases[] = {{0x20, 0x0020}, {0x41, 0x0391}, {0x44, 0x0394}, {0x57, 0x03A9},
                        {0x6D, 0x00B5}, {0xA0, 0x20AC}, {0xA4, 0x2044}, {0x2D, 0x2212},
                        {0x1F, 0},      {0x7F, 0},      {0xFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(SYMBOL_UNICODE[c.code], c.unicode) << std::hex << c.code;
}

TEST(Core14Data, DingbatsUnicode) {
  EXPECT_EQ(mapped(ZAPF_DINGBATS_UNICODE), 188u);
  // These 14 codes are the difference between the 202 that have a width and the 188 that have a
  // character.
  for (int c = 0x80; c <= 0x8D; ++c) EXPECT_EQ(ZAPF_DINGBATS_UNICODE[c], 0u) << c;
  struct Case {
    int code;
    uint32_t unicode;
  };
  const Case cases[] = {{0x20, 0x0020}, {0x21, 0x2701}, {0x48, 0x2605}, {0xA8, 0x2663},
                        {0xD5, 0x2192}, {0xFE, 0x27BE}, {0xF0, 0},      {0xFF, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZAPF_DINGBATS_UNICODE[c.code], c.unicode) << std::hex << c.code;
  }
}

}  // namespace
}  // namespace tavlo::parser::core14_data
