#include "tavlo/model/page.h"

#include <gtest/gtest.h>

namespace tavlo::model {
namespace {

Table one_cell_table(std::string text) {
  Table t;
  t.rows.push_back(TableRow{{TableCell::text(std::move(text)), TableCell::text("b")}, false});
  return t;
}

TEST(PagePlainText, OnlyParagraphsAndTablesLeaveEntries) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::string expected;
  };
  const Case cases[] = {
      {"empty page", {}, ""},
      {"image and raw leave no entry",
       {Paragraph::with_text("one"), ImageBlock{"img", "alt"}, RawBlock{"<raw>"},
        Paragraph::with_text("two")},
       "one\n\ntwo"},
      {"table between paragraphs",
       {Paragraph::with_text("p"), one_cell_table("a"), HorizontalRule{}, PageBreak{},
        SectionBreak{}},
       "p\n\na\tb"},
      {"empty paragraph keeps its entry",
       {Paragraph::with_text("a"), Paragraph::with_text(""), Paragraph::with_text("b")},
       "a\n\n\n\nb"},
  };
  for (const auto& c : cases) {
    Page page;
    page.elements = c.blocks;
    EXPECT_EQ(page.plain_text(), c.expected) << c.name;
  }
}

TEST(BlockAppendPlainText, Cases) {
  struct Case {
    const char* name;
    Block block;
    std::string expected;
  };
  const Case cases[] = {
      {"paragraph", Paragraph::with_text("text"), "buf:text"},
      {"table", one_cell_table("a"), "buf:a\tb"},
      {"raw appends its content", RawBlock{"<raw>"}, "buf:<raw>"},
      {"image", ImageBlock{"img", "alt"}, "buf:"},
      {"rule", HorizontalRule{}, "buf:"},
      {"page break", PageBreak{}, "buf:"},
      {"section break", SectionBreak{}, "buf:"},
  };
  for (const auto& c : cases) {
    std::string buffer = "buf:";
    c.block.append_plain_text(buffer);
    EXPECT_EQ(buffer, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavlo::model
