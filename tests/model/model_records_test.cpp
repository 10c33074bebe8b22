/*
 * Pins the defaults, copying behaviour and alternative order of the model's plain records. The
 * tests build records directly, without a parser, so a failure here points at the record types
 * themselves. Copies are checked by changing the copy and then looking at the source.
 */
#include <gtest/gtest.h>

#include "tavlo/model/document.h"

namespace tavlo::model {
namespace {

TEST(Paragraph, WithTextHoldsOneDefaultRun) {
  // Empty text still produces one run; the paragraph does not end up with an empty content list.
  for (const char* text : {"hello", ""}) {
    Paragraph p = Paragraph::with_text(text);
    ASSERT_EQ(p.content.size(), 1u);
    const auto* run = std::get_if<TextRun>(&p.content[0].value);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->text, text);
    EXPECT_EQ(run->style, TextStyle{});
    EXPECT_EQ(p.style, ParagraphStyle{});
    EXPECT_EQ(p.style.alignment, Alignment::Left);
    EXPECT_FALSE(p.style.heading_level.has_value());
  }
}

// Spans start at 1, since a cell covers at least its own place, and the text ends up in a single
// paragraph equal to the one Paragraph::with_text builds.
TEST(TableCell, TextIsOneByOne) {
  TableCell c = TableCell::text("x");
  EXPECT_EQ(c.rowspan, 1);
  EXPECT_EQ(c.colspan, 1);
  EXPECT_EQ(c.alignment, Alignment::Left);
  EXPECT_EQ(c.vertical_alignment, VerticalAlignment::Top);
  ASSERT_EQ(c.content.size(), 1u);
  EXPECT_EQ(c.content[0], Paragraph::with_text("x"));
}

TEST(Resource, ExtensionTable) {
  struct Case {
    const char* mime;
    ResourceType type;
    const char* ext;
  };
  // The MIME type is looked up first and decides alone when it is known: several spellings can
  // lead to one extension, as image/jp2 and image/jpeg2000 do. When it is unknown the resource
  // type picks the fallback, "raw" for images and "bin" for the font, attachment and other cases.
  const Case cases[] = {
      {"image/png", ResourceType::Image, "png"},
      {"image/jpeg", ResourceType::Image, "jpg"},
      {"image/gif", ResourceType::Image, "gif"},
      {"image/bmp", ResourceType::Image, "bmp"},
      {"image/tiff", ResourceType::Image, "tiff"},
      {"image/webp", ResourceType::Image, "webp"},
      {"image/jp2", ResourceType::Image, "jp2"},
      {"image/jpeg2000", ResourceType::Image, "jp2"},
      {"font/ttf", ResourceType::Font, "ttf"},
      {"font/truetype", ResourceType::Font, "ttf"},
      {"font/otf", ResourceType::Font, "otf"},
      {"font/opentype", ResourceType::Font, "otf"},
      {"font/woff", ResourceType::Font, "woff"},
      {"font/woff2", ResourceType::Font, "woff2"},
      {"application/pdf", ResourceType::Other, "pdf"},
      // Matching is exact: case and parameters make the type unknown.
      {"IMAGE/PNG", ResourceType::Image, "raw"},
      {"image/png; charset=x", ResourceType::Image, "raw"},
      {"FONT/TTF", ResourceType::Font, "bin"},
      {"application/x-unknown", ResourceType::Attachment, "bin"},
      {"", ResourceType::Other, "bin"},
      {"", ResourceType::Image, "raw"},
  };
  for (const auto& c : cases) {
    Resource r;
    r.mime_type = c.mime;
    r.resource_type = c.type;
    EXPECT_EQ(r.extension(), c.ext) << c.mime;
  }
}

TEST(Metadata, CloneIsDeep) {
  Metadata m;
  m.author = "A";
  m.pdf_version = "1.7";
  m.page_count = 3;
  m.created = UtcDateTime{1700000000, 5};
  Metadata copy = m.clone();
  EXPECT_EQ(copy, m);
  EXPECT_FALSE(copy.title.has_value());
  // Appending in place changes the text behind the field rather than replacing it, so a clone that
  // shared its text with the source would change m.author too.
  copy.author->append("B");
  copy.pdf_version = "2.0";
  EXPECT_EQ(*m.author, "A");
  EXPECT_EQ(m.pdf_version, "1.7");
}

// Fixes the position of every alternative in both variants, so that inserting or swapping one is
// noticed here. Code that works with index() depends on these numbers.
TEST(Block, VariantOrderIsDeclared) {
  EXPECT_EQ(Block(Paragraph{}).value.index(), 0u);
  EXPECT_EQ(Block(Table{}).value.index(), 1u);
  EXPECT_EQ(Block(ImageBlock{}).value.index(), 2u);
  EXPECT_EQ(Block(HorizontalRule{}).value.index(), 3u);
  EXPECT_EQ(Block(PageBreak{}).value.index(), 4u);
  EXPECT_EQ(Block(SectionBreak{}).value.index(), 5u);
  EXPECT_EQ(Block(RawBlock{"x"}).value.index(), 6u);
  EXPECT_EQ(InlineContent(TextRun{}).value.index(), 0u);
  EXPECT_EQ(InlineContent(LineBreak{}).value.index(), 1u);
  EXPECT_EQ(InlineContent(Link{}).value.index(), 2u);
  EXPECT_EQ(InlineContent(InlineImage{}).value.index(), 3u);
}

TEST(Document, CopyIsIndependent) {
  Document d;
  Page p;
  p.number = 1;
  p.elements.emplace_back(Paragraph::with_text("t"));
  d.pages.push_back(p);
  Document copy = d;
  // Clears a list three levels down, in a block of a page of the copy; the source must keep its
  // one run.
  std::get<Paragraph>(copy.pages[0].elements[0].value).content.clear();
  EXPECT_EQ(std::get<Paragraph>(d.pages[0].elements[0].value).content.size(), 1u);
}

}  // namespace
}  // namespace tavlo::model
