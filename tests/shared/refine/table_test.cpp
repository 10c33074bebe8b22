/*
 * Checks table-driven cases for the line-level handling of pipe tables, from single rows up to
 * whole texts. Splitting a line into cells, recognising a delimiter cell and rebuilding a row are
 * tested alone. The two passes over a text are then tested: one inserts a missing delimiter row,
 * the other widens a table's head to its longest body row. The tests share no state, and outputs
 * are compared byte for byte, line endings included.
 */
#include "morvel_shared/refine/table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvel_shared::refine::table {
namespace {

using Cells = std::optional<std::vector<std::string>>;

// No value means the line is not a row, which differs from a row with one empty cell: "|" gives
// the first, "||" the second.
TEST(RefineTable, SplitCells) {
  struct Case {
    std::string line;
    Cells expected;
  };
  // The number of backslashes before a pipe decides: after two the pipe still splits, after one or
  // three it belongs to the cell. Cells keep their backslashes as written, while blanks around
  // them are trimmed, including U+00A0, U+3000 and a trailing carriage return.
  const Case cases[] = {
      {"", std::nullopt},
      {"no pipe", std::nullopt},
      {"|", std::nullopt},
      {"  |  ", std::nullopt},
      {"||", Cells{{""}}},
      {"a|b", Cells{{"a", "b"}}},
      {"| a | b |", Cells{{"a", "b"}}},
      {"  |a|b  ", Cells{{"a", "b"}}},
      {"a|", Cells{{"a"}}},
      {"|a", Cells{{"a"}}},
      {"| a |  | c |", Cells{{"a", "", "c"}}},
      {"a \\| b", std::nullopt},  // the only pipe is escaped
      {"a \\\\| b", Cells{{"a \\\\", "b"}}},
      {"a \\\\\\| b | c", Cells{{"a \\\\\\| b", "c"}}},
      {"| x\\|y | z |", Cells{{"x\\|y", "z"}}},
      {"a | b \\", Cells{{"a", "b \\"}}},
      {"|\u00A0a\u00A0|\u3000b|", Cells{{"a", "b"}}},
      {"| --- | :-: |\r", Cells{{"---", ":-:"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_cells(c.line), c.expected) << c.line;
}

TEST(RefineTable, DelimiterCells) {
  struct Case {
    const char* cell;
    bool expected;
  };
  // At least one dash is needed, with at most one colon at each end. A blank inside fails.
  const Case cases[] = {{"-", true},    {"---", true},  {":--", true},  {"--:", true},
                        {":-:", true},  {":", false},   {"::", false},  {"", false},
                        {"-:-", false}, {"::-", false}, {"- -", false}, {"a", false}};
  for (const auto& c : cases) EXPECT_EQ(is_delimiter_cell(c.cell), c.expected) << c.cell;
}

TEST(RefineTable, RebuildRow) {
  struct Case {
    std::string line;
    size_t count;
    std::string filler;
    std::string expected;
  };
  // The count is a minimum: three cells with a count of 2 all stay. A line that is no row
  // contributes no cells, so the filler supplies all of them.
  const Case cases[] = {
      {"|a|b|", 3, "", "| a | b |  |"},
      {"| --- | --- |", 4, "---", "| --- | --- | --- | --- |"},
      {"| a | b | c |", 2, "", "| a | b | c |"},
      {"not a row", 2, "x", "| x | x |"},
      {"not a row", 0, "x", "|  |"},
  };
  for (const auto& c : cases) EXPECT_EQ(rebuild_row(c.line, c.count, c.filler), c.expected);
}

// A delimiter row is added only where a table can start: at the start of the text, after a blank
// line or after a closing fence.
TEST(RefineTable, RepairLines) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Both lines need the same width, at least two cells. Equal width is not enough: "| a\|x | b | c
  // |" and "| c | d | e |" both split into three cells, yet the escaped pipe leaves them as they
  // are. The added row takes the header's line ending, so a last line without one stays so.
  const Case cases[] = {
      {"empty", "", ""},
      {"two rows at the start", "a | b\nc | d\n", "a | b\n| --- | --- |\nc | d\n"},
      {"after a blank line", "text\n\n| a | b |\n| c | d |",
       "text\n\n| a | b |\n| --- | --- |\n| c | d |"},
      {"line ending of the header is kept", "| a | b |\r\n| c | d |\r\n",
       "| a | b |\r\n| --- | --- |\r\n| c | d |\r\n"},
      {"header is the next to last line without ending", "|a|b|\n|c|d|",
       "|a|b|\n| --- | --- |\n|c|d|"},
      {"directly after a paragraph", "text\n| a | b |\n| c | d |\n",
       "text\n| a | b |\n| c | d |\n"},
      {"escaped pipe in the header", "| a\\|x | b | c |\n| c | d | e |\n",
       "| a\\|x | b | c |\n| c | d | e |\n"},
      {"escaped pipe in the next line", "| a | b |\n| c\\|x | d | e |\n",
       "| a | b |\n| c\\|x | d | e |\n"},
      {"a row of dashes is no header", "| --- | --- |\n| c | d |\n", "| --- | --- |\n| c | d |\n"},
      {"one column is never a header", "| a |\n| b |\n", "| a |\n| b |\n"},
      {"different widths", "| a | b |\n| c | d | e |\n", "| a | b |\n| c | d | e |\n"},
      {"complete table untouched", "| a | b |\n|---|:-:|\n| c | d |\n| e | f |\n",
       "| a | b |\n|---|:-:|\n| c | d |\n| e | f |\n"},
      {"body rows do not start tables", "| a | b |\n| c | d |\n| e | f |\n| g | h |\n",
       "| a | b |\n| --- | --- |\n| c | d |\n| e | f |\n| g | h |\n"},
      {"fenced rows stay", "```\n| a | b |\n| c | d |\n```\n", "```\n| a | b |\n| c | d |\n```\n"},
      {"tilde fence", "~~~\n| a | b |\n| c | d |\n~~~\n", "~~~\n| a | b |\n| c | d |\n~~~\n"},
      {"after a closing fence", "```\nx\n```\n| a | b |\n| c | d |\n",
       "```\nx\n```\n| a | b |\n| --- | --- |\n| c | d |\n"},
      {"after text that ended a table", "| a | b |\n| c | d |\ntext\n| e | f |\n| g | h |\n",
       "| a | b |\n| --- | --- |\n| c | d |\ntext\n| e | f |\n| g | h |\n"},
      {"after a table and a blank line", "| a | b |\n| c | d |\n\n| e | f |\n| g | h |\n",
       "| a | b |\n| --- | --- |\n| c | d |\n\n| e | f |\n| --- | --- |\n| g | h |\n"},
      {"last line alone", "| a | b |", "| a | b |"},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_lines(c.in), c.out) << c.name;
}

TEST(RefineTable, Widen) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Only the header and delimiter row are rewritten; body rows keep their spacing. With
  // "|1|2|3|4|" under two columns, the header gains two empty cells and the delimiter row two
  // "---".
  const Case cases[] = {
      {"nothing to widen", "| a | b |\n| --- | --- |\n| c | d |\n",
       "| a | b |\n| --- | --- |\n| c | d |\n"},
      {"ragged body row", "| a | b |\n| --- | :-: |\n| c | d | e |\n",
       "| a | b |  |\n| --- | :-: | --- |\n| c | d | e |\n"},
      {"two tables, ends kept", "|a|b|\r\n|-|-|\r\n|1|2|3|\r\n\ntext\n\n|x|y|\n|-|-|\n|1|2|3|4|",
       "| a | b |  |\r\n| - | - | --- |\r\n|1|2|3|\r\n\ntext\n\n"
       "| x | y |  |  |\n| - | - | --- | --- |\n|1|2|3|4|"},
      {"inside a quote", "> | a | b |\n> | - | - |\n> | 1 | 2 | 3 |\n",
       "> | a | b |  |\n> | - | - | --- |\n> | 1 | 2 | 3 |\n"},
      {"not a table", "a | b\nc | d | e\n", "a | b\nc | d | e\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(widen(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace morvel_shared::refine::table
