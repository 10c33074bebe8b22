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
    p.elements.emplace_back(Paragraph::with_text("page   " + std::to_string(n)));
    p.elements.emplace_back(Paragraph::with_text(std::to_string(n * 10)));
    d.pages.push_back(p);
  }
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

// The standard clean-up takes a line of only a number for a page number at the top or the bottom
// of a page and nowhere else.
TEST(ToText, StandardCleanupDropsNumbersOnlyAtPageEdges) {
  Document d;
  const std::vector<std::vector<std::string>> pages = {
      {"One.", "42", "Two.", "1"}, {"2", "Three.", "1999", "Four."}, {"5"}};
  for (size_t i = 0; i < pages.size(); ++i) {
    Page p;
    p.number = static_cast<uint32_t>(i + 1);
    for (const std::string& t : pages[i]) p.elements.emplace_back(Paragraph::with_text(t));
    d.pages.push_back(p);
  }
  RenderOptions options;
  options.cleanup = CleanupOptions::standard();
  auto text = to_text(d, options);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "One.\n\n42\n\nTwo.\n\nThree.\n\n1999\n\nFour.");
}

TEST(ToText, SelectionErrors) {
  struct Case {
    PageSelection pages;
    Error::Variant variant;
  };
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
