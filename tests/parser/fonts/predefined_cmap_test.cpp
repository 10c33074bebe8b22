/*
 * Checks how a string in a predefined CMap is split into codes, each with its byte length, value,
 * CID and, for the Unicode CMaps, its character. split chooses its rules by CMap name and
 * ordering, and expect_codes compares the result field by field. The round-trip test sends legacy
 * text through split to CIDs, then back to characters through cmap_table::lookup_cid. The last
 * tests cover the names that split refuses and the lookup by find_table and base_name.
 */
#include "tavlo/parser/fonts/predefined_cmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavlo/parser/fonts/cmap_table.h"

namespace tavlo::parser::predefined_cmap {
namespace {

using Bytes = std::vector<uint8_t>;

struct Expect {
  size_t len;
  uint32_t code;
  std::optional<uint32_t> cid;  // none: not checked
  // Unlike cid, an empty value is compared here: it demands that split gives no character.
  std::optional<char32_t> unicode;
};

void expect_codes(const std::optional<std::vector<PredefinedCode>>& got,
                  const std::vector<Expect>& want) {
  // A failed ASSERT leaves only this helper, before an empty optional is read or an index runs
  // past the end. The loop in the calling test goes on with its next case.
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*got)[i].len, want[i].len);
    EXPECT_EQ((*got)[i].code, want[i].code);
    if (want[i].cid) {
      EXPECT_EQ((*got)[i].cid, *want[i].cid);
    }
    EXPECT_EQ((*got)[i].unicode, want[i].unicode);
  }
}

TEST(PredefinedCmap, SplitsUnicodeCMaps) {
  struct Case {
    const char* name;
    const char* ordering;
    Bytes bytes;
    std::vector<Expect> codes;
  };
  // A failed lookup becomes 0, the CID split also gives to codes it cannot map, so the checks
  // below rule it out. The two CIDs must also differ, or the first two cases could not show that
  // the ordering, not the CMap name, picks the CID.
  const uint32_t japan_3042 = cmap_table::cid_of_char("Japan1", U'\u3042').value_or(0);
  const uint32_t korea_3042 = cmap_table::cid_of_char("Korea1", U'\u3042').value_or(0);
  ASSERT_NE(japan_3042, 0u);
  ASSERT_NE(korea_3042, 0u);
  ASSERT_NE(japan_3042, korea_3042);
  // The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, while the code keeps the
  // raw bytes as 0xD83DDE00. A surrogate without its partner is a two-byte code with CID 0, and
  // the next code starts right behind it, so 0x0041 is still read as A. Bytes too few for a whole
  // code form one short code with CID 0: E0 A0 gives length 2, and the last three UTF-32 bytes
  // give length 3.
  const Case cases[] = {
      {"UniJIS-UCS2-H", "Japan1", {0x30, 0x42}, {{2, 0x3042, japan_3042, U'\u3042'}}},
      {"UniJIS-UCS2-H", "Korea1", {0x30, 0x42}, {{2, 0x3042, korea_3042, U'\u3042'}}},
      {"UniJIS-UCS2-H", "", {0x30, 0x42}, {{2, 0x3042, 0, U'\u3042'}}},
      {"UniGB-UTF16-H", "GB1", {0xD8, 0x3D, 0xDE, 0x00}, {{4, 0xD83DDE00, 0, U'\U0001F600'}}},
      {"UniGB-UTF16-V", "GB1", {0xD8, 0x3D, 0xDE, 0x00}, {{4, 0xD83DDE00, 0, U'\U0001F600'}}},
      {"UniGB-UTF16-H",
       "GB1",
       {0xD8, 0x3D, 0x00, 0x41},
       {{2, 0xD83D, 0, std::nullopt}, {2, 0x41, 34, U'A'}}},
      {"UniGB-UTF16-H",
       "GB1",
       {0xDE, 0x00, 0xD8, 0x3D},
       {{2, 0xDE00, 0, std::nullopt}, {2, 0xD83D, 0, std::nullopt}}},
      {"UniGB-UCS2-H",
       "GB1",
       {0x00, 0x41, 0x42},
       {{2, 0x41, 34, U'A'}, {1, 0x42, 0, std::nullopt}}},
      {"UniKS-UTF8-H", "Korea1", {0x41, 0xC3}, {{1, 0x41, 34, U'A'}, {1, 0xC3, 0, std::nullopt}}},
      {"UniKS-UTF8-H",
       "Korea1",
       {0xED, 0x95, 0x9C, 0xE0, 0xA0},
       {{3, 0xED959C, std::nullopt, U'\uD55C'}, {2, 0xE0A0, 0, std::nullopt}}},
      {"UniCNS-UTF32-H",
       "CNS1",
       {0, 0, 0, 0x41, 0, 0, 0x41},
       {{4, 0x41, 34, U'A'}, {3, 0x41, 0, std::nullopt}}},
      {"UniCNS-UTF32-H", "CNS1", {0, 0, 0xD8, 0}, {{4, 0xD800, 0, std::nullopt}}},
      {"UniCNS-UTF32-H", "CNS1", {0, 0x11, 0, 0}, {{4, 0x110000, 0, std::nullopt}}},
      {"UniJIS-UCS2-H", "Japan1", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.ordering);
    expect_codes(split(c.name, c.ordering, c.bytes), c.codes);
  }
  // The case with U+D55C leaves its CID unchecked; this makes sure that the Korea1 table knows the
  // character.
  ASSERT_NE(cmap_table::cid_of_char("Korea1", U'\uD55C'), std::nullopt);
}

