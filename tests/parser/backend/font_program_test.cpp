/*
 * Checks which font program is chosen for a font and how character codes are to be turned into its
 * glyphs. Most tests build a small PDF around a font in object 2 and resolve it directly; one goes
 * through the back end by page and resource name. An embedded program is used as it is, whereas a
 * simple font without one may get a built-in face. Composite fonts get no such replacement.
 */
#include "tavlo/parser/backend/font_program.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/pdf_builder.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/fonts/standard_fonts.h"

namespace tavlo::parser::backend {
namespace {

std::string stream_object(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Object 1 the catalog, 2 the font, the rest as given.
raw::RawDocument document(const std::string& font, std::map<uint32_t, std::string> objects) {
  tavlo_test::PdfBuilder builder;
  builder.objects = std::move(objects);
  builder.objects[1] = "<< /Type /Catalog >>";
  builder.objects[2] = font;
  const std::string text = builder.classic();
  auto doc = raw::RawDocument::load_with_password(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::nullopt);
  EXPECT_TRUE(doc.ok());
  return std::move(*doc);
}

// The key and the dictionary must describe the same object, here object 2. The document is
// destroyed on return, so the result must not refer back into it.
std::optional<FontProgram> program_of(const std::string& font,
                                      std::map<uint32_t, std::string> objects) {
  const auto doc = document(font, std::move(objects));
  const RawFontResolver fonts;
  const FoundFont found{FontKey::ref({2, 0}), FontRef(*doc.get({2, 0})->dict_of())};
  return font_program_of(doc, fonts, found);
}

// Copies the face so that it compares directly with a result's bytes. The cases below fix the
// index order: 0 regular, 1 bold, 2 italic, 3 both.
std::vector<uint8_t> face(standard_fonts::Family family, uint8_t index) {
  const auto bytes = standard_fonts::face_program({family, index});
  return {bytes.begin(), bytes.end()};
}

TEST(FontProgramOf, CompositeFonts) {
  const std::string type0 =
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [3 0 R] >>";
  // The descriptor hangs on the descendant in object 3, not on the Type 0 font, so the lookup has
  // to step down to it.
  const std::map<uint32_t, std::string> embedded = {
      {3, "<< /Subtype /CIDFontType2 /FontDescriptor 10 0 R /CIDToGIDMap /Identity >>"},
      {10, "<< /FontFile2 11 0 R >>"},
      {11, stream_object("", "ttf")}};

  const auto identity = program_of(type0, embedded);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->bytes, (std::vector<uint8_t>{'t', 't', 'f'}));
  EXPECT_EQ(identity->program_kind, FontProgramKind::TrueType);
  EXPECT_FALSE(identity->is_stand_in);
  // An empty table stands for the identity mapping, where the CID itself is the glyph number.
  EXPECT_EQ(identity->selection, (GlyphSelection{GlyphSelection::CidToGid{std::nullopt}}));

  auto with_table = embedded;
  with_table[3] = "<< /Subtype /CIDFontType2 /FontDescriptor 10 0 R /CIDToGIDMap 12 0 R >>";
  // The size is passed because a plain literal would end at its first zero byte. The seven bytes
  // pair up as 1, 2 and 0x0100 = 256, and the last one is dropped.
  with_table[12] = stream_object("", std::string("\0\1\0\2\1\0\7", 7));
  const auto table = program_of(type0, with_table);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->selection,
            (GlyphSelection{GlyphSelection::CidToGid{std::vector<uint16_t>{1, 2, 256}}}));

