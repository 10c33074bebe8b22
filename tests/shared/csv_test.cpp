/*
 * Pins the delimited text output at two levels. The first table feeds single fields to push_field
 * and checks when they gain quotes; the second feeds whole grids to write_rows and checks how
 * spans and short rows turn into empty fields. The delimiter varies in both, since the same text
 * may need quotes under one and not under another.
 */
#include "morvel_shared/csv.h"

#include <gtest/gtest.h>

namespace morvel_shared::csv {
namespace {

TEST(CsvPushField, Quoting) {
  struct Case {
    std::string field;
    char32_t delimiter;
    std::string expected;
  };
  const Case cases[] = {
      {"", U',', ""},
      {"plain", U',', "plain"},
      {"a,b", U',', "\"a,b\""},
      {"a,b", U'\t', "a,b"},
      {"a\tb", U'\t', "\"a\tb\""},
      {"a\tb", U',', "a\tb"},
      {"say \"hi\"", U'\t', "\"say \"\"hi\"\"\""},
      {"\"", U',', "\"\"\"\""},
      {"line\nbreak", U',', "\"line\nbreak\""},
      {"cr\rhere", U',', "\"cr\rhere\""},
      {"crlf\r\n", U'\t', "\"crlf\r\n\""},
      {"x;y", U';', "\"x;y\""},
      // A delimiter outside ASCII is matched by its UTF-8 form, not by a single byte.
      {"a\u00a6b", U'\u00a6', "\"a\u00a6b\""},
      {"a\xc2z", U'\u00a6', "a\xc2z"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the field is appended and that quoting wraps the
    // field alone, not what was there before.
    std::string out = "prefix|";
    push_field(out, c.field, c.delimiter);
    EXPECT_EQ(out, "prefix|" + c.expected) << c.field;
  }
}

TEST(CsvWriteRows, GridLayout) {
  using Rows = std::vector<std::vector<Cell<std::string>>>;
  struct Case {
    const char* name;
    Rows rows;
    char32_t delimiter;
    std::string expected;
  };
  // In a cell the row span comes before the column span. Rows are filled up to the widest one: "x"
  // under three columns gives "x", two delimiters and the line end.
  const Case cases[] = {
      {"no rows", {}, U',', ""},
      {"row without cells", {{}}, U',', "\r\n"},
      {"2x2", {{{"a"}, {"b"}}, {{"c"}, {"d"}}}, U',', "a,b\r\nc,d\r\n"},
      {"colspan leaves an empty field",
       {{{"wide", 1, 2}, {"c"}}, {{"1"}, {"2"}, {"3"}}},
       U',',
       "wide,,c\r\n1,2,3\r\n"},
      {"rowspan empties the field below",
       {{{"tall", 2, 1}, {"b"}}, {{"d"}}},
       U',',
       "tall,b\r\n,d\r\n"},
      {"short row padded", {{{"a"}, {"b"}, {"c"}}, {{"x"}}}, U'\t', "a\tb\tc\r\nx\t\t\r\n"},
      {"zero spans act as one", {{{"a", 0, 0}, {"b", 0, 0}}}, U',', "a,b\r\n"},
      {"fields are quoted", {{{"1,5"}, {"q\"t"}}}, U',', "\"1,5\",\"q\"\"t\"\r\n"},
      {"tab delimiter leaves commas", {{{"1,5"}, {"x"}}}, U'\t', "1,5\tx\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_rows(c.rows, c.delimiter), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace morvel_shared::csv
