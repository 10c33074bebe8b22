/*
 * Exercises three ways a document turns into output: plain_text, the tables visitor and the YAML
 * front matter of its metadata. The first two run over pages assembled by the small helpers here,
 * and the last one compares complete front matter blocks, so a change in key order or line ends
 * shows up as well.
 */
#include "tavlo/model/document.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tavlo::model {
namespace {

ImageBlock image_block(std::string id) {
  ImageBlock b;
  b.resource_id = std::move(id);
  return b;
}

Page page_with(uint32_t number, std::vector<Block> blocks) {
  Page p;
  p.number = number;
  p.elements = std::move(blocks);
  return p;
}

TEST(DocumentPlainText, PagesJoinedByBlankLine) {
  Document empty;
  EXPECT_EQ(empty.plain_text(), "");
  Document two_blank;
  // The separator goes between any two pages, even when neither has text; the image adds nothing,
  // so only the one blank line is left.
  two_blank.pages = {page_with(1, {}), page_with(2, {image_block("img")})};
  EXPECT_EQ(two_blank.plain_text(), "\n\n");
  Document text;
  // Page 1 gives "a\n\nb", the empty page 2 gives nothing but keeps a separator on both sides, and
  // page 3 gives "c", hence four line feeds in a row before it.
  text.pages = {page_with(1, {Paragraph::with_text("a"), Paragraph::with_text("b")}),
                page_with(2, {}), page_with(3, {Paragraph::with_text("c")})};
  EXPECT_EQ(text.plain_text(), "a\n\nb\n\n\n\nc");
}

TEST(DocumentTables, CountsTablesPerPage) {
  Table first;
  first.caption = "first";
  Table second;
  second.caption = "second";
  Table third;
  third.caption = "third";
  Document doc;
  doc.pages = {page_with(1, {Paragraph::with_text("no tables")}),
               page_with(3, {Paragraph::with_text("p"), first, image_block("i"), second}),
               page_with(4, {third})};
  std::vector<std::tuple<uint32_t, size_t, std::string>> seen;
  // The caption stands in for the table's identity, so the list shows page number, index from 1
  // within the page, and visiting order together.
  doc.tables([&](uint32_t page, size_t index, const Table& table) {
    seen.emplace_back(page, index, table.caption.value_or(""));
  });
  const std::vector<std::tuple<uint32_t, size_t, std::string>> expected = {
      {3, 1, "first"}, {3, 2, "second"}, {4, 1, "third"}};
  EXPECT_EQ(seen, expected);

  Document none;
  none.pages = {page_with(1, {Paragraph::with_text("x")})};
  int calls = 0;
  none.tables([&](uint32_t, size_t, const Table&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tavlo::model

namespace tavlo::model {
namespace {

TEST(MetadataFrontMatter, Cases) {
  struct Case {
    const char* name;
    Metadata metadata;
    std::string expected;
  };
  Metadata full;
  full.title = "A \"quoted\" \\ title\nline two";
  full.author = "Ada";
  full.keywords = "pdf, text";
  // Subject and producer are set to show that they stay out of the result.
  full.subject = "not written";
  full.producer = "not written";
  full.page_count = 12;
  Metadata blank_keywords;
  // An empty title is present and gets written, whereas keywords made only of spaces are treated
  // as if they were absent.
  blank_keywords.title = "";
  blank_keywords.keywords = "   ";
  Metadata tab_and_cr;
  tab_and_cr.author = "a\tb\rc";
  const Case cases[] = {
      {"nothing but the page count", Metadata{}, "---\npages: 0\n---\n"},
      {"escaped title, author, keywords", full,
       "---\ntitle: \"A \\\"quoted\\\" \\\\ title\\nline two\"\nauthor: \"Ada\"\n"
       "keywords: \"pdf, text\"\npages: 12\n---\n"},
      {"empty title kept, blank keywords left out", blank_keywords,
       "---\ntitle: \"\"\npages: 0\n---\n"},
      {"tab and carriage return pass", tab_and_cr, "---\nauthor: \"a\tb\rc\"\npages: 0\n---\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.metadata.to_yaml_frontmatter(), c.expected) << c.name;
}

}  // namespace
}  // namespace tavlo::model
