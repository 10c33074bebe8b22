/*
 * Covers how a page becomes plain text, how a single block appends its text to a buffer, and how
 * shrink_to_fit trims a finished page. The text tests run small tables of cases. The trimming test
 * builds one page with deliberately oversized lists and strings, keeps a copy for comparison, and
 * then looks at capacities level by level.
 */
#include "tavlo/model/page.h"

#include <gtest/gtest.h>

namespace tavlo::model {
namespace {

// The one row has two cells, the given text and a fixed "b", which is why the expected texts read
// "a\tb".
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
  // Entries are joined by a blank line, and a block without an entry adds no separator either. An
  // empty paragraph does keep its entry, so "a", "" and "b" give four line feeds between the
  // letters.
  const Case cases[] = {
      {"empty page", {}, ""},
      {"image and raw leave no entry",
       {Paragraph::with_text("one"), ImageBlock{"img", "alt", {}, {}, {}, {}}, RawBlock{"<raw>"},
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
  // A raw block writes its content here, although the page text above leaves it out; the choice of
  // which blocks count is made by the page, not by the block.
  const Case cases[] = {
      {"paragraph", Paragraph::with_text("text"), "buf:text"},
      {"table", one_cell_table("a"), "buf:a\tb"},
      {"raw appends its content", RawBlock{"<raw>"}, "buf:<raw>"},
      {"image", ImageBlock{"img", "alt", {}, {}, {}, {}}, "buf:"},
      {"rule", HorizontalRule{}, "buf:"},
      {"page break", PageBreak{}, "buf:"},
      {"section break", SectionBreak{}, "buf:"},
  };
  for (const auto& c : cases) {
    // Starting with some text in the buffer shows that the call adds to the end and does not
    // overwrite.
    std::string buffer = "buf:";
    c.block.append_plain_text(buffer);
    EXPECT_EQ(buffer, c.expected) << c.name;
  }
}

// A finished page keeps every block, run and text exactly, while the lists and texts built up by
// appending give back what they reserved beyond their contents.
TEST(PageShrinkToFit, KeepsContentsAndDropsSpareCapacity) {
  const auto spacious = [](std::string text) {
    // Reserves at least four times the length plus 64, and returning the parameter moves it out,
    // so the spare room reaches the caller.
    text.reserve(4 * text.size() + 64);
    return text;
  };
  // A short string sits inside the string object, where the capacity is fixed and usually above
  // the size; comparing the two would then say nothing about trimming.
  const std::string long_text = "a run long enough to live outside the string itself";

  Paragraph paragraph;
  paragraph.content.reserve(16);
  TextRun bold{spacious(long_text), {}};
  bold.style.bold = true;
  bold.style.font_name = spacious("Helvetica-Bold-With-A-Long-Name");
  // Blocks are moved into place from here on, because a copied string or vector need not keep the
  // reserved room the test is about.
  paragraph.content.emplace_back(std::move(bold));
  paragraph.content.emplace_back(LineBreak{});
  paragraph.content.emplace_back(Link{spacious(long_text), spacious(long_text), "title"});
  paragraph.content.emplace_back(InlineImage{"img", spacious(long_text)});

  Table table;
  table.rows.reserve(8);
  TableRow row;
  row.cells.reserve(8);
  TableCell cell = TableCell::text(spacious(long_text));
  cell.content.reserve(4);
  row.cells.push_back(std::move(cell));
  row.cells.push_back(TableCell::text(""));
  table.rows.push_back(std::move(row));
  table.caption = spacious(long_text);

  Page page;
  page.elements.reserve(32);
  page.elements.emplace_back(std::move(paragraph));
  page.elements.emplace_back(std::move(table));
  page.elements.emplace_back(RawBlock{spacious(long_text)});
  page.elements.emplace_back(Paragraph::with_text(""));
  Resource image;
  image.data.reserve(100);
  image.data.assign({1, 2, 3});
  page.images.reserve(4);
  page.images.emplace_back(spacious(long_text), std::move(image));

  // Taken before trimming. Equality looks at contents and not at capacity, so it must hold
  // afterwards while the checks below see the capacities fall.
  const Page before = page;
  shrink_to_fit(page);
  EXPECT_EQ(page, before);

  // Exact equality is stricter than the standard's promise for a container's own shrink_to_fit,
  // which is only a request.
  EXPECT_EQ(page.elements.capacity(), page.elements.size());
  const auto& kept = std::get<Paragraph>(page.elements[0].value);
  EXPECT_EQ(kept.content.capacity(), kept.content.size());
  const auto& run = std::get<TextRun>(kept.content[0].value);
  EXPECT_EQ(run.text.capacity(), run.text.size());
  EXPECT_EQ(run.style.font_name->capacity(), run.style.font_name->size());
  const auto& link = std::get<Link>(kept.content[2].value);
  EXPECT_EQ(link.url.capacity(), link.url.size());
  const auto& inline_image = std::get<InlineImage>(kept.content[3].value);
  EXPECT_EQ(inline_image.alt_text->capacity(), inline_image.alt_text->size());
  const auto& kept_table = std::get<Table>(page.elements[1].value);
  EXPECT_EQ(kept_table.rows.capacity(), 1u);
  EXPECT_EQ(kept_table.rows[0].cells.capacity(), 2u);
  const TableCell& kept_cell = kept_table.rows[0].cells[0];
  EXPECT_EQ(kept_cell.content.capacity(), 1u);
  const auto& cell_run = std::get<TextRun>(kept_cell.content[0].content[0].value);
  EXPECT_EQ(cell_run.text.capacity(), cell_run.text.size());
  EXPECT_EQ(kept_table.caption->capacity(), kept_table.caption->size());
  const auto& raw = std::get<RawBlock>(page.elements[2].value);
  EXPECT_EQ(raw.content.capacity(), raw.content.size());
  EXPECT_EQ(page.images.capacity(), 1u);
  EXPECT_EQ(page.images[0].first.capacity(), page.images[0].first.size());
  // 100 bytes were reserved for the image data and three are in use.
  EXPECT_EQ(page.images[0].second.data.capacity(), 3u);
}

}  // namespace
}  // namespace tavlo::model
