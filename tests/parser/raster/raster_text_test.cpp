#include "tavlo/parser/raster/raster_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "support/failing_allocations.h"

namespace {

using tavlo::parser::backend::FontProgram;
using tavlo::parser::backend::FontProgramKind;
using tavlo::parser::backend::GlyphSelection;
using tavlo::parser::raster_text::FtLibrary;
using tavlo::parser::raster_text::LoadedFont;
using tavlo::parser::raster_text::Outline;
using tavlo::parser::raster_text::symbolic_glyph;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture(const std::string& name) {
  return std::string(TAVLO_FIXTURES_DIR) + "/raster_text/" + name;
}

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNimbusOtf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
constexpr const char* kNimbusT1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

GlyphSelection simple(bool symbolic = false, std::map<uint8_t, char32_t> encoding = {},
                      std::map<uint8_t, std::string> differences = {}, bool with_encoding = true) {
  GlyphSelection::Simple s;
  s.symbolic = symbolic;
  if (with_encoding) s.encoding = std::move(encoding);
  s.differences = std::move(differences);
  return GlyphSelection{s};
}

std::optional<LoadedFont> load(const std::vector<uint8_t>& bytes, FontProgramKind kind,
                               GlyphSelection selection = simple()) {
  FontProgram program;
  program.bytes = bytes;
  program.program_kind = kind;
  program.selection = std::move(selection);
  return LoadedFont::load(std::move(program), FtLibrary::create());
}

class InstalledFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {kDejaVu, kNimbusOtf, kNimbusT1}) {
      if (read_file(p).empty()) GTEST_SKIP() << p << " is not installed";
    }
  }
};

TEST_F(InstalledFonts, TrueTypeFindsGlyphsByCharacterAndName) {
  auto font = load(read_file(kDejaVu), FontProgramKind::TrueType,
                   simple(false, {{0x41, U'A'}}, {{0x80, "Eacute"}, {0x81, "no.such.glyph"}}));
  ASSERT_TRUE(font);
  EXPECT_FLOAT_EQ(font->glyph_matrix()[0], 1.0f / 2048);
  const auto a = font->glyph(0x41);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, font->glyph_by_name("A"));
  EXPECT_EQ(font->glyph(0x80), font->glyph_by_name("Eacute"));
  EXPECT_TRUE(font->glyph(0x80));
  // Neither character nor name: the symbolic tables answer, here DejaVu's (1,0) subtable.
  EXPECT_TRUE(font->glyph(0x81));
  EXPECT_FLOAT_EQ(font->program_advance(*a).value_or(0), 1401);  // DejaVu Sans "A"
  const auto& outline = font->outline(*a);
  ASSERT_TRUE(outline);
  EXPECT_GT(outline->extent(), 1000.0f);
  EXPECT_LT(outline->extent(), 2048.0f);
  // The cache hands back the same outline.
  EXPECT_EQ(&outline, &font->outline(*a));
}

TEST_F(InstalledFonts, OpenTypeCffDrawsInFontUnits) {
  auto font = load(read_file(kNimbusOtf), FontProgramKind::OpenType, simple(false, {{65, U'A'}}));
  ASSERT_TRUE(font);
  EXPECT_FLOAT_EQ(font->glyph_matrix()[0], 0.001f);
  EXPECT_FALSE(font->cid_map());  // name-keyed CFF
  auto a = font->glyph(65);
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(font->program_advance(*a).value_or(0), 667);  // Helvetica's "A"
  ASSERT_TRUE(font->outline(*a));
  EXPECT_EQ(font->glyph_by_name("A"), a);
}

TEST_F(InstalledFonts, Type1ByNameEncodingAndBuiltinEncoding) {
  const auto bytes = read_file(kNimbusT1);
  // No Differences and no Encoding: the program's own StandardEncoding.
  auto font = load(bytes, FontProgramKind::Type1, simple(false, {}, {}, false));
  ASSERT_TRUE(font);
  EXPECT_FLOAT_EQ(font->glyph_matrix()[0], 0.001f);
  auto a = font->glyph(0x41);
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(font->program_advance(*a).value_or(0), 667);
  ASSERT_TRUE(font->outline(*a));
  // A Differences name wins; an Encoding character is looked up through the glyph names.
  auto other = load(bytes, FontProgramKind::Type1,
                    simple(false, {{0x42, U'A'}}, {{0x41, "B"}, {0x43, "nonesuch"}}));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->glyph(0x42), a);
  EXPECT_NE(other->glyph(0x41), a);
  EXPECT_TRUE(other->glyph(0x41));
  // "nonesuch" has no charstring and no character, and StandardEncoding maps 0x43 to "C".
  EXPECT_TRUE(other->glyph(0x43));
  EXPECT_FALSE(font->glyph(0x80));  // StandardEncoding has nothing at 0x80
  // The name map is for sfnt and CFF names only.
  EXPECT_FALSE(font->glyph_by_name("A"));
}

