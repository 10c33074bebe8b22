/*
 * Checks which built-in face stands in for a font, judged by its name, its optional flags and the
 * bold and italic hints, and checks the font programs behind the faces. stand_in_face makes the
 * choice, face_program returns the bytes of a face, and stand_in must give the same bytes as the
 * two in turn, or nothing when no face fits.
 */
#include "tavlo/parser/fonts/standard_fonts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavlo/parser/backend/declared_style.h"
#include "tavlo/parser/fonts/cff.h"

namespace tavlo::parser::standard_fonts {
namespace {

TEST(StandInFace, Choice) {
  struct Case {
    std::string base_font;
    std::optional<int64_t> flags;
    bool bold;
    bool italic;
    std::optional<Face> want;
  };
  constexpr auto Sans = Family::SansSerif, Serif = Family::Serif, Fixed = Family::FixedPitch;
  // The face index is 1 for bold plus 2 for italic, so Helvetica-BoldOblique gives 3; Symbol and
  // Dingbats stay at 0 even with both hints set. A known word in the name beats the flags:
  // TimesNewRomanSans is sans despite 0x2. With 0x4 alone, a name without such a word gets no
  // face, while 0x24 falls back to sans.
  const Case cases[] = {
      {"ABCDEF+Arial-BoldMT", std::nullopt, false, false, Face{Sans, 1}},
      {"abcdef+Times-Roman", std::nullopt, false, false, Face{Serif, 0}},
      // The tag hides a sans word only when it is a real tag.
      {"SANSAB+Times-Roman", std::nullopt, false, false, Face{Serif, 0}},
      {"SANSab+Times-Roman", std::nullopt, false, false, Face{Sans, 0}},
      {"SANSABC+Times-Roman", std::nullopt, false, false, Face{Sans, 0}},
      {"Courier-Oblique", std::nullopt, false, false, Face{Fixed, 2}},
      {"Consolas", std::nullopt, false, false, Face{Fixed, 0}},
      {"Foo", 0x1, false, false, Face{Fixed, 0}},
      {"Helvetica-BoldOblique", std::nullopt, false, false, Face{Sans, 3}},
      {"Georgia", 0x40000, false, false, Face{Serif, 1}},
      {"Arial,Italic", std::nullopt, false, false, Face{Sans, 2}},
      {"Book-Demi", std::nullopt, false, false, Face{Sans, 1}},
      {"SymbolMT", 0x20, false, false, Face{Family::Symbol, 0}},
      {"SegoeUISymbol", 0x4, true, true, Face{Family::Symbol, 0}},
      {"ZapfDingbats", std::nullopt, false, false, Face{Family::Dingbats, 0}},
      {"ZapfDingbatsITC", 0x4, false, false, Face{Family::Dingbats, 0}},
      {"Zapf-Ornaments", std::nullopt, false, false, Face{Family::Dingbats, 0}},
      {"ZapfChancery-MediumItalic", std::nullopt, false, false, Face{Sans, 2}},
      {"", 0x2, false, false, Face{Serif, 0}},
      {"", 0x4, false, false, std::nullopt},
      {"", 0x24, false, false, Face{Sans, 0}},
      {"", std::nullopt, false, false, Face{Sans, 0}},
      {"Wingdings", 0x4, false, false, std::nullopt},
      {"Univers", 0x4, false, false, Face{Sans, 0}},
      {"MS-Gothic", 0x4, false, false, std::nullopt},
      {"MS-Gothic", std::nullopt, false, false, Face{Sans, 0}},
      {"TimesNewRomanSans", 0x2, false, false, Face{Sans, 0}},
      {"Garamond", 0x4, false, false, Face{Serif, 0}},
      {"Arial", std::nullopt, true, true, Face{Sans, 3}},
      {"Arial", 0x40, false, false, Face{Sans, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        stand_in_face(c.base_font, c.flags.has_value(), c.flags.value_or(0), c.bold, c.italic),
        c.want)
        << c.base_font << " flags " << c.flags.value_or(-1);
  }
}

TEST(StandInFace, AbsentFlagsAreNotRead) {
  // A value that comes with "absent" must not count.
  EXPECT_EQ(stand_in_face("Arial", false, 0x40 | 0x40000, false, false),
            (Face{Family::SansSerif, 0}));
  // With the flags present, 0x4 and an empty name give no face, so getting sans here shows that
  // the value was ignored.
  EXPECT_EQ(stand_in_face("", false, 0x4, false, false), (Face{Family::SansSerif, 0}));
}

TEST(StandIn, ProgramsAreTheFacesBareCffPrograms) {
  // Every face is a distinct bare CFF program whose weight agrees with the face.
  std::vector<std::span<const uint8_t>> seen;
  for (auto family : {Family::SansSerif, Family::Serif, Family::FixedPitch}) {
    for (uint8_t index = 0; index < 4; ++index) {
      const auto program = face_program(Face{family, index});
      // This has to stop the test on an empty span, because program[0] is read next.
      ASSERT_GT(program.size(), 1000u);
      EXPECT_EQ(program[0], 1) << "CFF major version";
      EXPECT_TRUE(cff::encoding_names(program).has_value());
      // A program may have no weight name, and then its weight is not checked.
      const auto weight = cff::weight_name(program);
      if (weight) {
        EXPECT_EQ(backend::weight_name_is_bold(*weight), index == 1 || index == 3) << *weight;
      }
      // Addresses are compared, not contents: no two faces may share the same data.
      for (const auto& other : seen) EXPECT_NE(program.data(), other.data());
      seen.push_back(program);
    }
  }
  // Equal pointers show that stand_in returns the stored program of the chosen face.
  EXPECT_EQ(stand_in("Helvetica-BoldOblique", false, 0, false, false)->data(),
            face_program(Face{Family::SansSerif, 3}).data());
  EXPECT_EQ(stand_in("SymbolMT", true, 0x20, false, false)->data(),
            face_program(Face{Family::Symbol, 0}).data());
  EXPECT_FALSE(stand_in("Wingdings", true, 0x4, false, false).has_value());
}

}  // namespace
}  // namespace tavlo::parser::standard_fonts
