/*
 * Checks how bold and italic are worked out for a font, first from its descriptor entries and then
 * from the embedded font program. The early tests feed weight names, descriptor values and small
 * hand-built programs straight to the individual readers. The last one puts the same kinds of data
 * into a complete PDF and runs the whole path from the font dictionary. Where the descriptor
 * already says bold, the program is expected not to be consulted.
 */
#include "tavlo/parser/backend/declared_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/pdf_builder.h"

namespace tavlo::parser::backend {
namespace {

TEST(WeightNameIsBold, Names) {
  struct Case {
    std::string name;
    bool bold;
  };
  // Case does not matter, and Demi or Heavy counts without the word Bold. Medium stays on the
  // non-bold side, and a space inside the word breaks the match.
  const Case cases[] = {
      {"Bold", true},       {"SemiBold", true}, {"DemiBold", true}, {"ExtraBold", true},
      {"UltraBlack", true}, {"Heavy", true},    {"BOLD", true},     {"Demi", true},
      {"Medium", false},    {"Regular", false}, {"Book", false},    {"Light", false},
      {"", false},          {"Bol d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(weight_name_is_bold(c.name), c.bold) << c.name;
}

TEST(StyleFromDescriptor, Entries) {
  struct Case {
    const char* name;
    DescriptorStyleEntries entries;
    bool program_bold;
    DeclaredStyle want;
    bool program_asked;
  };
  // Bit 0x40000 of the flags means bold and bit 64 means italic, so 96 (64 + 32) is italic even
  // with an angle of 0, while 32 alone leaves the choice to the angle. An angle counts from a
  // magnitude of 1, whatever its sign. Weights count from 600: 599.99997 is closer to 600 than to
  // the next lower float, about 599.99994, so in single precision it is 600, whereas 599.9 stays
  // below.
  const Case cases[] = {
      {"nothing", {}, false, {false, false}, true},
      {"force bold and nonsymbolic",
       {0x40000 + 0x20, std::nullopt, std::nullopt},
       false,
       {true, false},
       false},
      {"italic flag wins over the angle", {96, 0, std::nullopt}, false, {false, true}, true},
      {"steep angle", {32, -12, std::nullopt}, false, {false, true}, true},
      {"slight angle", {32, -0.5, std::nullopt}, false, {false, false}, true},
      {"angle of exactly one", {std::nullopt, 1.0, std::nullopt}, false, {false, true}, true},
      {"weight 600", {std::nullopt, std::nullopt, 600}, false, {true, false}, false},
      {"weight 700.0", {std::nullopt, std::nullopt, 700.0}, false, {true, false}, false},
      {"weight one float step below 600",
       {std::nullopt, std::nullopt, 599.99997},
       false,
       {true, false},
       false},
      {"weight 599.9", {std::nullopt, std::nullopt, 599.9}, false, {false, false}, true},
      {"weight 599 falls through to the program",
       {std::nullopt, std::nullopt, 599},
       true,
       {true, false},
       true},
      {"flags as a real", {262144.0, std::nullopt, std::nullopt}, false, {true, false}, false},
      {"flags NaN", {std::nan(""), std::nullopt, std::nullopt}, false, {false, false}, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The program is passed as a callback so that it is examined only while boldness is undecided.
    // The flag records whether that happened, which the style alone cannot show: an italic flag,
    // for example, still leaves the question of bold open.
    const auto style = style_from_descriptor(c.entries, [&] {
      asked = true;
      return c.program_bold;
    });
    EXPECT_EQ(style, c.want) << c.name;
    EXPECT_EQ(asked, c.program_asked) << c.name;
  }
}

// A table directory with the given (tag, offset) records, then `tail`.
std::vector<uint8_t> sfnt(uint16_t declared_tables,
                          const std::vector<std::pair<std::string, uint32_t>>& records,
                          const std::vector<uint8_t>& tail) {
  // The header is 12 bytes, with the table count big-endian at bytes 4 and 5. The count is a
  // separate argument so that a test can declare more tables than it writes.
  std::vector<uint8_t> out = {0,
                              1,
                              0,
                              0,
                              static_cast<uint8_t>(declared_tables >> 8),
                              static_cast<uint8_t>(declared_tables),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
  for (const auto& [tag, offset] : records) {
    // Tags must be four characters long, or the 16-byte records after them would shift.
    out.insert(out.end(), tag.begin(), tag.end());
    out.insert(out.end(), {0, 0, 0, 0});
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(offset >> s));
    // The declared length, 96, exceeds each tail used here, yet the weight 600 programs must still
    // read as bold, so a reader cannot insist that the whole table be present.
    out.insert(out.end(), {0, 0, 0, 0x60});
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(SfntSaysBold, Os2Table) {
  // With two records the table data starts at 12 + 32 = 44.
  const std::vector<uint8_t> os2_600 = {0, 3, 0, 0, 0x02, 0x58};
  // The weight is the big-endian number in bytes 4 and 5 of the table: 0x0258 is 600 and 0x01F4 is
  // 500.
  const std::vector<uint8_t> os2_500 = {0, 3, 0, 0, 0x01, 0xF4};
  struct Case {
    const char* name;
    std::vector<uint8_t> program;
    bool bold;
  };
  // One record puts the data at 12 + 16 = 28, so reading the weight needs 34 bytes, and the row
  // cut short has 33. Offset 900 lies beyond a 50-byte program, and the search must go on to the
  // second OS/2 record. The cmap row points at weight 600 data that must be ignored because of its
  // tag.
  const Case cases[] = {
      {"weight 600", sfnt(2, {{"head", 0}, {"OS/2", 44}}, os2_600), true},
      {"weight 500", sfnt(2, {{"head", 0}, {"OS/2", 44}}, os2_500), false},
      {"table outside, next one used", sfnt(2, {{"OS/2", 900}, {"OS/2", 44}}, os2_600), true},
      {"table cut one byte short", sfnt(1, {{"OS/2", 28}}, {0, 3, 0, 0, 0x02}), false},
      {"more tables declared than present", sfnt(40, {{"head", 0}}, {}), false},
      {"no OS/2", sfnt(1, {{"cmap", 28}}, os2_600), false},
      {"too short", {0, 1, 0, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sfnt_says_bold(c.program), c.bold) << c.name;
}

TEST(ProgramSaysBold, InstalledFonts) {
  const std::string t1 = "/usr/share/fonts/type1/urw-base35/";
  const std::string otf = "/usr/share/fonts/opentype/urw-base35/";
  if (!std::filesystem::exists(t1 + "NimbusSans-Bold.t1")) {
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  }
  // Both formats of each face must give the same answer, though the weight is stored differently
  // in each.
  for (auto [name, bold] : {std::pair{"NimbusSans-Bold", true}, std::pair{"URWBookman-Demi", true},
                            std::pair{"NimbusSans-Regular", false}}) {
    const auto t1_bytes = tavlo_test::read_file(t1 + name + ".t1");
    ASSERT_TRUE(t1_bytes.has_value());
    EXPECT_EQ(type1_says_bold(*t1_bytes), bold) << name;
    const auto otf_bytes = tavlo_test::read_file(otf + name + ".otf");
    ASSERT_TRUE(otf_bytes.has_value());
    EXPECT_EQ(sfnt_says_bold(*otf_bytes), bold) << name;
  }
}

// A bare CFF program whose Top DICT holds only a Weight of string `sid`, with one string of its
// own.
std::vector<uint8_t> cff_with_weight(uint16_t sid, const std::string& own_string) {
  std::vector<uint8_t> out = {1, 0, 4, 1, 0, 1, 1, 1, 2, 'X'};  // header, Name INDEX
  // Byte 29 introduces a four-byte big-endian operand and 4 is the Weight operator, so the
  // dictionary is always six bytes, whatever the string number.
  const std::vector<uint8_t> dict = {
      29, 0, 0, static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid), 4};
  // Offsets in an INDEX count from 1, so the end offset is 1 plus the data size, here 7. Offsets
  // are one byte wide, which limits own_string to 254 characters.
  out.insert(out.end(), {0, 1, 1, 1, static_cast<uint8_t>(1 + dict.size())});
  out.insert(out.end(), dict.begin(), dict.end());
  out.insert(out.end(), {0, 1, 1, 1, static_cast<uint8_t>(1 + own_string.size())});
  out.insert(out.end(), own_string.begin(), own_string.end());
  return out;
}

TEST(ProgramSaysBold, BareCffWeight) {
  struct Case {
    uint16_t sid;
    std::string own;
    bool bold;
  };
  // Standard strings take the numbers 0 to 390, so 391 is the first string of the program itself.
  // With only one such string, 392 names nothing and is not bold, even though the string present
  // says Bold.
  const Case cases[] = {
      {390, "x", true},                                // the standard string Semibold
      {389, "x", false},                               // Roman
      {384, "x", true},                                // Bold
      {387, "x", false},                               // Medium
      {391, "Medium", false},                          // the program's own string
      {391, "ExtraBold", true}, {392, "Bold", false},  // no such string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bare_cff_says_bold(cff_with_weight(c.sid, c.own)), c.bold) << c.sid << c.own;
    EXPECT_EQ(program_says_bold(FontProgramKind::BareCff, cff_with_weight(c.sid, c.own)), c.bold);
  }
}

TEST(ProgramSaysBold, ShortPrograms) {
  // Inputs shorter than a header must give false without a read past their end.
  EXPECT_FALSE(bare_cff_says_bold(std::vector<uint8_t>{1, 0}));
  EXPECT_FALSE(type1_says_bold(std::vector<uint8_t>{'e', 'e'}));
}

// ---------------------------------------------------------------------------------------------
// Descriptors inside documents

std::string stream_object(const std::string& entries, const std::string& data) {
  // Length counts the data alone, not the newline before endstream, so binary data such as an sfnt
  // program passes through whole.
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

TEST(DeclaredStyleUncached, Descriptors) {
  const auto os2 = sfnt(1, {{"OS/2", 28}}, {0, 3, 0, 0, 0x02, 0x58});
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    DeclaredStyle want;
  };
  // 262176 is 0x40000 + 0x20, bold plus an unrelated bit. Weight 599 decides nothing and there is
  // no program to ask, so the default style remains. A descriptor of the wrong type, or a
  // reference to an absent object, also ends in the default and not in an error.
  const Case cases[] = {
      {"force bold", {{10, "<< /Flags 262176 >>"}}, {true, false}},
      {"italic flag", {{10, "<< /Flags 96 /ItalicAngle 0 >>"}}, {false, true}},
      {"angle by reference",
       {{10, "<< /Flags 32 /ItalicAngle 11 0 R >>"}, {11, "-12"}},
       {false, true}},
      {"weight as a real", {{10, "<< /FontWeight 700.0 >>"}}, {true, false}},
      {"weight 599 and no program", {{10, "<< /FontWeight 599 >>"}}, {false, false}},
      {"Type 1 program says Bold",
       {{10, "<< /Flags 32 /FontFile 11 0 R >>"},
        {11, stream_object("", "/Weight (Bold) readonly def\ncurrentfile eexec ")}},
       {true, false}},
      {"Type 1 program says Medium",
       {{10, "<< /FontFile 11 0 R >>"},
        {11, stream_object("", "/Weight (Medium) readonly def\ncurrentfile eexec ")}},
       {false, false}},
      {"TrueType program with weight class 600",
       {{10, "<< /FontFile2 11 0 R >>"},
        {11, stream_object("", std::string(os2.begin(), os2.end()))}},
       {true, false}},
      {"descriptor not a dictionary", {{10, "[/Flags 262144]"}}, {false, false}},
      {"descriptor missing", {}, {false, false}},
  };
  for (const auto& c : cases) {
    tavlo_test::PdfBuilder builder;
    builder.objects = c.objects;
    // Set after the case's objects are copied in, so objects 1 and 2 are the same in each row;
    // rows use 10 and up.
    builder.objects[1] = "<< /Type /Catalog >>";
    builder.objects[2] = "<< /Type /Font /FontDescriptor 10 0 R >>";
    const std::string text = builder.classic();
    const auto doc = raw::RawDocument::load_with_password(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::nullopt);
    ASSERT_TRUE(doc.ok()) << c.name;
    // The dictionary is reached through doc, which has to stay alive while font is in use.
    const raw::PdfDict* font = (*doc).get(raw::ObjectId{2, 0})->dict_of();
    EXPECT_EQ(declared_style_uncached(*doc, font), c.want) << c.name;
    EXPECT_EQ(declared_style_uncached(*doc, nullptr), (DeclaredStyle{})) << c.name;
  }
}

}  // namespace
}  // namespace tavlo::parser::backend
