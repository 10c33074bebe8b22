#include "morvel_shared/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvel_shared::utf8 {
namespace {

TEST(Utf8Chunks, SplitsLikeReplacementDecoding) {
  struct Case {
    std::string input;
    std::vector<std::pair<size_t, std::optional<char32_t>>> chunks;
  };
  const Case cases[] = {
      {"A\xC3", {{1, U'A'}, {1, std::nullopt}}},
      {"\xC3\xA9", {{2, U'\u00E9'}}},
      {"\xE0\xA0"
       "A",
       {{2, std::nullopt}, {1, U'A'}}},
      {"\xE0\x80", {{1, std::nullopt}, {1, std::nullopt}}},
      {"\xED\xA0\x80", {{1, std::nullopt}, {1, std::nullopt}, {1, std::nullopt}}},
      {"\xF0\x9F\x98\x80", {{4, U'\U0001F600'}}},
      {"\xF0\x9F\x98", {{3, std::nullopt}}},
      {"\xF4\x90\x80\x80",
       {{1, std::nullopt}, {1, std::nullopt}, {1, std::nullopt}, {1, std::nullopt}}},
      {"\xC0\xAF", {{1, std::nullopt}, {1, std::nullopt}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<size_t, std::optional<char32_t>>> got;
    for (size_t pos = 0; pos < c.input.size();) {
      const Chunk chunk = chunk_at(c.input, pos);
      got.emplace_back(chunk.length, chunk.character);
      pos += chunk.length;
    }
    EXPECT_EQ(got, c.chunks);
  }
  EXPECT_EQ(lossy("A\xE0\xA0"
                  "B"),
            "A\xEF\xBF\xBD"
            "B");
}

// Trimming decodes characters: white space is Unicode's, and a byte sequence that only looks
// like white space when read from the wrong place is kept.
TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    std::string input;
    std::string start_trimmed;
    std::string trimmed;
  };
  const Case cases[] = {
      {" \t\v a b \r\n", "a b \r\n", "a b"},
      // U+3000 and U+2000 around, NEL (U+0085) and NBSP (U+00A0) inside.
      {"\xE3\x80\x80x\xC2\x85y\xC2\xA0\xE2\x80\x80", "x\xC2\x85y\xC2\xA0\xE2\x80\x80",
       "x\xC2\x85y"},
      // A stray lead byte before a space-like tail: the tail is a whole character, so it goes.
      {"x\xE2\xE2\x80\x80", "x\xE2\xE2\x80\x80", "x\xE2"},
      // A continuation byte after a whole space character: nothing is white space at the end.
      {"\xE2\x80\x80\x80", "\x80", "\x80"},
      // NUL is no white space.
      {std::string("\0 a", 3), std::string("\0 a", 3), std::string("\0 a", 3)},
      {" \xE2\x80\x80 ", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_start(c.input), c.start_trimmed);
    EXPECT_EQ(trim(c.input), c.trimmed);
  }
}

TEST(Utf8IsValid, AsciiRunsAndCharactersAcrossEightByteBoundaries) {
  // ASCII is passed over eight bytes at a time: a bad byte anywhere in or after such a run, and a
  // character across a boundary, must still be judged as a byte-by-byte walk judges them.
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"12345678", true},
      {"1234567\xc3\xa9", true},  // a character across the first boundary
      {"123456\xf0\x9f\x98\x80"
       "abcdef",
       true},                   // four bytes across it
      {"12345678\xff", false},  // a bad byte right after a run
      {"1234\x80"
       "5678",
       false},                                  // a stray continuation byte inside a word
      {"1234567\xc3", false},                   // cut short at the end
      {"abcdefghijklmnop\xed\xa0\x80", false},  // a surrogate after two runs
  };
  for (const Case& c : cases) {
    size_t i = 0;
    bool walked = true;
    while (i < c.text.size()) {
      const Sequence seq = sequence_at(c.text, i);
      if (!seq.valid) {
        walked = false;
        break;
      }
      i += seq.length;
    }
    EXPECT_EQ(walked, c.valid) << c.text;
    EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
  }
}

}  // namespace
}  // namespace morvel_shared::utf8