  const std::string unijis =
      "<< /Type /Font /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [3 0 R] >>";
  // Same embedded program as before, with only the Encoding changed, so it is the encoding that
  // rules the font out.
  EXPECT_FALSE(program_of(unijis, embedded).has_value());
  EXPECT_FALSE(program_of(type0, {{3, "<< /Subtype /CIDFontType2 >>"}}).has_value())
      << "composite fonts never get a substitute";
  EXPECT_FALSE(program_of("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [] >>", {})
                   .has_value());
}

TEST(FontProgramOf, SimpleFonts) {
  using standard_fonts::Family;
  struct Case {
    const char* name;
    std::string font;
    std::map<uint32_t, std::string> objects;
    std::optional<std::vector<uint8_t>> bytes;  // none: no program
    bool stand_in;
    bool symbolic;
  };
  // Georgia is recognised as a serif face once the ABCDEF+ tag is set aside, and flag 262144 makes
  // it bold, hence index 1. An unknown name falls back to sans serif, where the angle of -12
  // selects index 2. A symbolic font such as Wingdings gets nothing, since a text face would show
  // wrong characters, and Type 3 is refused even under the name Helvetica.
  const Case cases[] = {
      {"standard name without descriptor",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique >>",
       {},
       face(Family::SansSerif, 3),
       true,
       false},
      {"subset tag and descriptor flags",
       "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Georgia /FontDescriptor 10 0 R >>",
       {{10, "<< /Flags 262144 >>"}},
       face(Family::Serif, 1),
       true,
       false},
      {"TrueType without descriptor or name",
       "<< /Type /Font /Subtype /TrueType >>",
       {},
       face(Family::SansSerif, 0),
       true,
       false},
      {"declared italic through the angle",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Foo /FontDescriptor 10 0 R >>",
       {{10, "<< /Flags 32 /ItalicAngle -12 >>"}},
       face(Family::SansSerif, 2),
       true,
       false},
      {"symbolic font without a usable substitute",
       "<< /Type /Font /Subtype /TrueType /BaseFont /Wingdings /FontDescriptor 10 0 R >>",
       {{10, "<< /Flags 4 >>"}},
       std::nullopt,
       false,
       false},
      {"Type 3 fonts get nothing",
       "<< /Type /Font /Subtype /Type3 /BaseFont /Helvetica >>",
       {},
       std::nullopt,
       false,
       false},
      {"embedded program, symbolic",
       "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 10 0 R >>",
       {{10, "<< /Flags 4 /FontFile 11 0 R >>"}, {11, stream_object("", "t1")}},
       std::vector<uint8_t>{'t', '1'},
       false,
       true},
  };
  for (const auto& c : cases) {
    const auto got = program_of(c.font, c.objects);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.name;
    // Rows without a program end here, so their last two values are not looked at.
    if (!got) continue;
    EXPECT_EQ(got->bytes, *c.bytes) << c.name;
    EXPECT_EQ(got->is_stand_in, c.stand_in) << c.name;
    // Built-in faces are bare CFF. The other branch holds because the one embedded row uses
    // FontFile; a row with another kind of program would need its own expected value.
    EXPECT_EQ(got->program_kind, c.stand_in ? FontProgramKind::BareCff : FontProgramKind::Type1)
        << c.name;
    const auto* simple = std::get_if<GlyphSelection::Simple>(&got->selection.value);
    ASSERT_NE(simple, nullptr) << c.name;
    EXPECT_EQ(simple->symbolic, c.symbolic) << c.name;
  }
}

TEST(FontProgramOf, SimpleFontEncodingAndDifferences) {
  const auto got = program_of(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding 10 0 R >>",
      {{10, "<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /C 65 /Euro 200 /g1234] >>"}});
  ASSERT_TRUE(got.has_value());
  const auto& simple = std::get<GlyphSelection::Simple>(got->selection.value);
  // A number sets the current code and each name after it takes the next one: 65 is B and 66 is C,
  // then the second 65 replaces B with Euro. The name g1234 is kept although it stands for no
  // character, because it can still pick a glyph by name.
  EXPECT_EQ(simple.differences,
            (std::map<uint8_t, std::string>{{65, "Euro"}, {66, "C"}, {200, "g1234"}}));
  ASSERT_TRUE(simple.encoding.has_value());
  EXPECT_EQ(simple.encoding->at(65), U'\u20AC');
  EXPECT_EQ(simple.encoding->at(66), U'C');
  EXPECT_EQ(simple.encoding->at(0x80), U'\u20AC');  // WinAnsi under the differences
  EXPECT_FALSE(simple.symbolic);

  const auto plain = program_of("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>", {});
  ASSERT_TRUE(plain.has_value());
  const auto& none = std::get<GlyphSelection::Simple>(plain->selection.value);
  // Without an Encoding entry the encoding is absent and not filled with a default, so a font that
  // declares nothing can be told apart.
  EXPECT_FALSE(none.encoding.has_value());
  EXPECT_TRUE(none.differences.empty());
}

TEST(FontProgramOf, ThroughTheBackEnd) {
  tavlo_test::PdfBuilder builder;
  builder.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  builder.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  builder.objects[3] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 4 0 R >> "
      ">> >>";
  builder.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
  const std::string text = builder.classic();
  auto doc = raw::RawDocument::load_with_password(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::nullopt);
  ASSERT_TRUE(doc.ok());
  // The back end takes over the document, so doc must not be used after this line.
  const RawBackend backend(std::move(*doc));
  // The scope names page object 3, whose Resources link F1 to the Courier font in object 4. F2 is
  // not listed there and yields no program.
  const ResourceScope scope{std::nullopt, {3, 0}};
  const auto program = backend.font_program(scope, "F1");
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->bytes, face(standard_fonts::Family::FixedPitch, 0));
  EXPECT_FALSE(backend.font_program(scope, "F2").has_value());
}

TEST(StandInName, Bytes) {
  EXPECT_EQ(stand_in_name(std::nullopt), "");
  EXPECT_EQ(stand_in_name("Arial"), "Arial");
  // Byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD when encoded, so
  // the name is valid text.
  EXPECT_EQ(stand_in_name("A\xff"), "A\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tavlo::parser::backend
