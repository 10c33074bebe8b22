/*
 * Checks how shown codes become text by two routes that end in the same map type, a code length
 * with code-to-UTF-8 entries: parsing a ToUnicode CMap, and reversing a TrueType cmap so that
 * glyph ids lead back to characters. The early tests feed the parsers hand-built text and bytes,
 * with put16 and put32 writing the big-endian fields of small font programs. Later ones read font
 * files and whole PDF documents, where a descendant font's codes may pass through a CID-to-glyph
 * table first. Decoding of plain text strings is covered separately.
 */
#include "tavlo/parser/fonts/font.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morvel_shared/utf8.h"
#include "support/fixtures.h"
#include "support/font_fixtures.h"
#include "support/log_capture.h"

namespace tavlo::parser::font {
namespace {

using Bytes = std::vector<uint8_t>;
using Mappings = std::map<uint32_t, std::string>;

std::optional<Bytes> read_fixture(const std::string& name) {
  return tavlo_test::read_file(tavlo_test::fixture_path("font/" + name));
}

// Takes ints so that brace lists of literals need no casts; a value keeps its low eight bits.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// --- ToUnicode ---------------------------------------------------------------------------------

std::string cmap_text(const std::string& codespace, const std::string& body) {
  // Surrounds the blocks with ordinary CMap operators, so the parser has to find its keywords
  // among other text. An empty codespace leaves that block out altogether.
  std::string text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n";
  if (!codespace.empty()) {
    text += "1 begincodespacerange\n" + codespace + "\nendcodespacerange\n";
  }
  return text + body + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// The codespace sets the code length, except that a two-byte one drops to 1 when the mapped codes
// all fit in 0xFF; three bytes stay three. Without a codespace the codes decide: 0x41 gives 1 and
// 0x102 gives 2.
TEST(ToUnicodeMap, ParsesMappingsAndCodeLength) {
  struct Case {
    const char* name;
    std::string codespace;
    // Tokens in angle brackets are consumed in order, whatever stands between them. In "<01>
    // /space <02> <0041>" the 01 therefore takes 02 as its destination, giving U+0002, and 0041 is
    // left without a partner.
    std::string body;
    std::optional<size_t> code_length;  // none: no map at all
    // Characters that can't be text are left out singly, not with their whole range: from D7FF
    // over three codes, code 0 keeps U+D7FF while the two surrogates after it vanish. Destinations
    // count up in 32 bits, so FFFFFFFF is followed by U+0000.
    Mappings expected;
  };
  // A range destination is one number that grows with the code, so 20 to 22 from 0041 give A, B,
  // C. Read that way 00660069 is 0x660069, past U+10FFFF, and maps nothing, whereas as a single
  // mapping's destination the same digits are the two letters "fi".
  const Case cases[] = {
      {"one-byte codespace",
       "<00> <FF>",
       "1 beginbfchar\n<41> <0041>\nendbfchar",
       1,
       {{0x41, "A"}}},
      {"two-byte codespace, wide code",
       "<0000> <FFFF>",
       "1 beginbfchar\n<0141> <0041>\nendbfchar",
       2,
       {{0x141, "A"}}},
      {"two-byte codespace, only narrow codes",
       "<0000> <FFFF>",
       "1 beginbfchar\n<0041> <0041>\nendbfchar",
       1,
       {{0x41, "A"}}},
      {"three-byte codespace stays",
       "<000000> <FFFFFF>",
       "1 beginbfchar\n<000041> <0041>\nendbfchar",
       3,
       {{0x41, "A"}}},
      {"no codespace, narrow codes", "", "1 beginbfchar\n<41> <0041>\nendbfchar", 1, {{0x41, "A"}}},
      {"no codespace, wide codes",
       "",
       "1 beginbfchar\n<0102> <0041>\nendbfchar",
       2,
       {{0x102, "A"}}},
      {"empty codespace token",
       "<> <FF>",
       "1 beginbfchar\n<41> <0041>\nendbfchar",
       1,
       {{0x41, "A"}}},
      {"ligature destination",
       "<0000> <FFFF>",
       "1 beginbfchar\n<0101> <00660069>\nendbfchar",
       2,
       {{0x101, "fi"}}},
      {"surrogate pair",
       "<0000> <FFFF>",
       "1 beginbfchar\n<0101> <D835DC00>\nendbfchar",
       2,
       {{0x101, "\xF0\x9D\x90\x80"}}},
      {"lone high surrogate", "", "1 beginbfchar\n<0101> <D835>\nendbfchar", std::nullopt, {}},
      {"two-digit destination", "", "1 beginbfchar\n<01> <41>\nendbfchar", 1, {{0x01, "A"}}},
      {"private use dropped", "", "1 beginbfchar\n<01> <E000>\nendbfchar", std::nullopt, {}},
      {"private use removed inside a text",
       "",
       "1 beginbfchar\n<01> <0041E0000042>\nendbfchar",
       1,
       {{0x01, "AB"}}},
      {"range with offset",
       "<0000> <FFFF>",
       "1 beginbfrange\n<0020> <0022> <0041>\nendbfrange",
       1,
       {{0x20, "A"}, {0x21, "B"}, {0x22, "C"}}},
      {"range destination read as a number",
       "",
       "1 beginbfrange\n<0020> <0021> <00660069>\nendbfrange",
       std::nullopt,
       {}},
      {"reversed range", "", "1 beginbfrange\n<0010> <0005> <0041>\nendbfrange", std::nullopt, {}},
      {"range array shorter than range",
       "",
       "1 beginbfrange\n<0001> <0003> [<0041> <0042>]\nendbfrange",
       1,
       {{0x1, "A"}, {0x2, "B"}}},
      {"range array with an empty token",
       "",
       "1 beginbfrange\n<0001> <0003> [<0041> <> <0043>]\nendbfrange",
       1,
       {{0x1, "A"}, {0x3, "C"}}},
      {"range array longer than range",
       "",
       "1 beginbfrange\n<0001> <0002> [<0041> <0042> <0043>] <0005> <0005> <0045>\nendbfrange",
       1,
       {{0x1, "A"}, {0x2, "B"}, {0x5, "E"}}},
      {"range beats single even when written first",
       "",
       "1 beginbfrange\n<0041> <0041> <0062>\nendbfrange\n1 beginbfchar\n<0041> <0061>\nendbfchar",
       1,
       {{0x41, "b"}}},
      {"later single replaces earlier single",
       "",
       "2 beginbfchar\n<41> <0061>\n<41> <0062>\nendbfchar",
       1,
       {{0x41, "b"}}},
      {"names are not tokens",
       "",
       "2 beginbfchar\n<01> /space <02> <0041>\nendbfchar",
       1,
       {{0x01, "\x02"}}},
      {"plus and minus sources",
       "",
       "3 beginbfchar\n<+> <0041> <-1> <0042> <+43> <0043>\nendbfchar",
       1,
       {{0x43, "C"}}},
      {"bad low code dropped alone",
       "",
       "1 beginbfrange\n<zz> <0001> <0002> <0041>\nendbfrange",
       1,
       {{0x1, "A"}, {0x2, "B"}}},
      {"bad high code drops the pair",
       "",
       "1 beginbfrange\n<0001> <zz> <0003> <0003> <0043>\nendbfrange",
       1,
       {{0x3, "C"}}},
      {"bad destination drops the triple",
       "",
       "1 beginbfrange\n<0001> <0002> <zz> <0003> <0003> <0043>\nendbfrange",
       1,
       {{0x3, "C"}}},
      {"range through the surrogates",
       "",
       "1 beginbfrange\n<0000> <0002> <D7FF>\nendbfrange",
       1,
       {{0x0, "\xED\x9F\xBF"}}},
      {"invalid range values keep earlier entries",
       "",
       "1 beginbfrange\n<0001> <0001> <0041>\n<0000> <0002> <D7FF>\nendbfrange",
       1,
       {{0x0, "\xED\x9F\xBF"}, {0x1, "A"}}},
      {"destination wraps to U+0000",
       "",
       "1 beginbfrange\n<0000> <0001> <FFFFFFFF>\nendbfrange",
       1,
       {{0x1, std::string(1, '\0')}}},
      {"code above 0xFFFF decides the code length only",
       "",
       "1 beginbfchar\n<00010000> <0041>\nendbfchar",
       2,
       {}},
      {"unterminated block", "", "1 beginbfchar\n<41> <0041>\n", std::nullopt, {}},
      {"nothing mapped", "<00> <FF>", "", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = parse_to_unicode_cmap(cmap_text(c.codespace, c.body));
    // Fatal, since the checks below dereference both optionals; rows that expect no map then leave
    // the loop body early.
    ASSERT_EQ(map.has_value(), c.code_length.has_value());
    if (!map) continue;
    EXPECT_EQ(map->code_length, *c.code_length);
    EXPECT_EQ(map->mappings, c.expected);
  }
}

// Bytes are grouped big-endian by the map's length: 41 42 is the single code 0x4142, "X", in the
// two-byte map, but two codes in the one-byte map. The maps are filled by hand to keep the parser
// out of it.
TEST(ToUnicodeMap, DecodesCodesOfItsLength) {
  ToUnicodeMap two{2, {{0x0041, "A"}, {0x42, "b"}, {0x4142, "X"}}};
  ToUnicodeMap one{1, {{0x41, "A"}, {0x42, "b"}}};
  ToUnicodeMap three{3, {{0x41, "A"}}};
  struct Case {
    const ToUnicodeMap* map;
    Bytes input;
    std::string expected;
  };
  const Case cases[] = {
      {&two, bytes({0x00, 0x41, 0x42}), "Ab"},  // a trailing odd byte is a one-byte code
      {&two, bytes({0x41, 0x42}), "X"},
      {&two, bytes({0x00, 0x43}), ""},  // unmapped codes are consumed silently
      {&one, bytes({0x00, 0x41, 0x42}), "Ab"},
      {&three, bytes({0x00, 0x00, 0x41}), "A"},
      {&two, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.map->decode(c.input), c.expected);
}

TEST(ToUnicodeMap, CodespaceOfTwoBytesWithOnlyNarrowCodesReadsSingleBytes) {
  auto map =
      parse_to_unicode_cmap(cmap_text("<0000> <FFFF>", "1 beginbfchar\n<0041> <0041>\nendbfchar"));
  ASSERT_TRUE(map);
  // The length has fallen to 1, so 0x00 is an unmapped code of its own and 0x41 supplies the
  // letter.
  EXPECT_EQ(map->decode(bytes({0x00, 0x41})), "A");
}

TEST(ToUnicodeMap, HugeRangesStayBoundedAndKeepTheirResult) {
  // The widest possible range, written many times: every code a decoder can ask for is mapped,
  // nothing beyond, and the work does not grow with the width.
  std::string body = "1 beginbfrange\n";
  // Expanded code by code, this would take 2000 times 2^32 steps, so a loss of the bound shows up
  // as a test that hangs.
  for (int i = 0; i < 2000; ++i) body += "<00000000> <FFFFFFFF> <00000041>\n";
  body += "endbfrange";
  auto map = parse_to_unicode_cmap(cmap_text("<0000> <FFFF>", body));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->code_length, 2u);
  // Characters U+0041..U+10040 less the surrogates, private use, U+FDD0..U+FDEF and
  // U+FFFD..U+FFFF.
  EXPECT_EQ(map->mappings.size(), 57053u);
  // The character is the code plus 0x41, which for 0xFFFF gives 0x10040 and for 1 gives "B".
  EXPECT_EQ(map->mappings.at(0), "A");
  EXPECT_EQ(map->mappings.at(0xFFFF), "\xF0\x90\x81\x80");  // U+10040
  EXPECT_EQ(map->decode(bytes({0x00, 0x01})), "B");
}

TEST(ToUnicodeMap, WideRangeWithOnlyFarCodesKeepsTwoByteCodes) {
  // All mapped codes lie above what decoding can ask for: the map exists, is empty and keeps
  // two-byte codes, as the final code-length rule sees those codes.
  auto map = parse_to_unicode_cmap("beginbfrange <00010000> <00FFFFFF> <0041> endbfrange");
  // An empty map is not the same as none: callers still learn the code length from it, while a
  // block without a usable entry gives no map.
  ASSERT_TRUE(map);
  EXPECT_EQ(map->code_length, 2u);
  EXPECT_TRUE(map->mappings.empty());
}

TEST(ToUnicodeMap, StreamDataIsReadAsLossyUtf8) {
  // The two invalid bytes stand between tokens, so whatever replaces them must not disturb the
  // pairing before them.
  std::string text = "beginbfchar <41> <0041> \xFF\xFE endbfchar";
  auto map = parse_to_unicode_stream_data(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->mappings, (Mappings{{0x41, "A"}}));
}

// A token runs from the first opening bracket to the next closing one, which is why "<<41>>"
// yields "<41" and leaves ">". Outer white space is trimmed, including the non-ASCII U+00A0 and
// U+3000, but inner space stays; the second half is the unread remainder.
TEST(ToUnicodeTokens, NextAngleToken) {
  struct Case {
    std::string input;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"x <41> rest", std::pair{std::string("41"), std::string(" rest")}},
      {"< 00 41\n>", std::pair{std::string("00 41"), std::string()}},
      {"<<41>>", std::pair{std::string("<41"), std::string(">")}},
      {"<\xC2\xA0"
       "41\xE3\x80\x80>",
       std::pair{std::string("41"), std::string()}},
      {"<41", std::nullopt},
      {"41>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = next_angle_token(c.input);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.input;
    if (!got) continue;
    EXPECT_EQ(std::string(got->first), c.expected->first);
    EXPECT_EQ(std::string(got->second), c.expected->second);
  }
}

// Two characters are read as one small value; longer tokens are cut into groups of four, taken as
// UTF-16 units. A leading plus counts as one of the characters, so "+9" is a tab and "+041" is
// "A", while "004" holds no full group and fails.
TEST(ToUnicodeTokens, HexToUnicode) {
  struct Case {
    std::string token;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"41", "A"},
      {"+9", "\t"},
      {"E9", "\xC3\xA9"},
      {"4G", std::nullopt},
      {"0041", "A"},
      {"00410", "A"},  // a trailing partial group is ignored
      {"004", std::nullopt},
      {"", std::nullopt},
      {"+041", "A"},
      {"00660069", "fi"},
      {"D835DC00", "\xF0\x9D\x90\x80"},
      {"DC00D835", std::nullopt},
      {"00 41", std::nullopt},
      {"00\xC3\xA9"
       "1",
       std::nullopt},
      {"FFFE", std::nullopt},
      {"FDD0", std::nullopt},
      {"F8FF0041", "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_to_unicode(c.token), c.expected) << c.token;
}

// Removes private-use characters, noncharacters and U+FFFD, keeping the rest. When nothing is left
// the result is empty rather than "", and that holds for empty input too. U+FDF0 marks the edge:
// the noncharacter block stops at U+FDEF.
TEST(ToUnicodeTokens, SanitizeUnicode) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a\xEE\x80\x80"
       "b",
       "ab"},                          // U+E000
      {"\xEF\xBF\xBD", std::nullopt},  // U+FFFD
      {"\xF0\x9F\xBF\xBE"
       "x",
       "x"},                               // U+1FFFE
      {"\xF3\xB0\x80\x80", std::nullopt},  // U+F0000
      {"\xF4\x8F\xBF\xBD", std::nullopt},  // U+10FFFD
      {"\xEF\xB7\x90", std::nullopt},      // U+FDD0
      {"\xEF\xB7\xB0", "\xEF\xB7\xB0"},    // U+FDF0 stays
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_unicode(c.text), c.expected);
}

// Overflow is judged by value, not by digit count: sixteen digits with leading zeros pass, but
// 100000000 is 2^32 and fails. One leading plus is accepted, a minus is not.
TEST(ToUnicodeTokens, ParseHexU32) {
  EXPECT_EQ(parse_hex_u32("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_hex_u32("0000000000000041"), 0x41u);
  EXPECT_EQ(parse_hex_u32("+ff"), 0xFFu);
  EXPECT_EQ(parse_hex_u32("100000000"), std::nullopt);
  EXPECT_EQ(parse_hex_u32("-1"), std::nullopt);
  EXPECT_EQ(parse_hex_u32("++1"), std::nullopt);
  EXPECT_EQ(parse_hex_u32("+"), std::nullopt);
}

// --- TrueType cmap -----------------------------------------------------------------------------

void put16(Bytes& b, uint32_t v) {
  // High byte first, as font files store numbers. Bits above the low sixteen are dropped.
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// With range_offset 0 the glyph is code + delta modulo 65536, so 0xFFC4 acts as -60 and takes 0x41
// to 5. Otherwise range_offset is a byte distance from its own field to the glyph array entry for
// the start code; for the last segment, 2 points at the first entry.
struct Segment {
  uint16_t start, end;
  uint16_t delta;
  uint16_t range_offset = 0;
};

// A format 4 subtable; `glyph_array` follows the idRangeOffset array.
Bytes format4(const std::vector<Segment>& segments, const std::vector<uint16_t>& glyph_array = {}) {
  Bytes b;
  // Twice the segment count, which is also the byte size of one of the four parallel arrays.
  const uint32_t x = static_cast<uint32_t>(segments.size() * 2);
  put16(b, 4);
  // 16 covers seven leading fields and the padding word after the end codes. For 2000 segments
  // with 30000 glyphs the sum is 76016, which put16 cuts to 10480, so such a table understates its
  // own length.
  put16(b, static_cast<uint32_t>(16 + 4 * x + 2 * glyph_array.size()));
  put16(b, 0);
  put16(b, x);
  // The three search hints stay zero; the readers get their results without them.
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  // The arrays must follow in this order, with the padding word after the ends, because a
  // segment's values are found by its index in each array.
  for (const Segment& s : segments) put16(b, s.end);
  put16(b, 0);
  for (const Segment& s : segments) put16(b, s.start);
  for (const Segment& s : segments) put16(b, s.delta);
  for (const Segment& s : segments) put16(b, s.range_offset);
  for (uint16_t g : glyph_array) put16(b, g);
  return b;
}

// Consecutive codes get consecutive glyphs, starting from this glyph at the start code.
struct Group {
  uint32_t start, end, glyph;
};
Bytes format12(const std::vector<Group>& groups) {
  Bytes b;
  put16(b, 12);
  put16(b, 0);
  // A header of 16 bytes, then 12 for a group. The group count fills the header's last four bytes,
  // 12 to 15.
  put32(b, static_cast<uint32_t>(16 + 12 * groups.size()));
  put32(b, 0);
  put32(b, static_cast<uint32_t>(groups.size()));
  for (const Group& g : groups) {
    put32(b, g.start);
    put32(b, g.end);
    put32(b, g.glyph);
  }
  return b;
}

struct Encoding {
  uint16_t platform, encoding;
  Bytes subtable;
};

// A program whose only table is a cmap with the given encoding records.
Bytes program_with_cmap(const std::vector<Encoding>& encodings) {
  Bytes cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<uint32_t>(encodings.size()));
  // Offsets count from the start of the cmap table: with two records the first subtable is at 4 +
  // 16 = 20, and the others follow without gaps.
  uint32_t offset = static_cast<uint32_t>(4 + 8 * encodings.size());
  for (const Encoding& e : encodings) {
    put16(cmap, e.platform);
    put16(cmap, e.encoding);
    put32(cmap, offset);
    offset += static_cast<uint32_t>(e.subtable.size());
  }
  for (const Encoding& e : encodings) cmap.insert(cmap.end(), e.subtable.begin(), e.subtable.end());

  Bytes b;
  put32(b, 0x00010000);
  put16(b, 2);  // a dummy table first, so the search has to look past it
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  // A 12-byte header and two 16-byte directory records end at 44. The head body takes four bytes
  // there, so the cmap starts at 48; the malformed-program test patches bytes by these same
  // positions.
  const uint32_t head_offset = 12 + 2 * 16;
  b.insert(b.end(), {'h', 'e', 'a', 'd'});
  // The checksum field is left at zero, here and for the cmap, and the programs are still
  // accepted.
  put32(b, 0);
  put32(b, head_offset);
  put32(b, 4);
  b.insert(b.end(), {'c', 'm', 'a', 'p'});
  put32(b, 0);
  put32(b, head_offset + 4);
  put32(b, static_cast<uint32_t>(cmap.size()));
  put32(b, 0);  // head body
  b.insert(b.end(), cmap.begin(), cmap.end());
  return b;
}

// Glyph 10 + platform marks which subtable was read: the code 'A' maps to glyph 10 + marker.
Bytes marker_subtable(uint16_t marker) {
  // The delta wraps in 16 bits: for marker 1 it is 11 - 65 = -54, stored as 0xFFCA, and 0x41 plus
  // that comes back to 11.
  return format4({{0x41, 0x41, uint16_t(10 + marker - 0x41)}});
}

// Full-range Windows (3,10) goes before (3,1), which goes before the Unicode platform; equal
// candidates are settled by order. Macintosh and symbol subtables are not used even when there is
// nothing else.
TEST(TrueTypeCmap, ChoosesTheBestUnicodeSubtable) {
  struct Case {
    const char* name;
    std::vector<Encoding> encodings;
    std::optional<uint32_t> glyph_of_a;
  };
  const Case cases[] = {
      {"windows beats macintosh", {{1, 0, marker_subtable(1)}, {3, 1, marker_subtable(2)}}, 12},
      {"macintosh and symbol only",
       {{1, 0, marker_subtable(1)}, {3, 0, marker_subtable(2)}},
       std::nullopt},
      {"(3,1) beats (0,3)", {{0, 3, marker_subtable(1)}, {3, 1, marker_subtable(2)}}, 12},
      {"(3,10) beats (3,1)", {{3, 1, marker_subtable(1)}, {3, 10, marker_subtable(2)}}, 12},
      {"first of equals", {{3, 1, marker_subtable(1)}, {3, 1, marker_subtable(2)}}, 11},
      {"any unicode platform", {{0, 5, marker_subtable(3)}}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = parse_truetype_cmap_table(program_with_cmap(c.encodings));
    ASSERT_EQ(map.has_value(), c.glyph_of_a.has_value());
    if (!map) continue;
    EXPECT_EQ(map->code_length, 2u);
    // The map is reversed, glyph to text. A single entry also shows that the losing subtable was
    // not merged in.
    EXPECT_EQ(map->mappings, (Mappings{{*c.glyph_of_a, "A"}}));
  }
}

// Glyph 0 means "no glyph" and gives no entry, whether it comes from the delta or from the glyph
// array. Where several codes share a glyph the lowest one names it: 0x20 and 0xA0 both reach glyph
// 3, which reads as a plain space.
TEST(TrueTypeCmap, ReversesFormat4) {
  struct Case {
    const char* name;
    Bytes subtable;
    Mappings expected;
  };
  const Case cases[] = {
      {"delta", format4({{0x41, 0x5A, 0xFFE3}}),
       [] {
         Mappings m;
         // Delta 0xFFE3 is -29 modulo 65536, so 'A' (65) is glyph 36 and 'Z' (90) is glyph 61.
         for (uint32_t c = 'A'; c <= 'Z'; ++c) m[c - 29] = std::string(1, char(c));
         return m;
       }()},
      {"lowest code wins a shared glyph",
       format4({{0x20, 0x20, 0xFFE3}, {0xA0, 0xA0, 0xFF63}}),
       {{3, " "}}},
      {"private use gives no text",
       format4({{0x41, 0x41, 0xFFC0}, {0xE000, 0xE000, 0x2002}}),
       {{1, "A"}}},
      {"glyph array", format4({{0x30, 0x32, 0, 2}}, {7, 0, 9}), {{7, "0"}, {9, "2"}}},
      {"glyph array with delta", format4({{0x30, 0x31, 1, 2}}, {7, 0xFFFF}), {{8, "0"}}},
      {"glyph array entries past the end are skipped",
       format4({{0x30, 0x35, 0, 2}}, {7, 8}),
       {{7, "0"}, {8, "1"}}},
      {"later segment replaces earlier",
       format4({{0x41, 0x41, 0xFFC4}, {0x41, 0x41, 0xFFC5}}),
       {{6, "A"}}},
      {"glyph 0 from a later segment keeps the earlier glyph",
       format4({{0x41, 0x41, 0xFFC4}, {0x41, 0x41, 0xFFBF}}),
       {{5, "A"}}},
      {"0xFFFF start ends the table", format4({{0xFFFF, 0xFFFF, 1}, {0x41, 0x41, 0xFFC4}}), {}},
      {"end before start skipped", format4({{0x42, 0x41, 1}, {0x43, 0x43, 0xFFC4}}), {{7, "C"}}},
      {"glyph numbers wrapping past 0xFFFF", format4({{0xFFF0, 0xFFFE, 0x0011}}),
       [] {
         Mappings m;
         // U+FFFD..U+FFFF give no text.
         for (uint32_t c = 0xFFF0; c <= 0xFFFC; ++c) {
           std::string s;
           morvel_shared::utf8::append(s, c);
           // Repeats the 16-bit sum: 0xFFF0 + 0x11 is 0x10001, which becomes glyph 1.
           m[(c + 0x11) & 0xFFFF] = s;
         }
         return m;
       }()},
      {"the code landing on glyph 0 is skipped",
       format4({{0x61, 0x63, 0xFF9E}}),
       {{0xFFFF, "a"}, {1, "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = parse_truetype_cmap_table(program_with_cmap({{3, 1, c.subtable}}));
    // A subtable that yields no text must give no map at all, not an empty one.
    if (c.expected.empty()) {
      EXPECT_FALSE(map.has_value());
      continue;
    }
    ASSERT_TRUE(map);
    EXPECT_EQ(map->mappings, c.expected);
  }
}

TEST(TrueTypeCmap, DecodesGlyphIdsAsTwoByteCodes) {
  auto map =
      parse_truetype_cmap_table(program_with_cmap({{3, 1, format4({{0x41, 0x5A, 0xFFE3}})}}));
  ASSERT_TRUE(map);
  // 0x24 is 36, the glyph of 'A' under the delta of -29.
  EXPECT_EQ(map->decode(bytes({0x00, 0x24, 0x00, 0x25})), "AB");
}

// Glyph numbers grow in 32 bits and may wrap: from 0xFFFFFFFF the three codes reach 0xFFFFFFFF, 0
// and 1, and just the last is usable. A group that is too wide or runs past U+10FFFF is skipped
// whole, without losing the groups after it.
TEST(TrueTypeCmap, ReversesFormat12) {
  struct Case {
    const char* name;
    std::vector<Group> groups;
    Mappings expected;
  };
  const Case cases[] = {
      {"emoji group",
       {{0x1F600, 0x1F64F, 500}},
       [] {
         Mappings m;
         for (uint32_t c = 0x1F600; c <= 0x1F64F; ++c) {
           std::string s;
           morvel_shared::utf8::append(s, c);
           // The group's first code has glyph 500; 80 codes reach glyph 579.
           m[500 + c - 0x1F600] = s;
         }
         return m;
       }()},
      {"later group replaces earlier", {{0x41, 0x42, 5}, {0x42, 0x42, 9}}, {{5, "A"}, {9, "B"}}},
      {"glyphs past 0xFFFF dropped", {{0x41, 0x43, 0xFFFE}}, {{0xFFFE, "A"}, {0xFFFF, "B"}}},
      {"glyph numbers wrapping through 0", {{0x41, 0x43, 0xFFFFFFFF}}, {{1, "C"}}},
      {"group wider than 65,537 codes skipped",
       {{0x41, 0x41 + 65537, 1}, {0x5A, 0x5A, 3}},
       {{3, "Z"}}},
      {"codes past U+10FFFF skipped", {{0x10FFF0, 0x110010, 1}, {0x41, 0x41, 2}}, {{2, "A"}}},
      {"end before start skipped", {{0x42, 0x41, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = parse_truetype_cmap_table(program_with_cmap({{3, 10, format12(c.groups)}}));
    if (c.expected.empty()) {
      EXPECT_FALSE(map.has_value());
      continue;
    }
    ASSERT_TRUE(map);
    EXPECT_EQ(map->mappings, c.expected);
  }
}

// The readers return runs of first code, last code and first glyph, sorted by code even if the
// segments were not. Entries 7 and 8 of a glyph array join into one run because they rise in step
// with the codes.
TEST(TrueTypeCmap, SubtableReadersKeepTheCodeToGlyphRuns) {
  auto runs4 = parse_cmap_format4(format4({{0x41, 0x43, 0xFFC4}, {0x30, 0x31, 0, 2}}, {7, 8}));
  ASSERT_TRUE(runs4);
  EXPECT_EQ(*runs4, (CodeToGlyph{{0x30, 0x31, 7}, {0x41, 0x43, 5}}));

  auto runs12 = parse_cmap_format12(format12({{0x100, 0x1FF, 10}, {0x180, 0x180, 3}}));
  ASSERT_TRUE(runs12);
  // The later group cuts the earlier one in two. The tail must resume where it would have been: 10
  // + 0x181 - 0x100 = 139.
  EXPECT_EQ(*runs12, (CodeToGlyph{{0x100, 0x17F, 10}, {0x180, 0x180, 3}, {0x181, 0x1FF, 139}}));

  // Thirteen bytes, one short of the fourteen that come before the arrays.
  EXPECT_FALSE(parse_cmap_format4(bytes({0, 4, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0})));
  // segCountX2 promises more arrays than the bytes hold.
  EXPECT_FALSE(parse_cmap_format4(bytes({0, 4, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0})));
  // These twelve bytes stop right before the group count.
  EXPECT_FALSE(parse_cmap_format12(bytes({0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  // A group count larger than the bytes: only whole groups are read.
  Bytes truncated = format12({{0x41, 0x41, 1}});
  // Lowest byte of the group count, which now claims 200 groups where the bytes hold one.
  truncated[15] = 200;
  EXPECT_EQ(parse_cmap_format12(truncated), (CodeToGlyph{{0x41, 0x41, 1}}));
}

TEST(TrueTypeCmap, MalformedProgramsGiveNoMap) {
  Bytes good = program_with_cmap({{3, 1, format4({{0x41, 0x41, 0xFFC4}})}});
  // Overwrites consecutive bytes in a fresh copy, so a case differs from the good program in one
  // place. The checked access throws if a position is off the end.
  auto patched = [&](size_t at, std::initializer_list<int> values) {
    Bytes b = good;
    for (int v : values) b.at(at++) = static_cast<uint8_t>(v);
    return b;
  };
  struct Case {
    const char* name;
    Bytes program;
  };
  // The cmap's directory record is the second one. Its offset field is 8 bytes in and its length
  // field 12.
  const size_t cmap_record = 12 + 16;
  // Inside the table, +2 is the record count and +8 the first record's subtable offset, after the
  // 4-byte header and two 16-bit ids.
  const size_t cmap_start = 12 + 2 * 16 + 4;
  // The cuts fall just short of a boundary: 11 bytes of a 12-byte header, and 15 of the second
  // record's 16. A declared length of 8 likewise ends halfway through the single encoding record.
  const Case cases[] = {
      {"too short", Bytes(good.begin(), good.begin() + 11)},
      {"no cmap tag", patched(cmap_record, {'c', 'm', 'a', 'x'})},
      {"table count too large for the bytes", Bytes(good.begin(), good.begin() + 12 + 16 + 15)},
      {"cmap offset past the end", patched(cmap_record + 8, {0, 0, 0x7F, 0xFF})},
      {"cmap offset zero", patched(cmap_record + 8, {0, 0, 0, 0})},
      {"cmap length below 4", patched(cmap_record + 12, {0, 0, 0, 3})},
      {"no encoding records", patched(cmap_start + 2, {0, 0})},
      {"record beyond the declared length", patched(cmap_record + 12, {0, 0, 0, 8})},
      {"subtable offset past the table", patched(cmap_start + 8, {0, 0, 0x10, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_truetype_cmap_table(c.program));
  }
  // Without this, the refusals above could come from a builder mistake rather than from the
  // patches.
  EXPECT_TRUE(parse_truetype_cmap_table(good));
}

TEST(TrueTypeCmap, LogsUnsupportedFormats) {
  // Has to exist before the parse, so that the message is captured.
  tavlo_test::LogCapture capture;
  Bytes format6 = bytes({0, 6, 0, 10, 0, 0, 0, 0x41, 0, 1, 0, 5});
  EXPECT_FALSE(parse_truetype_cmap_table(program_with_cmap({{3, 1, format6}})));
  auto records = capture.records();
  // Fatal, because the next lines index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "tavlo::parser::font");
  EXPECT_EQ(records[0].message, "Unsupported cmap subtable format 6");
  EXPECT_EQ(records[0].level, morvel_shared::log::Level::Debug);
}

TEST(TrueTypeCmap, LogsTheNumberOfGlyphsMapped) {
  tavlo_test::LogCapture capture;
  ASSERT_TRUE(parse_truetype_cmap_table(program_with_cmap({{3, 1, format4({{0x41, 0x43, 1}})}})));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // Counts glyphs with text: codes 0x41 to 0x43 reach three of them.
  EXPECT_EQ(records[0].message, "Parsed embedded TrueType cmap: 3 GID\u2192Unicode mappings");
}

TEST(TrueTypeCmap, HostileOverlapsStayCheap) {
  // Thousands of full-width groups and segments: same answer as one of them, without expanding
  // each.
  std::vector<Group> groups(5000, Group{0, 65536, 1});
  auto map12 = parse_truetype_cmap_table(program_with_cmap({{3, 10, format12(groups)}}));
  ASSERT_TRUE(map12);
  EXPECT_EQ(map12->mappings.at(0x42), "A");

  std::vector<Segment> segments(4000, Segment{0, 0xFFFE, 0, 0});
  auto map4 = parse_truetype_cmap_table(program_with_cmap({{3, 1, format4(segments)}}));
  ASSERT_TRUE(map4);
  EXPECT_EQ(map4->mappings.at(0x41), "A");

  // Segments whose glyph array holds only zeros: bounded by the read budget.
  std::vector<Segment> zeros(2000, Segment{0, 0xFFFE, 0, 2});
  for (size_t f = 0; f < zeros.size(); ++f) {
    // Aims each segment at the start of the shared glyph array: the first is 4000 bytes away, the
    // last 2. Without a budget, 2000 segments over 30000 entries would mean 60 million reads, with
    // nothing to show for them.
    zeros[f].range_offset = static_cast<uint16_t>(2 * (zeros.size() - f));
  }
  EXPECT_FALSE(parse_truetype_cmap_table(
      program_with_cmap({{3, 1, format4(zeros, std::vector<uint16_t>(30000, 0))}})));
}

TEST(TrueTypeCmap, EmbeddedDejaVuSubset) {
  auto program = read_fixture("dejavu_cmap_subset.ttf");
  ASSERT_TRUE(program) << "fixture missing";
  auto map = parse_truetype_cmap_table(*program);
  ASSERT_TRUE(map);
  // Glyph ids of "Hello" in this subset (see make_dejavu_cmap.py).
  EXPECT_EQ(map->decode(bytes({0, 2, 0, 3, 0, 4, 0, 4, 0, 5})), "Hello");
  EXPECT_EQ(map->mappings.at(1), " ");
  EXPECT_EQ(map->mappings.at(14), "\xEF\xAC\x81");  // U+FB01, the fi ligature
  // The exact count catches extra entries that the lookups above would miss.
  EXPECT_EQ(map->mappings.size(), 11u);
}

TEST(TrueTypeCmap, CairoSubsetWithoutCmapGivesNoMap) {
  auto program = read_fixture("dejavu_subset.ttf");
  // Otherwise an unreadable fixture would look the same as the expected lack of a map.
  ASSERT_TRUE(program) << "fixture missing";
  EXPECT_FALSE(parse_truetype_cmap_table(*program));
}

// The table is a list of big-endian 16-bit glyph ids indexed by CID. Text found under a glyph
// moves to the CIDs pointing at it, and a CID whose glyph has no text is left out.
TEST(TrueTypeCmap, RekeysByCidToGidMap) {
  ToUnicodeMap by_glyph{2, {{2, "H"}, {3, "e"}, {4, "l"}}};
  // CID 0 -> glyph 0, CID 1 -> 2, CID 2 -> 3, CID 3 -> 9 (no text), CID 4 -> 4; a trailing odd
  // byte is ignored.
  auto map = rekey_by_cid_to_gid_map(by_glyph, bytes({0, 0, 0, 2, 0, 3, 0, 9, 0, 4, 7}));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->code_length, 2u);
  EXPECT_EQ(map->mappings, (Mappings{{1, "H"}, {2, "e"}, {4, "l"}}));
  EXPECT_EQ(map->decode(bytes({0, 1, 0, 2, 0, 4})), "Hel");
  // CIDs 0 and 1 reach glyphs 0 and 9, neither with text, so there is no map; an empty table ends
  // the same way.
  EXPECT_FALSE(rekey_by_cid_to_gid_map(by_glyph, bytes({0, 0, 0, 9})));
  EXPECT_FALSE(rekey_by_cid_to_gid_map(by_glyph, {}));
}

}  // namespace
// FE FF selects big-endian UTF-16; otherwise valid UTF-8 passes through unchanged, and other input
// is read byte by byte as Latin-1, so "caf" with a cut C3 gains U+00C3. In UTF-16 one unpaired
// surrogate empties the whole result: an "A" before a lone DC00 is lost too.
TEST(DecodeTextSimple, ByteOrderMarkUtf8AndLatin1) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {std::string("\xFE\xFF\x00H\x00i", 6), "Hi"},
      {std::string("\xFE\xFF\x00H\x00", 5), "H"},  // odd trailing byte dropped
      {"\xFE\xFF\xD8\x00", ""},                    // unpaired high surrogate
      {std::string("\xFE\xFF\x00"
                   "A\xDC\x00",
                   6),
       ""},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      {"\xFE\xFF", ""},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a UTF-8 byte-order mark stays
      {"\xE9", "\xC3\xA9"},
      {"\xFE", "\xC3\xBE"},
      {"caf\xC3", "caf\xC3\x83"},  // cut UTF-8 is not UTF-8
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_text_simple(
                  std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())),
              c.text)
        << c.bytes;
  }
}

}  // namespace tavlo::parser::font

namespace tavlo::parser::font {
namespace {

TEST(FontDocumentMaps, ReadsToUnicodeStreams) {
  auto doc = tavlo_test::load_font_fixture("cmap_fonts.pdf");
  ASSERT_TRUE(doc) << "fixture missing or unreadable";
  const raw::PdfDict* t1 = tavlo_test::page_font(*doc, "T1");
  const raw::PdfDict* t2 = tavlo_test::page_font(*doc, "T2");
  const raw::PdfDict* c1 = tavlo_test::page_font(*doc, "C1");
  // The lookups give pointers that are dereferenced below, so a font missing from the fixture has
  // to stop the test here.
  ASSERT_TRUE(t1 && t2 && c1);
  auto map = read_to_unicode(*doc, *t1);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->code_length, 1u);
  EXPECT_EQ(map->decode(std::vector<uint8_t>{0x41, 0x42}), "Z");
  // A filter that cannot be decoded: the stored, still compressed bytes hold no keyword.
  EXPECT_FALSE(read_to_unicode(*doc, *t2));
  EXPECT_FALSE(read_to_unicode(*doc, *c1));  // no /ToUnicode entry
}

TEST(FontDocumentMaps, ReadsEmbeddedTrueTypeCmaps) {
  auto doc = tavlo_test::load_font_fixture("dejavu_cmap_identity.pdf");
  ASSERT_TRUE(doc) << "fixture missing or unreadable";
  const raw::PdfDict* f1 = tavlo_test::page_font(*doc, "F1");
  const raw::PdfDict* f2 = tavlo_test::page_font(*doc, "F2");
  ASSERT_TRUE(f1 && f2);
  // In a composite font the embedded program hangs on the descendant, so the maps below are read
  // from there and not from the outer dictionary.
  const raw::PdfDict* d1 = tavlo_test::descendant_of(*doc, *f1);
  const raw::PdfDict* d2 = tavlo_test::descendant_of(*doc, *f2);
  ASSERT_TRUE(d1 && d2);

  auto program = read_truetype_program(*doc, *d1);
  ASSERT_TRUE(program);
  auto expected_program = read_fixture("dejavu_cmap_subset.ttf");
  ASSERT_TRUE(expected_program);
  // Comparing raw bytes first separates a stream-reading failure from a cmap failure further down.
  EXPECT_EQ(*program, *expected_program);

  // Shown codes are glyph ids.
  auto by_glyph = read_truetype_map(*doc, *d1);
  ASSERT_TRUE(by_glyph);
  EXPECT_EQ(by_glyph->decode(bytes({0, 2, 0, 3, 0, 4, 0, 4, 0, 5})), "Hello");

  // Shown codes are CIDs that a /CIDToGIDMap stream turns into glyph ids.
  auto by_cid = read_truetype_map(*doc, *d2);
  ASSERT_TRUE(by_cid);
  // The codes differ from the glyph ids above: CIDs 3 and 4 both give "l", where the direct route
  // repeats glyph 4.
  EXPECT_EQ(by_cid->decode(bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5})), "Hello");

  EXPECT_FALSE(read_truetype_map(*doc, *f1));  // the Type0 dictionary has no descriptor
}

TEST(FontDocumentMaps, CairoSubsetWithoutCmapGivesNoMap) {
  auto doc = tavlo_test::load_font_fixture("dejavu_identity.pdf");
  ASSERT_TRUE(doc) << "fixture missing or unreadable";
  const raw::PdfDict* type0 = nullptr;
  // Finds the font by its subtype among the document's objects, without a page resource name. If
  // several match, the last one visited is used.
  for (const auto& [id, object] : doc->objects()) {
    const raw::PdfDict* d = object.as_dict();
    const raw::PdfObject* subtype = d ? d->get("Subtype") : nullptr;
    if (subtype && subtype->as_name() && *subtype->as_name() == "Type0") type0 = d;
  }
  ASSERT_TRUE(type0);
  const raw::PdfDict* descendant = tavlo_test::descendant_of(*doc, *type0);
  ASSERT_TRUE(descendant);
  // Shows that the program itself can be read, so the missing map below is not caused by a missing
  // font file.
  EXPECT_TRUE(read_truetype_program(*doc, *descendant));
  EXPECT_FALSE(read_to_unicode(*doc, *type0));
  EXPECT_FALSE(read_truetype_map(*doc, *descendant));
}

}  // namespace
}  // namespace tavlo::parser::font
