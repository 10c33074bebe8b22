/*
 * Checks the three base encodings, each an array of 256 Unicode values indexed by character code,
 * with NO_CHAR marking codes that have none. Total counts, lists of the empty codes and single
 * rows complement each other: a shifted or missing entry that one check lets through shows up in
 * another.
 */
#include "tavlo/parser/fonts/data/base_encodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavlo::parser::data {
namespace {

// Both ends are inclusive. The counter is an int because a byte could never pass 0xFF and the loop
// would not end.
std::vector<int> empty_codes(const BaseTable& t, int from, int to) {
  std::vector<int> out;
  for (int c = from; c <= to; ++c) {
    if (t[c] == NO_CHAR) out.push_back(c);
  }
  return out;
}

TEST(BaseEncodings, CodesWithACharacter) {
  struct Case {
    const char* name;
    const BaseTable& table;
    size_t count;
  };
  // WinAnsi fills each code from 0x20 up, hence 256 - 32 = 224. MacRoman lacks 0x7F and the 15
  // codes listed in the next test, hence 224 - 16 = 208.
  const Case cases[] = {{"WinAnsi", WIN_ANSI_ENCODING, 224},
                        {"MacRoman", MAC_ROMAN_ENCODING, 208},
                        {"Standard", STANDARD_ENCODING, 149}};
  for (const Case& c : cases) {
    auto n = std::count_if(c.table.begin(), c.table.end(), [](uint32_t u) { return u != NO_CHAR; });
    EXPECT_EQ(static_cast<size_t>(n), c.count) << c.name;
    for (int code = 0; code < 0x20; ++code) EXPECT_EQ(c.table[code], NO_CHAR) << c.name << code;
  }
  EXPECT_EQ(MAC_ROMAN_ENCODING[0x7F], NO_CHAR);
  EXPECT_EQ(STANDARD_ENCODING[0x7F], NO_CHAR);
}

TEST(BaseEncodings, EmptyCodesAboveAscii) {
  // WinAnsi has none: the codes code page 1252 leaves unused are bullets.
  EXPECT_EQ(empty_codes(WIN_ANSI_ENCODING, 0x7F, 0xFF), std::vector<int>{});
  // 0x95 is the bullet's regular code, listed beside the six that are filled in.
  for (int code : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x95}) {
    EXPECT_EQ(WIN_ANSI_ENCODING[code], 0x2022u) << code;
  }
  EXPECT_EQ(empty_codes(MAC_ROMAN_ENCODING, 0x80, 0xFF),
            (std::vector<int>{0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3,
                              0xC5, 0xC6, 0xD7, 0xF0}));
}

TEST(BaseEncodings, Rows) {
  struct Case {
    const char* name;
    const BaseTable& table;
    int code;
    uint32_t unicode;
  };
  // The rows favour codes on which the tables disagree. 0x27 is the straight quote in WinAnsi and
  // MacRoman but U+2019 in Standard, which keeps the straight one at 0xA9. Likewise 0x60 is U+2018
  // in Standard and the grave accent sits at 0xC1. MacRoman 0xDB is the currency sign, not the
  // euro. In Standard's run of accents, 0xC9 and 0xCC are holes.
  const Case cases[] = {
      {"WinAnsi", WIN_ANSI_ENCODING, 0x27, 0x0027},
      {"WinAnsi", WIN_ANSI_ENCODING, 0x60, 0x0060},
      {"WinAnsi", WIN_ANSI_ENCODING, 0x80, 0x20AC},
      {"WinAnsi", WIN_ANSI_ENCODING, 0xA0, 0x00A0},
      {"WinAnsi", WIN_ANSI_ENCODING, 0xAD, 0x00AD},
      {"WinAnsi", WIN_ANSI_ENCODING, 0x9F, 0x0178},
      {"MacRoman", MAC_ROMAN_ENCODING, 0xCA, 0x00A0},
      {"MacRoman", MAC_ROMAN_ENCODING, 0xDB, 0x00A4},
      {"MacRoman", MAC_ROMAN_ENCODING, 0xDA, 0x2044},
      {"MacRoman", MAC_ROMAN_ENCODING, 0x80, 0x00C4},
      {"MacRoman", MAC_ROMAN_ENCODING, 0x27, 0x0027},
      {"Standard", STANDARD_ENCODING, 0x27, 0x2019},
      {"Standard", STANDARD_ENCODING, 0x60, 0x2018},
      {"Standard", STANDARD_ENCODING, 0xA4, 0x2044},
      {"Standard", STANDARD_ENCODING, 0xA8, 0x00A4},
      {"Standard", STANDARD_ENCODING, 0xA9, 0x0027},
      {"Standard", STANDARD_ENCODING, 0xC1, 0x0060},
      {"Standard", STANDARD_ENCODING, 0xC2, 0x00B4},
      {"Standard", STANDARD_ENCODING, 0xC3, 0x02C6},
      {"Standard", STANDARD_ENCODING, 0xC4, 0x02DC},
      {"Standard", STANDARD_ENCODING, 0xC5, 0x00AF},
      {"Standard", STANDARD_ENCODING, 0xC6, 0x02D8},
      {"Standard", STANDARD_ENCODING, 0xC7, 0x02D9},
      {"Standard", STANDARD_ENCODING, 0xC8, 0x00A8},
      {"Standard", STANDARD_ENCODING, 0xC9, NO_CHAR},
      {"Standard", STANDARD_ENCODING, 0xCA, 0x02DA},
      {"Standard", STANDARD_ENCODING, 0xCB, 0x00B8},
      {"Standard", STANDARD_ENCODING, 0xCC, NO_CHAR},
      {"Standard", STANDARD_ENCODING, 0xCD, 0x02DD},
      {"Standard", STANDARD_ENCODING, 0xCE, 0x02DB},
      {"Standard", STANDARD_ENCODING, 0xCF, 0x02C7},
      {"Standard", STANDARD_ENCODING, 0xAE, 0xFB01},
      {"Standard", STANDARD_ENCODING, 0x80, NO_CHAR},
      {"Standard", STANDARD_ENCODING, 0xA0, NO_CHAR},
  };
  for (const Case& c : cases) {
    // std::hex changes only this message's stream, so it does not carry over to the next row.
    EXPECT_EQ(c.table[c.code], c.unicode) << c.name << " 0x" << std::hex << c.code;
  }
}

}  // namespace
}  // namespace tavlo::parser::data
