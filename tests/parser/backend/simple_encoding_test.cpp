/*
 * Writes one-page PDFs whose object 10 is a font and checks two steps: which built-in standard
 * font its /Subtype and /BaseFont select, and which code-to-character map its /Encoding gives. The
 * first result is passed to the second, where it can supply the map that /Differences starts from.
 * Expected maps are a known base with single codes changed by `with`. A callback plays the part of
 * the encoding found in a font program, and the last test counts how often it is asked.
 */
#include "tavlo/parser/backend/simple_encoding.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/pdf_builder.h"

namespace tavlo::parser::backend {
namespace {

using core14::StandardFont;
using encoding::BaseEncoding;
using encoding::EncodingMap;
using raw::RawDocument;

// A one-page document with the given objects; object 10 is the font under test.
RawDocument encoding_load_doc(const std::map<uint32_t, std::string>& objects) {
  tavlo_test::PdfBuilder pdf;
  // Copied in first, so anything a caller puts under 1, 2 or 3 is overwritten below.
  pdf.objects = objects;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
  const std::string text = pdf.classic();
  auto doc =
      RawDocument::load_with_password(std::vector<uint8_t>(text.begin(), text.end()), std::nullopt);
  if (!doc.ok()) throw std::runtime_error("test document does not load: " + doc.error().message());
  return std::move(*doc);
}

// Failure is not handled here, so object 10 must exist and be a dictionary. Each test keeps the
// document in a local variable while it uses the returned reference.
const raw::PdfDict& encoding_font_of(const RawDocument& doc) { return **doc.get_dict(10, 0); }

// Takes the map by value, so a shared base such as `standard` stays unchanged for the next case.
// An entry replaces what the base had at that code.
EncodingMap with(EncodingMap map, std::initializer_list<std::pair<uint8_t, char32_t>> entries) {
  for (const auto& [code, c] : entries) map.set(code, c);
  return map;
}

TEST(StandardFontUncached, SubtypeAndName) {
  struct Case {
    const char* label;
    std::map<uint32_t, std::string> objects;
    std::optional<StandardFont> expected;
  };
  const auto latin = [](const core14_data::WidthTable& t) {
    return std::optional(StandardFont::latin(t));
  };
  // /Subtype must be Type1, MMType1 or TrueType and written directly: a reference to /Type1 gives
  // no font. /BaseFont may be a reference but has to end at a name, so the string (Helvetica) is
  // refused. An alias selects the same widths as the real name, as /Arial,Bold does, and an
  // embedded font file does not change the answer.
  const std::vector<Case> cases = {
      {"Type1 Helvetica-Bold",
       {{10, "<< /Subtype /Type1 /BaseFont /Helvetica-Bold >>"}},
       latin(core14_data::HELVETICA_BOLD)},
      {"embedded program does not matter",
       {{10, "<< /Subtype /Type1 /BaseFont /Helvetica-Bold /FontDescriptor 11 0 R >>"},
        {11, "<< /FontFile 12 0 R >>"},
        {12, "<< /Length 0 >> stream\n\nendstream"}},
       latin(core14_data::HELVETICA_BOLD)},
      {"TrueType alias",
       {{10, "<< /Subtype /TrueType /BaseFont /Arial,Bold >>"}},
       latin(core14_data::HELVETICA_BOLD)},
      {"MMType1 Symbol",
       {{10, "<< /Subtype /MMType1 /BaseFont /Symbol >>"}},
       StandardFont::symbol()},
      {"BaseFont held indirectly",
       {{10, "<< /Subtype /Type1 /BaseFont 11 0 R >>"}, {11, "/ZapfDingbats"}},
       StandardFont::zapf_dingbats()},
      {"Type3", {{10, "<< /Subtype /Type3 /BaseFont /Helvetica >>"}}, std::nullopt},
      {"Type0", {{10, "<< /Subtype /Type0 /BaseFont /Helvetica >>"}}, std::nullopt},
      {"Subtype held indirectly",
       {{10, "<< /Subtype 11 0 R /BaseFont /Helvetica >>"}, {11, "/Type1"}},
       std::nullopt},
      {"no BaseFont", {{10, "<< /Subtype /Type1 >>"}}, std::nullopt},
      {"BaseFont as a string", {{10, "<< /Subtype /Type1 /BaseFont (Helvetica) >>"}}, std::nullopt},
      {"not a standard name", {{10, "<< /Subtype /Type1 /BaseFont /Garamond >>"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const RawDocument doc = encoding_load_doc(c.objects);
    EXPECT_EQ(standard_font_uncached(doc, encoding_font_of(doc)), c.expected) << c.label;
  }
}

TEST(EncodingMapUncached, FontDictionaries) {
  const EncodingMap standard = encoding::build_encoding_map(BaseEncoding::Standard, {});
  const EncodingMap win = encoding::build_encoding_map(BaseEncoding::WinAnsi, {});
  const EncodingMap mac = encoding::build_encoding_map(BaseEncoding::MacRoman, {});
  const EncodingMap& symbol = core14::builtin_encoding::symbol();
  // A program encoding that maps 1 to 'Q' and nothing else.
  const EncodingMap program = with(EncodingMap(), {{1, U'Q'}});

  struct Case {
    const char* label;
    std::map<uint32_t, std::string> objects;
    // Whether the callback returns `program`. Without an /Encoding the result stays empty even
    // when this is true.
    bool has_program;
    std::optional<EncodingMap> expected;
  };
  const std::string plain = "/Subtype /Type1 /BaseFont /Garamond";
  const std::string symbol_font = "/Subtype /Type1 /BaseFont /Symbol";
  // A name in /Encoding gives its whole map if it is a known base, else none. A dictionary picks
  // its start in this order: a known /BaseEncoding name, the program's encoding, the standard
  // font's own, StandardEncoding. /Differences goes on top: in [65 /B /C] the number sets the code
  // and each name moves it on by one, so 66 is C. With [2 /R 3 /g1234] over `program`, 1 keeps Q,
  // 2 becomes R and 3 stays empty. References are followed for /Encoding, /Differences and its
  // names, but not for /BaseEncoding.
  const std::vector<Case> cases = {
      {"no /Encoding", {{10, "<< " + plain + " >>"}}, true, std::nullopt},
      {"Identity-H on a simple font",
       {{10, "<< " + plain + " /Encoding /Identity-H >>"}},
       false,
       std::nullopt},
      {"MacExpertEncoding is not a base",
       {{10, "<< " + plain + " /Encoding /MacExpertEncoding >>"}},
       false,
       std::nullopt},
      {"named base wins over the standard font",
       {{10, "<< " + symbol_font + " /Encoding /WinAnsiEncoding >>"}},
       true,
       win},
      {"name held indirectly",
       {{10, "<< " + plain + " /Encoding 11 0 R >>"}, {11, "/MacRomanEncoding"}},
       false,
       mac},
      {"differences over StandardEncoding",
       {{10, "<< " + plain + " /Encoding << /Differences [65 /B /C] >> >>"}},
       false,
       with(standard, {{65, U'B'}, {66, U'C'}})},
      {"differences over a named base",
       {{10, "<< " + plain +
                 " /Encoding << /BaseEncoding /MacRomanEncoding /Differences [128 /Euro] >> >>"}},
       true,
       with(mac, {{0x80, 0x20AC}})},
      {"base named by reference is not followed",
       {{10, "<< " + symbol_font + " /Encoding << /BaseEncoding 11 0 R /Differences [65 /B] >> >>"},
        {11, "/WinAnsiEncoding"}},
       false,
       with(symbol, {{65, U'B'}})},
      {"unknown base name falls through",
       {{10, "<< " + plain + " /Encoding << /BaseEncoding /PDFDocEncoding >> >>"}},
       false,
       standard},
      {"program encoding is the start",
       {{10, "<< " + symbol_font + " /Encoding << /Differences [2 /R 3 /g1234] >> >>"}},
       true,
       with(program, {{2, U'R'}})},
      {"a name without a character keeps the start's entry",
       {{10, "<< " + plain + " /Encoding << /Differences [65 /g1234] >> >>"}},
       false,
       standard},
      {"Symbol's own encoding is the start",
       {{10, "<< " + symbol_font + " /Encoding << /Differences [65 /B] >> >>"}},
       false,
       with(symbol, {{65, U'B'}})},
      {"Latin standard font starts from StandardEncoding",
       {{10,
         "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [39 /quotesingle] >> "
         ">>"}},
       false,
       with(standard, {{39, U'\''}})},
      {"encoding dictionary and differences held indirectly",
       {{10, "<< " + plain + " /Encoding 11 0 R >>"},
        {11, "<< /Differences 12 0 R >>"},
        {12, "[65 13 0 R]"},
        {13, "/Euro"}},
       false,
       with(standard, {{65, 0x20AC}})},
      {"encoding that is a number", {{10, "<< " + plain + " /Encoding 7 >>"}}, false, std::nullopt},
      {"encoding reference to nothing",
       {{10, "<< " + plain + " /Encoding 99 0 R >>"}},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const RawDocument doc = encoding_load_doc(c.objects);
    const raw::PdfDict& font = encoding_font_of(doc);
    // Captures the case by reference, so it must not be kept beyond this pass of the loop.
    const ProgramEncodingSource source = [&]() -> std::optional<EncodingMap> {
      if (c.has_program) return program;
      return std::nullopt;
    };
    const auto got = encoding_map_uncached(doc, font, source, standard_font_uncached(doc, font));
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

// WinAnsi's bullet stands in only for the codes code page 1252 leaves unused; a font that names
// one of them in /Differences decides what it is, even with a name that has no character.
TEST(EncodingMapUncached, WinAnsiBulletsGiveWayToTheFontsOwnNames) {
  struct Case {
    std::string label;
    std::string differences;  // inside the brackets; empty for none
    uint8_t code;
    // nullopt means that the map has no character at this code; the map itself must still exist.
    std::optional<char32_t> expected;
  };
  std::vector<Case> cases;
  for (const uint8_t code : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    // Codes in /Differences are decimal, so 0x81 is written as 129.
    const std::string at = std::to_string(code);
    // Another code from the same set: 129 when 127 is under test, 127 otherwise. Naming it must
    // not take the bullet away from the code under test.
    const std::string other = std::to_string(code == 0x7F ? 0x81 : 0x7F);
    cases.push_back({at + " left to the base", "", code, 0x2022});
    cases.push_back({at + " left to the base beside a named code", other + " /g1", code, 0x2022});
    // For 0x81 this is [129 /g129]: the bullet goes and nothing takes its place.
    cases.push_back({at + " named without a character", at + " /g" + at, code, std::nullopt});
    cases.push_back({at + " named checkboxempty", at + " /checkboxempty", code, std::nullopt});
    cases.push_back({at + " named eacute", at + " /eacute", code, U'\u00E9'});
    // Later pairs win, and a later name without a character leaves what an earlier one set.
    cases.push_back(
        {at + " eacute then a name without one", at + " /eacute " + at + " /g1", code, U'\u00E9'});
  }
  // Every other code keeps its base character under a name without one, the real bullet at
  // 0x95 among them.
  for (const auto& [code, base] : std::initializer_list<std::pair<uint8_t, char32_t>>{
           {0x95, 0x2022}, {0x41, U'A'}, {0x80, 0x20AC}, {0xA0, 0x00A0}}) {
    const std::string at = std::to_string(code);
    cases.push_back({at + " named without a character", at + " /g" + at, code, base});
  }
  for (const Case& c : cases) {
    // Without differences the key is left out altogether, not written as an empty array.
    const std::string differences =
        c.differences.empty() ? "" : " /Differences [" + c.differences + "]";
    const RawDocument doc = encoding_load_doc(
        {{10, "<< /Subtype /Type1 /BaseFont /Garamond /Encoding << /BaseEncoding /WinAnsiEncoding" +
                  differences + " >> >>"}});
    const raw::PdfDict& font = encoding_font_of(doc);
    // An empty callback will do, because with a named base the program is not asked.
    const auto map = encoding_map_uncached(doc, font, {}, standard_font_uncached(doc, font));
    ASSERT_TRUE(map.has_value()) << c.label;
    EXPECT_EQ(map->get(c.code), c.expected) << c.label;
  }
}

// Only WinAnsi fills those codes with a stand-in: under MacRoman they are letters of the code
// page, and a name without a character leaves them so.
TEST(EncodingMapUncached, MacRomanLettersStayUnderNamesWithoutACharacter) {
  // The codes of the WinAnsi test except 0x7F. With [129 /g129], 0x81 still has to give U+00C5,
  // where WinAnsi would give nothing.
  const std::pair<uint8_t, char32_t> letters[] = {{0x81, U'\u00C5'},
                                                  {0x8D, U'\u00E7'},
                                                  {0x8F, U'\u00E8'},
                                                  {0x90, U'\u00EA'},
                                                  {0x9D, U'\u00F9'}};
  for (const auto& [code, letter] : letters) {
    const std::string at = std::to_string(code);
    const RawDocument doc =
        encoding_load_doc({{10,
                            "<< /Subtype /Type1 /BaseFont /Garamond /Encoding << /BaseEncoding "
                            "/MacRomanEncoding /Differences [" +
                                at + " /g" + at + "] >> >>"}});
    const raw::PdfDict& font = encoding_font_of(doc);
    const auto map = encoding_map_uncached(doc, font, {}, standard_font_uncached(doc, font));
    ASSERT_TRUE(map.has_value()) << at;
    EXPECT_EQ(map->get(code), letter) << at;
  }
}

TEST(EncodingMapUncached, LongReferenceChainGetsOneMoreLookUp) {
  // /Encoding -> 20 -> 21 -> ... -> 31 -> the name: eleven hops before the name, one more than
  // a single resolution follows.
  std::map<uint32_t, std::string> objects = {
      {10, "<< /Subtype /Type1 /BaseFont /Garamond /Encoding 20 0 R >>"}};
  // Objects 20 to 30 each hold just a reference to the next number.
  for (uint32_t n = 20; n < 31; ++n) objects[n] = std::to_string(n + 1) + " 0 R";
  objects[31] = "/WinAnsiEncoding";
  const RawDocument doc = encoding_load_doc(objects);
  // Neither a program nor a standard font is supplied, so this map can come only from the name at
  // the end of the chain.
  EXPECT_EQ(encoding_map_uncached(doc, encoding_font_of(doc), {}, std::nullopt),
            encoding::build_encoding_map(BaseEncoding::WinAnsi, {}));
}

TEST(EncodingOverBase, ProgramIsOnlyAskedWithoutANamedBase) {
  int asked = 0;
  const ProgramEncodingSource source = [&]() -> std::optional<EncodingMap> {
    ++asked;
    return std::nullopt;
  };
  // Filled by hand with a direct name, so no document is needed to resolve it.
  raw::PdfDict named;
  named.entries.emplace("BaseEncoding", raw::PdfObject::name("WinAnsiEncoding"));
  (void)encoding_over_base(named, {}, source, std::nullopt);
  EXPECT_EQ(asked, 0);
  (void)encoding_over_base(raw::PdfDict{}, {}, source, std::nullopt);
  // The counter runs on from the first call, so 1 means that the empty dictionary led to exactly
  // one request, even though the callback had nothing to give.
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tavlo::parser::backend
