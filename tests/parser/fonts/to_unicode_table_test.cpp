/*
 * Checks a ToUnicodeTable against the ToUnicodeMap it was built from, with the map's own decode as
 * the reference. Hand-made maps of one, two and three bytes per code go through
 * ToUnicodeTable::of, and the table must first give the map back through to_map. A shared set of
 * strings is then decoded by both sides, and byte_text is compared with a plain lookup for the 256
 * byte values.
 */
#include "tavlo/parser/fonts/to_unicode_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::parser::font {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The table decodes every string as the map does, tells a code mapped to nothing from an
// unmapped one, and gives back the map.
TEST(ToUnicodeTable, DecodesAsItsMap) {
  ToUnicodeMap narrow;
  narrow.code_length = 1;
  narrow.mappings = {{0x00, "N"}, {0x41, "A"}, {0x42, "\xEF\xAC\x81"}, {0x43, ""}, {0xFF, "Z"}};
  ToUnicodeMap wide;
  wide.code_length = 2;
  wide.mappings = {{0x0000, "n"},  {0x0041, "a"}, {0x00FF, "y"},           {0x0100, "\xC4\x80"},
                   {0x4142, "ab"}, {0x4200, "q"}, {0xFFFF, "\xEF\xBF\xBD"}};
  ToUnicodeMap wide_only = wide;
  // Drops the codes below 0x0100, so byte_text must find nothing for any byte while the two-byte
  // codes still decode.
  wide_only.mappings.erase(wide_only.mappings.begin(), wide_only.mappings.find(0x0100));
  // Any other code length reads one byte per code.
  ToUnicodeMap three = wide;
  // Codes such as 0x4142 can't be reached one byte at a time, but to_map must still return them.
  three.code_length = 3;
  // Maps with enough codes below 256 for a table of them, one-byte and two-byte.
  ToUnicodeMap narrow_table = narrow;
  for (uint32_t code = 0x60; code < 0x60 + ToUnicodeTable::kNarrowTableCodes; ++code) {
    // Text lengths run from one to three: 0x60 gives "@", 0x61 gives "AA".
    narrow_table.mappings[code] = std::string(code % 3 + 1, static_cast<char>(code - 0x20));
  }
  ToUnicodeMap wide_table = wide;
  // insert keeps keys already present, so 0x0041 stays "a" and doesn't become "A".
  wide_table.mappings.insert(narrow_table.mappings.begin(), narrow_table.mappings.end());
  const std::string strings[] = {"",
                                 std::string(1, '\0'),
                                 std::string("\x00\x41", 2),
                                 "AB",
                                 "ABC",
                                 "ABCD\xFF",
                                 "\xFF\xFF",
                                 "\xFF\xFF\x41",
                                 std::string("\x01\x00\x42\x00\x41", 5),
                                 "xyz",
                                 "abcdefghijklmnopq\x43\x41\x60"};
  for (const ToUnicodeMap* map : {&narrow, &wide, &wide_only, &three, &narrow_table, &wide_table}) {
    const auto table = ToUnicodeTable::of(*map);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->to_map(), *map) << map->code_length;
    for (const std::string& s : strings) {
      const auto bytes = bytes_of(s);
      EXPECT_EQ(table->decode(bytes), map->decode(bytes)) << map->code_length << " " << s;
      // The prefix must survive: decode_into appends to its target.
      std::string appended = "pre";
      table->decode_into(bytes, appended);
      EXPECT_EQ(appended, "pre" + map->decode(bytes));
    }
    for (uint32_t code = 0; code < 256; ++code) {
      const auto it = map->mappings.find(code);
      // With two-byte codes, byte 0x41 stands for code 0x0041.
      const auto text = table->byte_text(static_cast<uint8_t>(code));
      ASSERT_EQ(text.has_value(), it != map->mappings.end()) << code;
      if (text) {
        EXPECT_EQ(*text, it->second) << code;
      }
    }
  }
}

}  // namespace
}  // namespace tavlo::parser::font
