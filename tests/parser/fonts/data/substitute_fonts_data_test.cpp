/*
 * Opens the built-in substitute font programs with FreeType and checks that they can replace the
 * standard fonts. The twelve Latin faces come from latin_programs() and are checked for style, for
 * the characters their glyph names cover and, on one face, for the built-in encoding. Symbol and
 * dingbats are checked by character code, since many of their glyphs have no usable Unicode value.
 * Each test wraps the bytes in a Face and must see a non-null get() before calling anything else
 * on it.
 */
#include "tavlo/parser/fonts/data/substitute_fonts_data.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/parser/fonts/data/agl_data.h"
#include "tavlo/parser/fonts/data/base_encodings.h"
#include "tavlo/parser/fonts/data/core14_data.h"
#include "tavlo/parser/fonts/data/pdf_doc_encoding.h"

namespace tavlo::parser::data {
namespace {

// FreeType stands in for the rasterizer's font reader: every program must open as a bare CFF
// font, carry the glyph names the rasterizer looks up and draw real outlines.
class Face {
 public:
  // A constructor cannot return an error, so failure shows as a null get(). FreeType does not copy
  // the bytes; they must outlive the Face.
  explicit Face(FontBytes bytes) {
    if (FT_Init_FreeType(&lib_) != 0) return;
    if (FT_New_Memory_Face(lib_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) !=
        0) {
      // Keeps the destructor from releasing a face that was never opened.
      face_ = nullptr;
    }
  }
  // The face goes first, because closing the library also destroys the faces that belong to it.
  ~Face() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  // A copy would release the same FreeType handles twice.
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  FT_Face get() const { return face_; }

  // Gives 0, the index of .notdef, for a name that the font does not have.
  FT_UInt glyph(const char* name) const {
    return FT_Get_Name_Index(face_, const_cast<FT_String*>(name));
  }

