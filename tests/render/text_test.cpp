/*
 * Checks the plain-text writer by comparing its whole output with a written-out string, so the
 * blank line between blocks and the order of the pages are pinned too. The documents are built in
 * memory, with or without places on the page, and go to to_text with a RenderOptions that picks
 * the pages and, where a test wants it, a clean-up. Bad selections must come back as error
 * variants.
 */
#include "tavlo/render/text.h"

#include <gtest/gtest.h>

namespace tavlo::render::text {
namespace {

using namespace tavlo::model;
using options::CleanupOptions;
using options::PageSelection;
using options::RenderOptions;

Document three_pages() {
  Document d;
  for (uint32_t n = 1; n <= 3; ++n) {
    Page p;
    p.number = n;
    // The three blanks give the clean-up something to collapse: "page   1" comes out as "page  1",
    // with two.
    p.elements.emplace_back(Paragraph::with_text("page   " + std::to_string(n)));
    p.elements.emplace_back(Paragraph::with_text(std::to_string(n * 10)));
    d.pages.push_back(p);
  }
  // None of the expected texts holds this field's name or value, so the comparisons would fail if
  // the writer put form fields out.
  d.form_fields.push_back(FormField{"ignored", FieldType::Text, FieldText{"x"}, std::nullopt});
  return d;
}

TEST(ToText, SelectionAndCleanup) {
  struct Case {
    const char* name;
    PageSelection pages;
    std::optional<CleanupOptions> cleanup;
    std::string expected;
  };
  const Case cases[] = {
      {"all pages, no clean-up", PageSelection::all(), std::nullopt,
       "page   1\n\n10\n\npage   2\n\n20\n\npage   3\n\n30"},
      {"selected pages in document order", PageSelection::pages({3, 1}), std::nullopt,
       "page   1\n\n10\n\npage   3\n\n30"},
      {"range past the end", PageSelection::range(2, 99), std::nullopt,
       "page   2\n\n20\n\npage   3\n\n30"},
      {"empty page list", PageSelection::pages({}), std::nullopt, ""},
      // The standard set drops the page-number lines and collapses the blanks.
      {"standard clean-up", PageSelection::range(1, 2), CleanupOptions::standard(),
       "page  1\n\npage  2"},
  };
  for (const auto& c : cases) {
    RenderOptions options;
    options.pages = c.pages;
    options.cleanup = c.cleanup;
    auto text = to_text(three_pages(), options);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

// The standard clean-up takes a line of only a number for a page number where the block holding
// it stands in a running head or a footer, and where the writer cannot place it; a number in the
// page's body stays.
TEST(ToText, StandardCleanupDropsNumbersOutsideTheBody) {
  struct Line {
    std::string text;
    float top;
    float bottom;
  };
  Document d;
  // Each page spans 0 to 792. The "1" at 50 to 40 and the "2" at 740 to 730 go; "42", "1999" and
  // "5" lie further in and stay. "Chapter 2" has the same height as the dropped "2" but stays,
  // being more than a number.
  const std::vector<std::vector<Line>> pages = {
      {{"One.", 700, 690}, {"42", 500, 490}, {"Two.", 300, 290}, {"1", 50, 40}},
      {{"Chapter 2", 740, 730}, {"2", 740, 730}, {"Three.", 690, 600}, {"1999", 400, 390}},
      {{"5", 420, 410}}};
  for (size_t i = 0; i < pages.size(); ++i) {
    Page p;
    p.number = static_cast<uint32_t>(i + 1);
    p.visible_area = VisibleArea{0.0f, 792.0f};
    for (const Line& line : pages[i]) {
      Block block{Paragraph::with_text(line.text)};
      block.place = BlockPlace{line.top, line.bottom, 10.0f};
      p.elements.push_back(std::move(block));
    }
    d.pages.push_back(p);
  }
  // A page the writer cannot place: its numbers go.
  Page unplaced;
  // Neither a visible area nor a place for the blocks is set here, unlike on the pages above.
  unplaced.number = 4;
  unplaced.elements.emplace_back(Paragraph::with_text("Six."));
  unplaced.elements.emplace_back(Paragraph::with_text("8"));
  d.pages.push_back(unplaced);
  RenderOptions options;
  options.cleanup = CleanupOptions::standard();
  auto text = to_text(d, options);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "One.\n\n42\n\nTwo.\n\nChapter 2\n\nThree.\n\n1999\n\n5\n\nSix.");
}

TEST(ToText, SelectionErrors) {
  struct Case {
    PageSelection pages;
    Error::Variant variant;
  };
  // A list fails as a whole for one missing page, though page 2 exists. The range 7 to 9 fails
  // because it starts after page 3, while 2 to 99 in the first test starts inside the document and
  // just ends with it.
  const Case cases[] = {
      {PageSelection::range(2, 1), Error::Variant::InvalidPageRange},
      {PageSelection::pages({2, 9}), Error::Variant::PageOutOfRange},
      {PageSelection::range(7, 9), Error::Variant::PageOutOfRange},
  };
  for (const auto& c : cases) {
    RenderOptions options;
    options.pages = c.pages;
    auto text = to_text(three_pages(), options);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().variant(), c.variant);
  }
}

}  // namespace
}  // namespace tavlo::render::text
