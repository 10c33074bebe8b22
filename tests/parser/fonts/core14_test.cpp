/*
 * Checks how a PDF BaseFont name is resolved to a standard font, and which widths and built-in
 * encoding that font then gives. Names go in through from_base_font, and split_family shows the
 * underlying split into a family and the rest that carries the style. For Latin fonts a width is
 * found in two steps, code to character through an EncodingMap and character to width, while
 * Symbol and ZapfDingbats hold widths directly by code. The last test covers from_unicode_table,
 * which turns a plain 256-entry array into such a map.
 */
#include "tavlo/parser/fonts/core14.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavlo::parser::core14 {
namespace {

using namespace core14_data;
using encoding::BaseEncoding;
using encoding::EncodingMap;

// The family must match in its exact case, so "helvetica" fails, while style words match in any
// case. An unrecognised name gives nullopt instead of a nearest guess.
TEST(StandardFont, FromBaseFont) {
  struct Case {
    std::string name;
    std::optional<StandardFont> expected;
  };
  // Wraps the font in an optional so that a row can hold either a font or nullopt.
  const auto latin = [](const WidthTable& t) { return std::optional(StandardFont::latin(t)); };
  // A subset tag counts only as six capital letters and a plus: five, seven, lower-case letters or
  // a digit leave it in place and the name fails. After the tag, Symbol and ZapfDingbats must be
  // the whole name. ABCDEF+TimesNewRomanPS-BoldMT loses its tag, is Times with the rest
  // "PS-BoldMT", and Bold selects TIMES_BOLD.
  const Case cases[] = {
      {"Helvetica", latin(HELVETICA)},
      {"Helvetica-Bold", latin(HELVETICA_BOLD)},
      {"Helvetica-Oblique", latin(HELVETICA_OBLIQUE)},
      {"Helvetica-BoldOblique", latin(HELVETICA_BOLD_OBLIQUE)},
      {"Arial", latin(HELVETICA)},
      {"ArialMT", latin(HELVETICA)},
      {"Arial-BoldMT", latin(HELVETICA_BOLD)},
      {"Arial,Bold", latin(HELVETICA_BOLD)},
      {"Arial,BoldItalic", latin(HELVETICA_BOLD_OBLIQUE)},
      {"Arial-ItalicMT", latin(HELVETICA_OBLIQUE)},
      {"Times-Roman", latin(TIMES_ROMAN)},
      {"Times-Bold", latin(TIMES_BOLD)},
      {"Times-Italic", latin(TIMES_ITALIC)},
      {"Times-BoldItalic", latin(TIMES_BOLD_ITALIC)},
      {"TimesNewRomanPS-BoldItalicMT", latin(TIMES_BOLD_ITALIC)},
      {"TimesNewRomanPSMT", latin(TIMES_ROMAN)},
      {"TimesNewRoman,Bold", latin(TIMES_BOLD)},
      {"Courier", latin(COURIER)},
      {"Courier-BoldOblique", latin(COURIER_BOLD_OBLIQUE)},
      {"CourierNewPSMT", latin(COURIER)},
      {"CourierNew,Italic", latin(COURIER_OBLIQUE)},
      {"CourierNewPS-BoldMT", latin(COURIER_BOLD)},
      {"Helvetica-Narrow-Bold", latin(HELVETICA_BOLD)},  // other style words change nothing
      {"Helvetica-BOLD", latin(HELVETICA_BOLD)},         // style words in any case
      {"Symbol", StandardFont::symbol()},
      {"ZapfDingbats", StandardFont::zapf_dingbats()},
      {"ABCDEF+Helvetica", latin(HELVETICA)},
      {"ABCDEF+Symbol", StandardFont::symbol()},
      {"ABCDEF+TimesNewRomanPS-BoldMT", latin(TIMES_BOLD)},
      {"ABCDE+Helvetica", std::nullopt},
      {"abcdef+Helvetica", std::nullopt},
      {"ABCDE1+Helvetica", std::nullopt},
      {"ABCDEFG+Helvetica", std::nullopt},
      {"Symbol,Bold", std::nullopt},
      {"SymbolMT", std::nullopt},
      {"ZapfDingbatsITC", std::nullopt},
      {"CourierNewBold", std::nullopt},
      {"ArialNarrow", std::nullopt},
      {"Arial Bold", std::nullopt},
      {"HelveticaNeue", std::nullopt},
      {"helvetica", std::nullopt},
      {"Times", latin(TIMES_ROMAN)},
      {"TimesM", std::nullopt},  // one byte after the prefix is not enough for MT or PS
      {"", std::nullopt},
      {"Helvetica\xFF", std::nullopt},
      {std::string("Helvetica\xC3", 10), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StandardFont::from_base_font(c.name), c.expected) << c.name;
  }
}

// The rest keeps its leading separator and must be empty or begin with a comma, a hyphen, MT or
// PS. Long family names have to win over short ones: taking "Times" from TimesNewRomanPS-BoldMT
// would leave "NewRomanPS-BoldMT", which has no accepted beginning.
TEST(SplitFamily, PrefixesAndRest) {
  struct Case {
    std::string name;
    std::optional<FamilySplit> expected;
  };
  const Case cases[] = {
      {"Arial,BoldItalic", FamilySplit{Family::Helvetica, ",BoldItalic"}},
      {"TimesNewRomanPS-BoldMT", FamilySplit{Family::Times, "PS-BoldMT"}},
      {"CourierNew", FamilySplit{Family::Courier, ""}},
      {"Courier-Oblique", FamilySplit{Family::Courier, "-Oblique"}},
      {"HelveticaMT", FamilySplit{Family::Helvetica, "MT"}},
      {"Times-Roman", FamilySplit{Family::Times, "-Roman"}},
      {"TimesNewRomanBold", std::nullopt},
      {"ArialPS", FamilySplit{Family::Helvetica, "PS"}},
      {"ArialMs", std::nullopt},
      {"Garamond", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_family(c.name), c.expected) << c.name;
}

// A width of 0 stands for both a code without a character and a character outside the Latin glyph
// set.
TEST(StandardFont, WidthsByCodeFollowTheEncoding) {
  const EncodingMap win = encoding::build_encoding_map(BaseEncoding::WinAnsi, {});
  const auto helvetica = StandardFont::latin(HELVETICA).widths_by_code(win);
  EXPECT_EQ(helvetica[32], 278.0f);
  EXPECT_EQ(helvetica['A'], 667.0f);
  EXPECT_EQ(helvetica['a'], 556.0f);
  EXPECT_EQ(helvetica['@'], 1015.0f);
  EXPECT_EQ(helvetica[0x80], 556.0f);  // euro
  EXPECT_EQ(helvetica[0x95], 350.0f);  // bullet
  EXPECT_EQ(helvetica[0x7F], 350.0f);  // the unused codes are bullets too
  EXPECT_EQ(helvetica[0x81], 350.0f);
  EXPECT_EQ(helvetica[0x1F], 0.0f);  // no character
  EXPECT_EQ(helvetica[0xAD], 0.0f);  // soft hyphen is not among the glyphs
  EXPECT_EQ(helvetica[0xA0], 0.0f);  // nor is the no-break space
  EXPECT_EQ(helvetica[0x00], 0.0f);

  // With no base encoding, the two differences replace their codes and the rest is still filled
  // in: the space keeps its 250. Code 'a' now gives 556, the width of fi, and not the 444 of the
  // letter a in Times-Roman.
  const EncodingMap fi_at_a =
      encoding::build_encoding_map(std::nullopt, {{'a', "fi"}, {'b', "minus"}});
  const auto times = StandardFont::latin(TIMES_ROMAN).widths_by_code(fi_at_a);
  EXPECT_EQ(times['a'], 556.0f);
  EXPECT_EQ(times['b'], 564.0f);
  EXPECT_EQ(times[' '], 250.0f);

  const auto courier = StandardFont::latin(COURIER_BOLD).widths_by_code(win);
  EXPECT_EQ(courier['W'], 600.0f);
  EXPECT_EQ(courier[0x81], 600.0f);
}

TEST(StandardFont, SymbolAndDingbatsWidthsIgnoreTheMap) {
  const EncodingMap win = encoding::build_encoding_map(BaseEncoding::WinAnsi, {});
  const EncodingMap empty;
  // If the map were consulted, the empty one would turn these widths into 0.
  for (const EncodingMap* map : {&win, &empty}) {
    const auto symbol = StandardFont::symbol().widths_by_code(*map);
    EXPECT_EQ(symbol[65], 722.0f);
    EXPECT_EQ(symbol[32], 250.0f);
    EXPECT_EQ(symbol[0], 0.0f);
    const auto dingbats = StandardFont::zapf_dingbats().widths_by_code(*map);
    EXPECT_EQ(dingbats[33], 974.0f);
    EXPECT_EQ(dingbats[127], 0.0f);
  }
}

TEST(StandardFont, BuiltinEncodings) {
  // The font is a temporary that is gone after this statement, so the returned reference must not
  // point into it.
  const EncodingMap& standard = StandardFont::latin(TIMES_ROMAN).builtin_encoding();
  EXPECT_EQ(standard, encoding::build_encoding_map(BaseEncoding::Standard, {}));
  // Compares addresses: Latin fonts share one map object, whatever their width table.
  EXPECT_EQ(&standard, &StandardFont::latin(COURIER).builtin_encoding());

  const EncodingMap& symbol = StandardFont::symbol().builtin_encoding();
  EXPECT_EQ(symbol.size(), 160u);
  EXPECT_EQ(symbol.get(0x61), char32_t{0x03B1});
  // Symbol's Delta and Omega are the Greek letters, not U+2206 and U+2126, which the glyph list
  // gives for those names. Its mu is U+00B5 in both places.
  EXPECT_EQ(symbol.get(0x44), char32_t{0x0394});
  EXPECT_EQ(symbol.get(0x57), char32_t{0x03A9});
  EXPECT_EQ(symbol.get(0x6D), char32_t{0x00B5});
  EXPECT_EQ(symbol.get(0xA0), char32_t{0x20AC});
  EXPECT_EQ(symbol.get(0x60), std::nullopt);  // private-use target left out

  const EncodingMap& dingbats = StandardFont::zapf_dingbats().builtin_encoding();
  EXPECT_EQ(dingbats.size(), 188u);
  // The font has a glyph and a width at this code, but no Unicode value.
  EXPECT_EQ(dingbats.get(0x80), std::nullopt);
  EXPECT_EQ(dingbats.get(0x21), char32_t{0x2701});
}

// Zero means "no character" in the input array. Surrogates and values above 0x10FFFF are dropped
// too, so of the five entries set here only 1 and 4 survive, the latter exactly on the upper
// limit.
TEST(FromUnicodeTable, KeepsOnlyScalarValues) {
  std::array<uint32_t, 256> table{};
  table[1] = 0x41;
  table[2] = 0xD800;
  table[3] = 0x110000;
  table[4] = 0x10FFFF;
  table[5] = 0xFFFFFFFF;
  const EncodingMap map = from_unicode_table(table);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.get(1), U'A');
  EXPECT_EQ(map.get(4), char32_t{0x10FFFF});
  EXPECT_EQ(map.get(0), std::nullopt);
}

}  // namespace
}  // namespace tavlo::parser::core14
