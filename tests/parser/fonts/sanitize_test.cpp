/*
 * Checks that sanitize_extracted_text removes control characters from UTF-8 text, except tab, line
 * feed and carriage return, and keeps all other bytes. Two more tests compare the data pointer
 * before and after, which holds the function to working in the storage it is given.
 */
#include "tavlo/parser/fonts/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace tavlo::parser::sanitize {
namespace {

struct Case {
  const char* label;
  std::string input;
  std::string expected;
};

TEST(SanitizeExtractedText, RemovesControlsAndKeepsEverythingElse) {
  // C2 80 to C2 9F are controls and lose both bytes, but the same values as later bytes of F0 9F
  // 98 80 must stay, so a byte cannot be judged alone. Inputs with a zero byte pass their length,
  // as the string would otherwise end there. Literals are split because a following b would be
  // read as part of the hex escape.
  const Case cases[] = {
      {"plain ascii", "Hello, world", "Hello, world"},
      {"empty", "", ""},
      {"nul between letters", std::string("a\0b", 3), "ab"},
      {"tab, line feed and carriage return survive", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"vertical tab and form feed go",
       "a\x0B"
       "b\x0C"
       "c",
       "abc"},
      {"all C0 controls but three",
       std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10) +
           "\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17"
           "\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F",
       "\t\n\r"},
      {"delete",
       "a\x7F"
       "b",
       "ab"},
      {"first C1 control",
       "a\xC2\x80"
       "b",
       "ab"},
      {"next line U+0085",
       "a\xC2\x85"
       "b",
       "ab"},
      {"last C1 control",
       "a\xC2\x9F"
       "b",
       "ab"},
      {"no-break space stays",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"latin letters after C2 lead stay", "\xC2\xA9 caf\xC3\xA9", "\xC2\xA9 caf\xC3\xA9"},
      {"only controls", std::string("\x00\x01\x7F\xC2\x90", 5), ""},
      {"multi-byte neighbours keep their bytes",
       std::string("\xE4\xB8\xAD\x00\xF0\x9F\x98\x80\xC2\x81\xED\x95\x9C", 13),
       "\xE4\xB8\xAD\xF0\x9F\x98\x80\xED\x95\x9C"},
      {"private use and replacement character stay", "\xEE\x80\x80\xEF\xBF\xBD",
       "\xEE\x80\x80\xEF\xBF\xBD"},
      {"control at the very end", "ab\x1F", "ab"},
      {"control at the very start",
       "\x1F"
       "ab",
       "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_extracted_text(c.input), c.expected) << c.label;
  }
}

TEST(SanitizeExtractedText, CleanTextKeepsItsStorage) {
  // The text must be too long for a string's internal buffer, since moving a short string copies
  // its characters and changes the pointer.
  std::string text(200, 'x');
  const char* storage = text.data();
  const std::string result = sanitize_extracted_text(std::move(text));
  EXPECT_EQ(result.data(), storage);
  EXPECT_EQ(result, std::string(200, 'x'));
}

TEST(SanitizeExtractedText, RemovalWorksInTheSameStorage) {
  std::string text(200, 'x');
  // The 99 characters behind index 100 have to move down by one.
  text[100] = '\x01';
  const char* storage = text.data();
  const std::string result = sanitize_extracted_text(std::move(text));
  EXPECT_EQ(result.data(), storage);
  EXPECT_EQ(result, std::string(199, 'x'));
}

}  // namespace
}  // namespace tavlo::parser::sanitize
