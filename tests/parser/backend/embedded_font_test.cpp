#include "tavlo/parser/backend/embedded_font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/type1_font.h"
#include "tavlo/parser/data/substitute_fonts_data.h"

namespace tavlo::parser::backend {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Type1ProgramEncoding, ClearText) {
  const auto standard = encoding::build_encoding_map(encoding::BaseEncoding::Standard, {});
  struct Case {
    const char* name;
    std::string program;
    std::optional<std::vector<std::pair<uint8_t, char32_t>>> want;  // none: the standard map
    bool present = true;
  };
  const Case cases[] = {
      {"standard", "/Encoding StandardEncoding def\ncurrentfile eexec\x01\x02", std::nullopt},
      {"no encoding means standard", "/FontName /F def currentfile eexec", std::nullopt},
      {"explicit", "/Encoding 256 array\ndup 65 /A put\ndup 66 /uni20AC put\n"
                   "dup 67 /g1234 put\ndup 68 /.notdef put\nreadonly def\ncurrentfile eexec",
       std::vector<std::pair<uint8_t, char32_t>>{{65, U'A'}, {66, U'\u20AC'}}},
      {"no eexec", "/Encoding StandardEncoding def", std::nullopt, false},
      {"too short", "eexe", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto got = type1_program_encoding(bytes(c.program));
    ASSERT_EQ(got.has_value(), c.present) << c.name;
    if (!got) continue;
    if (!c.want) {
      EXPECT_EQ(*got, standard) << c.name;
      continue;
    }
    encoding::EncodingMap want;
    for (const auto& [code, ch] : *c.want) want.set(code, ch);
    EXPECT_EQ(*got, want) << c.name;
  }
}

TEST(Type1ProgramEncoding, StandardMapHasTheStandardCodes) {
  const auto map = type1_program_encoding(bytes("/Encoding StandardEncoding def eexec"));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 149u);
  EXPECT_EQ(map->get(0x27), U'\u2019');
  EXPECT_EQ(map->get(0xA4), U'\u2044');
  EXPECT_FALSE(map->get(0x80).has_value());
}

TEST(CffProgramEncoding, BuiltInSubstitutes) {
  // The symbol substitute carries the Symbol encoding; the text faces the standard one.
  const auto symbol = cff_program_encoding(data::symbol_font());
  ASSERT_TRUE(symbol.has_value());
  EXPECT_EQ(symbol->get(0x61), U'\u03B1');
  EXPECT_EQ(symbol->get(0x41), U'\u0391');
  const auto sans = cff_program_encoding(data::sans_serif_fonts().at(0));
  ASSERT_TRUE(sans.has_value());
  EXPECT_EQ(*sans, encoding::build_encoding_map(encoding::BaseEncoding::Standard, {}));
}

TEST(CffProgramEncoding, ShortAndInstalled) {
  EXPECT_FALSE(cff_program_encoding(std::vector<uint8_t>{1, 0}).has_value());
  const std::string t1 = "/usr/share/fonts/type1/urw-base35/D050000L.t1";
  if (!std::filesystem::exists(t1)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  // The dingbats font names its glyphs a1, a2, ...: glyph names with no character, so its
  // own encoding gives no map entries, while the symbol font's names all have characters.
  const auto dingbats = testing::read_file(t1);
  ASSERT_TRUE(dingbats.has_value());
  const auto d = type1_program_encoding(*dingbats);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->get(0x20), U' ');
  EXPECT_FALSE(d->get(0x21).has_value());
  const auto symbol = testing::read_file("/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1");
  ASSERT_TRUE(symbol.has_value());
  const auto s = type1_program_encoding(*symbol);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->get(0x61), U'\u03B1');
  EXPECT_EQ(s->get(0x22), U'\u2200');
}

}  // namespace
}  // namespace tavlo::parser::backend
