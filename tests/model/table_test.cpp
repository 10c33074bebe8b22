/*
 * Checks the two text forms of a table and the grid that cells are placed on. plain_text writes
 * only the cells a row stores, while to_delimited lays them out on the grid, so that covered and
 * missing places become empty fields. The helpers build tables from nested lists of cells, each
 * with optional spans.
 */
#include "tavlo/model/table.h"

#include <gtest/gtest.h>

namespace tavlo::model {
namespace {

TableCell cell(std::string text, uint8_t rowspan = 1, uint8_t colspan = 1) {
  TableCell c = TableCell::text(std::move(text));
  c.rowspan = rowspan;
  c.colspan = colspan;
  return c;
}

// Two paragraphs in one cell tell the two forms apart: plain text joins them with a space,
// delimited text with a line feed.
TableCell two_paragraphs(std::string a, std::string b) {
  TableCell c = TableCell::text(std::move(a));
  c.content.push_back(Paragraph::with_text(std::move(b)));
  return c;
}

Table table(std::vector<std::vector<TableCell>> rows) {
  Table t;
  for (auto& r : rows) t.rows.push_back(TableRow{std::move(r), false});
  return t;
}

TEST(TablePlainText, SeparatorsAndIgnoredSpans) {
  Table t = table({{two_paragraphs("a1", "a2"), cell("b")}, {cell("c"), cell("d")}});
  EXPECT_EQ(t.plain_text(), "a1 a2\tb\nc\td");
  EXPECT_EQ(t.rows[0].plain_text(), "a1 a2\tb");
  EXPECT_EQ(t.rows[0].cells[0].plain_text(), "a1 a2");
  EXPECT_EQ(TableCell{}.plain_text(), "");
  // A row stores only its own cells: no empty field for a place a span covers.
  Table spans = table({{cell("tall", 2), cell("x")}, {cell("y")}});
  // The second row starts directly with "y", although "tall" reaches down over its first column.
  EXPECT_EQ(spans.plain_text(), "tall\tx\ny");
  EXPECT_EQ(Table{}.plain_text(), "");
  // Caption and header rows are not written.
  t.caption = "Caption";
  t.header_rows = 1;
  EXPECT_EQ(t.plain_text(), "a1 a2\tb\nc\td");
}

TEST(TableToDelimited, Cases) {
  struct Case {
    const char* name;
    Table table;
    char32_t delimiter;
    std::string expected;
  };
  // A span fills its first place with the text and leaves the others empty: "wide" over two
  // columns gives "wide,,c", and "tall" over two rows makes the next row start with an empty
  // field. Short rows are padded to the table's width. A field is quoted if it holds the
  // delimiter, a quote or a line end. A table without rows gives nothing, but a row without cells
  // still gives its line end.
  const Case cases[] = {
      {"2x2 comma", table({{cell("a"), cell("b")}, {cell("c"), cell("d")}}), U',',
       "a,b\r\nc,d\r\n"},
      {"colspan 2 then c above three cells",
       table({{cell("wide", 1, 2), cell("c")}, {cell("1"), cell("2"), cell("3")}}), U',',
       "wide,,c\r\n1,2,3\r\n"},
      {"rowspan 2 in column 0", table({{cell("tall", 2), cell("b")}, {cell("d")}}), U',',
       "tall,b\r\n,d\r\n"},
      {"short row padded", table({{cell("a"), cell("b"), cell("c")}, {cell("x")}}), U',',
       "a,b,c\r\nx,,\r\n"},
      {"zero spans act as one", table({{cell("a", 0, 0), cell("b", 0, 0)}}), U',', "a,b\r\n"},
      {"two paragraphs give a quoted line feed", table({{two_paragraphs("p1", "p2")}}), U',',
       "\"p1\np2\"\r\n"},
      {"comma quoted with comma", table({{cell("1,5"), cell("x")}}), U',', "\"1,5\",x\r\n"},
      {"comma plain with tab", table({{cell("1,5"), cell("x")}}), U'\t', "1,5\tx\r\n"},
      {"quote doubled", table({{cell("say \"hi\"")}}), U'\t', "\"say \"\"hi\"\"\"\r\n"},
      {"cell with CR", table({{cell("a\rb")}}), U'\t', "\"a\rb\"\r\n"},
      {"no rows", Table{}, U',', ""},
      {"row without cells", table({{}}), U',', "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table.to_delimited(c.delimiter), c.expected) << c.name;
}

TEST(TablePlacement, StartsAndColumnCount) {
  // "tall" takes column 0 of both rows and "wide" takes columns 1 and 2, so the grid has three
  // columns. In the second row column 0 is already covered, which moves "a" to column 1 and "b" to
  // column 2.
  Table t = table({{cell("tall", 2), cell("wide", 1, 2)}, {cell("a"), cell("b")}});
  const auto placement = t.placement();
  ASSERT_EQ(placement.rows.size(), 2u);
  EXPECT_EQ(placement.rows[0], (std::vector<size_t>{0, 1}));
  EXPECT_EQ(placement.rows[1], (std::vector<size_t>{1, 2}));
  EXPECT_EQ(placement.column_count, 3u);

  const auto empty = Table{}.placement();
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.column_count, 0u);
}

}  // namespace
}  // namespace tavlo::model