  // Number of outline points of a glyph, -1 when it cannot be loaded.
  int points(FT_UInt gid) const {
    // No size is ever set on the face, so the outline is loaded in font units. A blank glyph such
    // as the space loads with 0 points.
    if (FT_Load_Glyph(face_, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return -1;
    return face_->glyph->outline.n_points;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

struct Program {
  std::string name;
  FontBytes bytes;
  const char* family;
  bool bold;
  bool italic;
  bool fixed;
};

// The index is a pair of flags, bit 0 for bold and bit 1 for italic, so 3 is BoldItalic. The
// styles array and the faces in each FontFamily must keep that order.
std::vector<Program> latin_programs() {
  std::vector<Program> out;
  const char* styles[] = {"Regular", "Bold", "Italic", "BoldItalic"};
  struct Fam {
    const FontFamily& faces;
    const char* family;
    bool fixed;
  };
  const Fam fams[] = {{sans_serif_fonts(), "TavloSans", false},
                      {serif_fonts(), "TavloSerif", false},
                      {fixed_pitch_fonts(), "TavloMono", true}};
  for (const Fam& f : fams) {
    for (int i = 0; i < 4; ++i) {
      out.push_back({std::string(f.family) + "-" + styles[i], f.faces.at(i), f.family, (i & 1) != 0,
                     (i & 2) != 0, f.fixed});
    }
  }
  return out;
}

TEST(SubstituteFontsData, LatinFacesOpenWithTheirStyle) {
  for (const Program& p : latin_programs()) {
    SCOPED_TRACE(p.name);
    Face face(p.bytes);
    ASSERT_NE(face.get(), nullptr);
    EXPECT_FALSE(FT_IS_SFNT(face.get()));
    EXPECT_TRUE(FT_HAS_GLYPH_NAMES(face.get()));
    EXPECT_EQ(std::string(face.get()->family_name), p.family);
    EXPECT_EQ((face.get()->style_flags & FT_STYLE_FLAG_BOLD) != 0, p.bold);
    EXPECT_EQ((face.get()->style_flags & FT_STYLE_FLAG_ITALIC) != 0, p.italic);
    EXPECT_EQ(FT_IS_FIXED_WIDTH(face.get()) != 0, p.fixed);
    // Matches the width tables, which also count in thousandths.
    EXPECT_EQ(face.get()->units_per_EM, 1000);
  }
}

// A bare CFF program has no character map: the rasterizer finds a character's glyph through the
// glyph names, read as uniXXXX or through the glyph list.
std::set<uint32_t> characters_by_name(const Face& face) {
  std::set<uint32_t> out;
  // Starts at 1 to leave out .notdef.
  for (FT_Long g = 1; g < face.get()->num_glyphs; ++g) {
    char buf[64];
    if (FT_Get_Glyph_Name(face.get(), static_cast<FT_UInt>(g), buf, sizeof buf) != 0) continue;
    std::string_view name(buf);
    // Exactly "uni" and four hex digits: uni00A0 gives U+00A0. The glyph list does not know such
    // names, so they are decoded before it is asked.
    if (name.size() == 7 && name.substr(0, 3) == "uni") {
      out.insert(static_cast<uint32_t>(std::stoul(std::string(name.substr(3)), nullptr, 16)));
    } else if (auto u = agl_data::find(name)) {
      out.insert(*u);
    }
  }
  return out;
}

TEST(SubstituteFontsData, LatinFacesDrawEveryCharacterOfTheSimpleEncodings) {
  std::set<uint32_t> wanted(core14_data::GLYPH_ORDER.begin(), core14_data::GLYPH_ORDER.end());
  for (const BaseTable* t : {&WIN_ANSI_ENCODING, &MAC_ROMAN_ENCODING, &STANDARD_ENCODING}) {
    for (uint32_t u : *t) {
      if (u != NO_CHAR) wanted.insert(u);
    }
  }
  for (uint32_t u : PDF_DOC_ENCODING) {
    // Undefined PDFDocEncoding codes keep their Latin-1 value, which would demand glyphs for
    // control characters. The test is on the character and not on the byte, so the accents at 0x18
    // to 0x1F stay in. U+00A0 is already wanted through WinAnsi.
    if (u >= 0x20 && !(u >= 0x7F && u <= 0xA0)) wanted.insert(u);
  }
  for (const Program& p : latin_programs()) {
    SCOPED_TRACE(p.name);
    Face face(p.bytes);
    ASSERT_NE(face.get(), nullptr);
    std::set<uint32_t> have = characters_by_name(face);
    for (uint32_t u : wanted) EXPECT_TRUE(have.count(u)) << "U+" << std::hex << u;
    EXPECT_GT(face.points(face.glyph("A")), 0);
    EXPECT_GT(face.points(face.glyph("fi")), 0);
    // A character that shares another's shape gets a copy of that glyph under its own name.
    EXPECT_EQ(face.points(face.glyph("Omega")), face.points(face.glyph("Omegagreek")));
    // Without this, the comparison above would also pass if both glyphs failed to load with -1.
    EXPECT_GT(face.points(face.glyph("Omega")), 0);
    // The no-break space must exist but draw nothing.
    EXPECT_EQ(face.points(face.glyph("uni00A0")), 0);
    EXPECT_EQ(face.glyph("no-such-glyph"), 0u);
  }
}

TEST(SubstituteFontsData, LatinBuiltInEncodingIsStandard) {
  Face face(serif_fonts().at(0));
  ASSERT_NE(face.get(), nullptr);
  ASSERT_EQ(FT_Select_Charmap(face.get(), FT_ENCODING_ADOBE_STANDARD), 0);
  EXPECT_EQ(FT_Get_Char_Index(face.get(), 0x41), face.glyph("A"));
  EXPECT_EQ(FT_Get_Char_Index(face.get(), 0xAE), face.glyph("fi"));
  // Standard has the curly quote at 0x27, so a font with an ASCII-like encoding would fail here.
  EXPECT_EQ(FT_Get_Char_Index(face.get(), 0x27), face.glyph("quoteright"));
}

TEST(SubstituteFontsData, SymbolAndDingbatsSelectGlyphsByTheirOwnCodes) {
  struct Case {
    const char* font;
    FontBytes bytes;
    FT_ULong code;
    const char* name;
  };
  // 0xE6 and 0xFE in Symbol and 0x80 in dingbats have no entry in the Unicode tables, so the code
  // is the only way to these glyphs.
  const Case cases[] = {
      {"symbol", symbol_font(), 0x20, "space"},
      {"symbol", symbol_font(), 0x61, "alpha"},
      {"symbol", symbol_font(), 0x44, "Delta"},
      {"symbol", symbol_font(), 0xA0, "Euro"},
      {"symbol", symbol_font(), 0xE6, "parenlefttp"},
      {"symbol", symbol_font(), 0xFE, "bracerightbt"},
      {"dingbats", dingbats_font(), 0x21, "a1"},
      {"dingbats", dingbats_font(), 0x80, "a89"},
      {"dingbats", dingbats_font(), 0xFE, "a191"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    Face face(c.bytes);
    ASSERT_NE(face.get(), nullptr);
    ASSERT_EQ(FT_Select_Charmap(face.get(), FT_ENCODING_ADOBE_CUSTOM), 0);
    FT_UInt gid = face.glyph(c.name);
    // A missing name and an unmapped code both give 0, so the comparison below would pass for a
    // glyph that does not exist.
    ASSERT_NE(gid, 0u) << c.name;
    EXPECT_EQ(FT_Get_Char_Index(face.get(), c.code), gid) << c.name;
    if (c.code != 0x20) {
      EXPECT_GT(face.points(gid), 0) << c.name;
    }
  }
}

TEST(SubstituteFontsData, SymbolAndDingbatsCoverEveryCodeOfTheirFonts) {
  struct Case {
    const char* font;
    FontBytes bytes;
    long glyphs;  // .notdef and one per code of the font's encoding
  };
  // One more than the codes that have a width in the core14 tables: 189 + 1 for Symbol and 202 + 1
  // for dingbats.
  const Case cases[] = {{"TavloSymbol", symbol_font(), 190},
                        {"TavloDingbats", dingbats_font(), 203}};
  for (const Case& c : cases) {
    Face face(c.bytes);
    ASSERT_NE(face.get(), nullptr) << c.font;
    EXPECT_EQ(face.get()->num_glyphs, c.glyphs) << c.font;
    EXPECT_EQ(std::string(face.get()->family_name), c.font);
    for (FT_Long g = 1; g < face.get()->num_glyphs; ++g) {
      // Zero points are accepted because the space is blank; -1 means that the glyph did not load.
      EXPECT_GE(face.points(static_cast<FT_UInt>(g)), 0) << c.font << " glyph " << g;
    }
  }
}

}  // namespace
}  // namespace tavlo::parser::data