TEST(LoadedFont, SubsetTrueTypeAndBareCff) {
  auto subset = load(read_file(fixture("subset.ttf")), FontProgramKind::TrueType,
                     simple(false, {{0x41, U'A'}, {0x42, U'B'}}));
  ASSERT_TRUE(subset);
  EXPECT_EQ(subset->glyph(0x41), 1);
  EXPECT_EQ(subset->glyph(0x42), 2);
  EXPECT_FALSE(subset->glyph(0x43));
  EXPECT_EQ(subset->glyph_by_name("B"), 2);
  EXPECT_EQ(subset->glyph_by_name(".notdef"), 0);
  EXPECT_FALSE(subset->glyph_by_name("C"));

  // A name given to two glyphs (here glyphs 1 and 2 are both "A") finds the lower one.
  auto dup = load(read_file(fixture("dup_names.ttf")), FontProgramKind::TrueType);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->glyph_by_name("A"), 1);

  const auto cff = read_file(fixture("bare.cff"));
  // Through the glyph name, the character map built from the names, and the built-in encoding.
  auto bare =
      load(cff, FontProgramKind::BareCff, simple(false, {{0x61, U'B'}}, {{0x62, "A"}}, true));
  ASSERT_TRUE(bare);
  EXPECT_FLOAT_EQ(bare->glyph_matrix()[0], 0.001f);
  const auto a = bare->glyph_by_name("A");
  const auto b = bare->glyph_by_name("B");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(bare->glyph(0x62), a);
  EXPECT_EQ(bare->glyph(0x61), b);
  EXPECT_EQ(bare->glyph(0x41), a);  // StandardEncoding of the program
  EXPECT_FALSE(bare->glyph(0x43));
  EXPECT_FLOAT_EQ(bare->program_advance(*a).value_or(0), 667);
  EXPECT_TRUE(bare->outline(*a));
  EXPECT_FALSE(bare->outline(999));
}

// FreeType walks an outline through callbacks, where no exception may pass. An outline that
// cannot grow there (any allocation of the walk failing in turn) ends the call with that failure,
// never with a glyph missing contours; and nothing of the failed walk is kept, so the glyph asked
// for again with memory back is whole.
TEST(LoadedFont, AnOutlineThatCannotGrowFailsTheCallAndIsNotKept) {
  using tavlo_test::FailNthAllocation;
  struct Case {
    const char* what;
    std::string file;
    FontProgramKind kind;
    const char* glyph;
  } cases[] = {
      {"TrueType (conic steps)", "subset.ttf", FontProgramKind::TrueType, "A"},
      {"bare CFF (cubic steps)", "bare.cff", FontProgramKind::BareCff, "A"},
  };
  for (const Case& c : cases) {
    const auto bytes = read_file(fixture(c.file));
    const auto loaded = [&] {
      auto font = load(bytes, c.kind);
      EXPECT_TRUE(font) << c.what;
      if (font) (void)font->glyph_by_name(c.glyph);  // the name map is built before counting
      return font;
    };
    auto reference = loaded();
    ASSERT_TRUE(reference);
    const auto gid = reference->glyph_by_name(c.glyph);
    ASSERT_TRUE(gid) << c.what;
    const std::optional<tavlo::parser::raster::Path> expected = reference->outline(*gid);
    ASSERT_TRUE(expected) << c.what;
    ASSERT_GT(expected->verbs.size(), 3u) << c.what;

    size_t allocations = 0;
    {
      auto font = loaded();
      ASSERT_TRUE(font);
      FailNthAllocation counting(0);
      EXPECT_EQ(font->outline(*gid), expected) << c.what;
      allocations = counting.count();
    }
    ASSERT_GT(allocations, 1u) << c.what;
    for (size_t n = 1; n <= allocations; ++n) {
      const std::string where = std::string(c.what) + ", allocation " + std::to_string(n);
      auto font = loaded();
      ASSERT_TRUE(font);
      bool failed = false;
      {
        FailNthAllocation failing(n);
        try {
          const auto& got = font->outline(*gid);
          EXPECT_EQ(got, expected) << where << ": the call succeeded with another outline";
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      EXPECT_TRUE(failed) << where << ": the failed allocation did not end the call";
      EXPECT_EQ(font->outline(*gid), expected) << where << ": asked again";
    }
  }
}

TEST(LoadedFont, UnitsPerEmAndTheHeadTable) {
  // FreeType itself refuses to open a program whose unitsPerEm is below 16.
  EXPECT_FALSE(load(read_file(fixture("upem1.ttf")), FontProgramKind::TrueType));
  EXPECT_FALSE(load(read_file(fixture("head53.ttf")), FontProgramKind::TrueType));
  EXPECT_FALSE(load({}, FontProgramKind::TrueType));
  EXPECT_FALSE(load({'n', 'o', 'p', 'e'}, FontProgramKind::BareCff));
  EXPECT_FALSE(load({'n', 'o', ' ', 'e', 'e', 'x', 'e', 'c'}, FontProgramKind::Type1));
}

TEST(LoadedFont, SymbolicTrueType) {
  // (3,0) at 0xF041, behind a (3,0) record whose matching segment yields no glyph.
  const auto s30 = read_file(fixture("symbolic30.ttf"));
  for (bool symbolic : {true, false}) {
    auto font = load(s30, FontProgramKind::TrueType, simple(symbolic, {{0x41, U'A'}}));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->glyph(0x41), 1) << symbolic;
  }
  // Only (1,0): found on the last try.
  auto mac = load(read_file(fixture("symbolic10.ttf")), FontProgramKind::TrueType,
                  simple(true, {}, {}, false));
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->glyph(0x41), 2);
  EXPECT_EQ(mac->glyph(0x42), 0);  // glyph 0 of the format 0 array is an answer
}