TEST(PredefinedCmap, SplitsByteTables) {
  struct Case {
    const char* name;
    const char* ordering;
    Bytes bytes;
    std::vector<Expect> codes;
  };
  // The first byte decides the length, and differently per table: A1 stands alone in 90ms-RKSJ but
  // starts a pair in GBK-EUC. A lead byte at the end of the string, such as 81, becomes a one-byte
  // code with CID 0, whereas the unmapped pair FD 41 stays together. Leaving out the suffix, using
  // -V or adding -6 to the ordering still finds the same table.
  const Case cases[] = {
      {"90ms-RKSJ-H",
       "Japan1",
       {0x81, 0x40, 0x88, 0x9F},
       {{2, 0x8140, 633, std::nullopt}, {2, 0x889F, 1125, std::nullopt}}},
      {"90ms-RKSJ-H",
       "Japan1",
       {0x82, 0xA0, 0xA1, 0x81},
       {{2, 0x82A0, std::nullopt, std::nullopt},
        {1, 0xA1, 327, std::nullopt},
        {1, 0x81, 0, std::nullopt}}},
      {"90ms-RKSJ-H", "Japan1", {0xFD, 0x41}, {{2, 0xFD41, 0, std::nullopt}}},
      {"90ms-RKSJ-H",
       "Japan1",
       {0x20, 0x7E},
       {{1, 0x20, 231, std::nullopt}, {1, 0x7E, 631, std::nullopt}}},
      {"90ms-RKSJ", "Japan1", {0x81, 0x40}, {{2, 0x8140, 633, std::nullopt}}},
      {"90ms-RKSJ-V", "Japan1-6", {0x88, 0x9F}, {{2, 0x889F, 1125, std::nullopt}}},
      {"GBK-EUC-H",
       "GB1",
       {0xA1, 0xA1, 0xB0, 0xA1, 0x20, 0x21},
       {{2, 0xA1A1, 96, std::nullopt},
        {2, 0xB0A1, 940, std::nullopt},
        {1, 0x20, 7716, std::nullopt},
        {1, 0x21, 814, std::nullopt}}},
      {"KSC-EUC-H",
       "Korea1",
       {0xA1, 0xA1, 0xB0, 0xA1, 0x41},
       {{2, 0xA1A1, 101, std::nullopt},
        {2, 0xB0A1, 1086, std::nullopt},
        {1, 0x41, 8127, std::nullopt}}},
      {"KSCms-UHC-H",
       "Korea1",
       {0xA1, 0xA1, 0xB0, 0xA1, 0x41},
       {{2, 0xA1A1, 101, std::nullopt},
        {2, 0xB0A1, 1086, std::nullopt},
        {1, 0x41, 34, std::nullopt}}},
      {"ETen-B5-H",
       "CNS1",
       {0xA1, 0x40, 0xA4, 0x40, 0x20},
       {{2, 0xA140, 99, std::nullopt},
        {2, 0xA440, 595, std::nullopt},
        {1, 0x20, 13648, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.ordering);
    expect_codes(split(c.name, c.ordering, c.bytes), c.codes);
  }
}

// Text in each legacy encoding goes through the byte table to CIDs and back to the same
// characters through the collection's CID table.
TEST(PredefinedCmap, RealStringsRoundTripThroughTheCidTables) {
  struct Case {
    const char* name;
    const char* ordering;
    Bytes bytes;
    std::u32string text;
  };
  // Code lengths may mix within a string: the seven bytes of the first case are three pairs and
  // the single byte B1, giving four characters.
  const Case cases[] = {
      {"90ms-RKSJ-H",
       "Japan1",
       {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0xB1},
       U"\u65E5\u672C\u8A9E\uFF71"},
      {"GBK-EUC-H", "GB1", {0xD6, 0xD0, 0xCE, 0xC4}, U"\u4E2D\u6587"},
      {"KSCms-UHC-H",
       "Korea1",
       {0xC7, 0xD1, 0xB1, 0xB9, 0xBE, 0xEE, 0x8C, 0x63},
       U"\uD55C\uAD6D\uC5B4\uB620"},
      {"KSC-EUC-H", "Korea1", {0xC7, 0xD1, 0xB1, 0xB9}, U"\uD55C\uAD6D"},
      {"ETen-B5-H", "CNS1", {0xA4, 0xA4, 0xA4, 0xE5}, U"\u4E2D\u6587"},
      {"UniJIS-UCS2-H", "Japan1", {0x65, 0xE5, 0x67, 0x2C}, U"\u65E5\u672C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto codes = split(c.name, c.ordering, c.bytes);
    ASSERT_TRUE(codes);
    std::u32string text;
    for (const PredefinedCode& code : *codes) {
      // CID 0 marks a code without a mapping, so it is ruled out before the way back is tried.
      ASSERT_NE(code.cid, 0u) << code.code;
      auto ch = cmap_table::lookup_cid("Adobe", c.ordering, code.cid);
      ASSERT_TRUE(ch) << code.cid;
      text += *ch;
    }
    EXPECT_EQ(text, c.text);
  }
}

TEST(PredefinedCmap, UnknownNamesGiveNothing) {
  struct Case {
    const char* name;
    const char* ordering;
  };
  // Name and ordering must fit together, and case matters. An empty ordering is refused for a byte
  // table, although UniJIS-UCS2-H accepts one above and gives CID 0.
  const Case cases[] = {
      {"90ms-RKSJ-H", "Korea1"}, {"KSC-EUC-H", "Japan1"},  {"B5pc-H", "CNS1"},
      {"83pv-RKSJ-H", "Japan1"}, {"UniJIS-X-H", "Japan1"}, {"H", "Japan1"},
      {"V", "Japan1"},           {"", "Japan1"},           {"GBK-EUC-H", ""},
      {"gbk-euc-H", "GB1"},
  };
  for (const Case& c : cases) {
    // nullopt is not the same as an empty list, which split returns for an empty string in a known
    // CMap.
    EXPECT_EQ(split(c.name, c.ordering, Bytes{0x41}), std::nullopt) << c.name << " " << c.ordering;
  }
}

TEST(PredefinedCmap, FindsTablesByOrderingAndExactBaseName) {
  // find_table wants the name without -H or -V, so callers have to strip it first. base_name
  // removes just that last part: the -HW stays, and a bare H has no hyphen to cut at.
  EXPECT_NE(find_table("Korea1", "KSCms-UHC"), nullptr);
  EXPECT_NE(find_table("Japan1-7", "90ms-RKSJ"), nullptr);
  EXPECT_EQ(find_table("Japan1", "90ms-RKSJ-H"), nullptr);
  EXPECT_EQ(find_table("CNS1", "GBK-EUC"), nullptr);
  EXPECT_EQ(base_name("UniJIS-UCS2-V"), "UniJIS-UCS2");
  EXPECT_EQ(base_name("UniJIS-UCS2-HW-H"), "UniJIS-UCS2-HW");
  EXPECT_EQ(base_name("H"), "H");
}

}  // namespace
}  // namespace tavlo::parser::predefined_cmap
