/*
 * Follows a simple font's codes on their way to text: an encoding name picks a base table, an
 * array of numbers and names is flattened into code/name pairs, and the pairs are laid over the
 * base to give the map that turns bytes into UTF-8. The stages are tested apart, and the map
 * builder gets hand-written pairs rather than the array reader's output, so a failure points at
 * one stage. The tests share no state and can run in any order.
 */
#include "tavlo/parser/fonts/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::parser::encoding {
namespace {

using raw::ObjectId;
using raw::PdfArray;
using raw::PdfObject;

// Names must match exactly: a lower-case spelling or a trailing space is refused, and so are names
// of real encodings that have no table here.
TEST(BaseEncoding, FromName) {
  struct Case {
    std::string name;
    std::optional<BaseEncoding::Value> expected;
  };
  const Case cases[] = {
      {"WinAnsiEncoding", BaseEncoding::WinAnsi},
      {"MacRomanEncoding", BaseEncoding::MacRoman},
      {"StandardEncoding", BaseEncoding::Standard},
      {"MacExpertEncoding", std::nullopt},
      {"PDFDocEncoding", std::nullopt},
      {"winansiencoding", std::nullopt},
      {"WinAnsiEncoding ", std::nullopt},
      {"Identity-H", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = BaseEncoding::from_name(c.name);
    // Fatal, because the next comparison dereferences the expected value, which is empty for the
    // refused names.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(BaseEncoding::Value(*got), *c.expected) << c.name;
    }
  }
}

// The part of a name from its first dot on is ignored, so "A.sc.alt" is looked up as "A", while
// ".notdef" has nothing left to look up. After "uni" exactly four hex digits are accepted; after a
// bare "u" four, five or six are. Surrogate values such as D800 and values past 10FFFF give no
// character.
TEST(GlyphNameToUnicode, Rules) {
  struct Case {
    std::string name;
    std::optional<char32_t> expected;
  };
  // Some plain names lead to symbols rather than letters: "Omega" is the ohm sign U+2126 and the
  // Greek capital needs "Omegagreek"; "Delta" and "mu" likewise give the increment and micro
  // signs.
  const Case cases[] = {
      {"A", U'A'},
      {"A.swash", U'A'},
      {"one.oldstyle", U'1'},
      {"A.sc.alt", U'A'},
      {".notdef", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"uni20AC", 0x20AC},
      {"uni20ac", 0x20AC},
      {"uni20AC.alt", 0x20AC},
      {"uniD800", std::nullopt},
      {"uniDFFF", std::nullopt},
      {"uni0000", 0x0000},
      {"uni004100420043", std::nullopt},
      {"uni00410042", std::nullopt},
      {"uniZZZZ", std::nullopt},
      {"u0041", U'A'},
      {"u1F600", 0x1F600},
      {"u10FFFF", 0x10FFFF},
      {"u110000", std::nullopt},
      {"uD800", std::nullopt},
      {"u041", std::nullopt},       // three digits: not a code, and not in the list
      {"u0001F600", std::nullopt},  // eight digits
      {"uni", std::nullopt},
      {"u", U'u'},  // the letter's own glyph name
      {"Omega", 0x2126},
      {"Omegagreek", 0x03A9},
      {"omega", 0x03C9},
      {"Euro", 0x20AC},
      {"AACUTE", std::nullopt},  // lookups are case-sensitive
      {"Delta", 0x2206},
      {"mu", 0x00B5},
      {"fi", 0xFB01},
      {"commaaccent", 0xF6C3},
      {"minus", 0x2212},
      {"hyphen", 0x002D},
      {"sfthyphen", 0x00AD},
      {"nbspace", 0x00A0},
      {"dalethatafpatah", 0x05D3},  // several characters in the list: the first one
      {"g1234", std::nullopt},
      {"Aacute", 0x00C1},
      {"zcaron", 0x017E},
  };
  for (const auto& c : cases) {
    // Compares the optionals whole, which keeps U+0000 from "uni0000" distinct from no character.
    EXPECT_EQ(glyph_name_to_unicode(c.name), c.expected) << c.name;
  }
}

TEST(BuildEncodingMap, BaseTables) {
  struct Case {
    const char* label;
    std::optional<BaseEncoding> base;
    // Catches surplus or lost codes that the sampled entries would miss. For WinAnsi, 224 is 256
    // less the 32 codes below 0x20.
    size_t size;
    // An empty optional here means the code must be unmapped.
    std::vector<std::pair<uint8_t, std::optional<char32_t>>> entries;
  };
  const Case cases[] = {
      // The codes code page 1252 leaves unused above 0x20 are bullets, as in the PDF standard's
      // note on the table: ReportLab writes its list bullets as 0x7F.
      {"WinAnsi",
       BaseEncoding::WinAnsi,
       224,
       {{0x20, U' '},
        {0x27, 0x0027},
        {0x60, 0x0060},
        {0x80, 0x20AC},
        {0xA0, 0x00A0},
        {0xAD, 0x00AD},
        {0x7F, 0x2022},
        {0x81, 0x2022},
        {0x8D, 0x2022},
        {0x8F, 0x2022},
        {0x90, 0x2022},
        {0x9D, 0x2022},
        {0x95, 0x2022},
        {0x00, std::nullopt},
        {0x1F, std::nullopt}}},
      {"MacRoman",
       BaseEncoding::MacRoman,
       208,
       {{0xCA, 0x00A0},
        {0xDB, 0x00A4},
        {0xDA, 0x2044},
        {0xAD, std::nullopt},
        {0xF0, std::nullopt}}},
      {"Standard",
       BaseEncoding::Standard,
       149,
       {{0x27, 0x2019},
        {0x60, 0x2018},
        {0xA4, 0x2044},
        {0xA8, 0x00A4},
        {0xA9, 0x0027},
        {0xC1, 0x0060},
        {0xCF, 0x02C7},
        {0x80, std::nullopt}}},
      {"no base means Standard", std::nullopt, 149, {{0x27, 0x2019}, {0x41, U'A'}}},
  };
  for (const auto& c : cases) {
    const EncodingMap map = build_encoding_map(c.base, {});
    EXPECT_EQ(map.size(), c.size) << c.label;
    for (const auto& [code, expected] : c.entries) {
      // The cast to int prints the code as a number; a uint8_t would be streamed as a character.
      EXPECT_EQ(map.get(code), expected) << c.label << " code " << int{code};
    }
  }
}

TEST(BuildEncodingMap, DifferencesReplaceEntriesThatHaveACharacter) {
  const EncodingMap over_standard = build_encoding_map(std::nullopt, {{65, "B"}, {66, "C"}});
  EXPECT_EQ(over_standard.get(65), U'B');
  EXPECT_EQ(over_standard.get(66), U'C');
  EXPECT_EQ(over_standard.get(0x27), char32_t{0x2019});

  const EncodingMap mac = build_encoding_map(BaseEncoding::MacRoman, {{128, "Euro"}});
  EXPECT_EQ(mac.get(0x80), char32_t{0x20AC});
  EXPECT_EQ(mac.get(0x81), char32_t{0x00C5});

  // This name leads to no character, so the pair is passed over and the base's letter survives
  // instead of being erased.
  const EncodingMap unknown_name = build_encoding_map(BaseEncoding::WinAnsi, {{65, "g1234"}});
  EXPECT_EQ(unknown_name.get(65), U'A');

  const EncodingMap later_wins = build_encoding_map(std::nullopt, {{65, "x"}, {65, "y"}});
  EXPECT_EQ(later_wins.get(65), U'y');

  // An empty code of the base gains a character.
  const EncodingMap fills_gap = build_encoding_map(BaseEncoding::WinAnsi, {{0x81, "uni0141"}});
  EXPECT_EQ(fills_gap.get(0x81), char32_t{0x0141});
}

// A running code drives the result: a number sets it, and a name takes it and moves it on by one.
// From 254, "a" and "b" get 254 and 255 and "c" falls off the end.
TEST(DifferencesFromArray, CodesAndNames) {
  const auto name = [](const char* n) { return PdfObject::name(n); };
  const auto integer = [](int64_t v) { return PdfObject(v); };
  struct Case {
    const char* label;
    std::vector<PdfObject> items;
    Differences expected;
  };
  // The running code has 32 bits and wraps. After -1 it is 0xFFFFFFFF, so "a" is dropped, the step
  // brings it to 0 and "b" lands there; 2^32 + 7 is cut to 7.
  const std::vector<Case> cases = {
      {"consecutive names", {integer(65), name("B"), name("C")}, {{65, "B"}, {66, "C"}}},
      {"names past 255 are dropped",
       {integer(254), name("a"), name("b"), name("c")},
       {{254, "a"}, {255, "b"}}},
      {"a real is ignored and does not advance",
       {integer(65), PdfObject(66.0), name("a")},
       {{65, "a"}}},
      {"strings, null and arrays are ignored",
       {integer(65), PdfObject::string("x"), PdfObject(), PdfObject(PdfArray{}), name("a")},
       {{65, "a"}}},
      {"names before any number start at 0", {name("a"), name("b")}, {{0, "a"}, {1, "b"}}},
      {"a later number restarts",
       {integer(10), name("a"), integer(5), name("b")},
       {{10, "a"}, {5, "b"}}},
      {"negative number: low 32 bits, far past 255",
       {integer(-1), name("a"), name("b")},
       {{0, "b"}}},
      {"number beyond 32 bits keeps its low bits",
       {integer(int64_t{1} << 32 | 7), name("a")},
       {{7, "a"}}},
      {"invalid utf-8 name bytes become replacement characters",
       {integer(1), name("a\xFF")},
       {{1, "a\xEF\xBF\xBD"}}},
      {"empty", {}, {}},
  };
  // The written return type matters: a deduced one would give back a copy instead of the object
  // passed in.
  const auto no_refs = [](const PdfObject& o) -> const PdfObject& { return o; };
  for (const auto& c : cases) {
    EXPECT_EQ(differences_from_array(PdfArray{c.items}, no_refs), c.expected) << c.label;
  }
}

TEST(DifferencesFromArray, ElementsAreResolved) {
  const PdfObject code_target(int64_t{70});
  const PdfObject name_target = PdfObject::name("Euro");
  // Hands out references to the two locals above, and an unknown reference comes back as itself.
  const auto resolve = [&](const PdfObject& o) -> const PdfObject& {
    if (o == PdfObject(ObjectId{1, 0})) return code_target;
    if (o == PdfObject(ObjectId{2, 0})) return name_target;
    return o;
  };
  // Expected walk: 1 0 sets the code to 70, 2 0 takes it as "Euro", 3 0 is skipped without
  // advancing, and "x" gets 71.
  const PdfArray array{{PdfObject(ObjectId{1, 0}), PdfObject(ObjectId{2, 0}),
                        PdfObject(ObjectId{3, 0}), PdfObject::name("x")}};
  // The unresolvable reference (3 0 R) is neither a number nor a name.
  EXPECT_EQ(differences_from_array(array, resolve), (Differences{{70, "Euro"}, {71, "x"}}));
}

TEST(DecodeWithEncodingMap, UnmappedBytesAddNothing) {
  const EncodingMap win = build_encoding_map(BaseEncoding::WinAnsi, {});
  const uint8_t ab[] = {0x41, 0x00, 0x42};
  EXPECT_EQ(decode_with_encoding_map(ab, win), "AB");
  // 0x80 becomes the three-byte euro sign, 0x1F adds nothing and 0xE9 becomes two bytes.
  const uint8_t multi[] = {0x80, 0x1F, 0xE9};
  EXPECT_EQ(decode_with_encoding_map(multi, win), "\xE2\x82\xAC\xC3\xA9");
  const uint8_t bullet[] = {0x7F, 0x20, 0x41};
  EXPECT_EQ(decode_with_encoding_map(bullet, win), "\xE2\x80\xA2 A");
  // A character above U+FFFF must come out as one four-byte sequence, not as two encoded
  // surrogates.
  const EncodingMap astral = build_encoding_map(std::nullopt, {{1, "u1F600"}});
  const uint8_t one[] = {0x01};
  EXPECT_EQ(decode_with_encoding_map(one, astral), "\xF0\x9F\x98\x80");
}

// A cut-off but so far valid sequence costs one replacement character; bytes that can't belong to
// a sequence cost one apiece. In ED A0 80 the A0 may not follow ED, hence three.
TEST(NameToUtf8Lossy, ReplacesInvalidSequences) {
  struct Case {
    std::string in, out;
  };
  // Some literals are split before a letter such as "A" because it would otherwise be read as a
  // further digit of the hex escape.
  const Case cases[] = {
      {"abc", "abc"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead and stray continuation
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_to_utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace tavlo::parser::encoding