// A cmap table with one (3,0) record holding `subtable`.
std::vector<uint8_t> cmap_with(std::vector<uint8_t> subtable, uint16_t platform = 3) {
  std::vector<uint8_t> t = {0, 0, 0, 1, 0, uint8_t(platform), 0, 0, 0, 0, 0, 12};
  t.insert(t.end(), subtable.begin(), subtable.end());
  return t;
}

TEST(SymbolicGlyph, SubtableFormats) {
  struct Case {
    const char* what;
    std::vector<uint8_t> cmap;
    uint8_t code;
    std::optional<uint16_t> glyph;
  } cases[] = {
      {"format 6 at the code", cmap_with({0, 6, 0, 14, 0, 0, 0, 0x41, 0, 2, 0, 7, 0, 9}), 0x42, 9},
      {"format 6 past its entries", cmap_with({0, 6, 0, 14, 0, 0, 0, 0x41, 0, 2, 0, 7, 0, 9}), 0x43,
       std::nullopt},
      {"format 6 glyph 0 is an answer", cmap_with({0, 6, 0, 12, 0, 0, 0, 0x41, 0, 1, 0, 0}), 0x41,
       0},
      {"format 12 in the F000 row",
       cmap_with({0, 12, 0, 0, 0,    0,    0, 28, 0,    0,    0, 0, 0, 0,
                  0, 1,  0, 0, 0xF0, 0x40, 0, 0,  0xF0, 0x50, 0, 0, 0, 3}),
       0x42, 5},
      {"format 13 gives the group's glyph",
       cmap_with({0, 13, 0, 0, 0, 0,    0, 28, 0, 0,    0, 0, 0, 0,
                  0, 1,  0, 0, 0, 0x40, 0, 0,  0, 0x50, 0, 0, 0, 3}),
       0x42, 3},
      {"format 12 past 65535", cmap_with({0, 12, 0, 0, 0, 0,    0, 28, 0, 0,    0, 0, 0, 0,
                                          0, 1,  0, 0, 0, 0x40, 0, 0,  0, 0x50, 0, 1, 0, 0}),
       0x42, std::nullopt},
      {"(1,0) format 0", cmap_with({0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}, 1), 2, 0},
      {"truncated subtable", cmap_with({0, 6, 0}), 0x41, std::nullopt},
      {"short table", {0, 0, 0}, 0x41, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(symbolic_glyph(c.cmap, c.code), c.glyph) << c.what;
}

TEST(LoadedFont, CidSelection) {
  GlyphSelection::CidToGid identity;
  auto font =
      load(read_file(fixture("subset.ttf")), FontProgramKind::TrueType, GlyphSelection{identity});
  ASSERT_TRUE(font);
  EXPECT_EQ(font->glyph(0x0102), 0x0102);
  GlyphSelection::CidToGid table;
  table.table = std::vector<uint16_t>{0, 2, 1};
  auto mapped =
      load(read_file(fixture("subset.ttf")), FontProgramKind::TrueType, GlyphSelection{table});
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->glyph(1), 2);
  EXPECT_FALSE(mapped->glyph(3));
}

TEST(Outline, QuadraticStepsBecomeEqualCubics) {
  Outline pen;
  pen.move_to(0, 0);
  pen.quad_to(3, 3, 6, 0);
  pen.close();
  auto path = std::move(pen).finish();
  ASSERT_TRUE(path);
  ASSERT_EQ(path->points.size(), 4u);
  EXPECT_FLOAT_EQ(path->points[1].x, 2);
  EXPECT_FLOAT_EQ(path->points[1].y, 2);
  EXPECT_FLOAT_EQ(path->points[2].x, 4);
  EXPECT_FLOAT_EQ(path->points[2].y, 2);
  EXPECT_FALSE(Outline{}.finish());
}

}  // namespace
