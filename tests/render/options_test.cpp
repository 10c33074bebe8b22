/*
 * Pins the behaviour of the rendering options: which pages a selection covers, what the cleanup
 * presets switch on, and what a default or cloned RenderOptions holds. A PageSelection is asked in
 * two ways: includes() looks at one number alone, while check() and check_document() compare the
 * selection with the pages that exist and return Ok or an error. The first two tests and the
 * preset test compare against literal expected values, so a changed rule or default shows up here
 * as a mismatch.
 */
#include "tavlo/render/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavlo::render::options {
namespace {

// Both ends of a range count: 3-5 takes 3 and 5 but not 2 or 6. A reversed range holds nothing, so
// 5-3 rejects even 4, which lies between its ends. Lists may be unsorted and repeat a page.
TEST(PageSelection, Includes) {
  struct Case {
    PageSelection selection;
    uint32_t page;
    bool expected;
  };
  const Case cases[] = {
      {PageSelection::all(), 0, true},
      {PageSelection::all(), 4000000000u, true},
      {PageSelection::range(3, 5), 2, false},
      {PageSelection::range(3, 5), 3, true},
      {PageSelection::range(3, 5), 5, true},
      {PageSelection::range(3, 5), 6, false},
      {PageSelection::range(4, 4), 4, true},
      {PageSelection::range(5, 3), 4, false},
      {PageSelection::pages({7, 2, 2}), 2, true},
      {PageSelection::pages({7, 2, 2}), 7, true},
      {PageSelection::pages({7, 2, 2}), 3, false},
      {PageSelection::pages({}), 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.selection.includes(c.page), c.expected) << "page " << c.page;
  }
}

// A reversed range is reported before page existence is looked at, so 9-3 on no pages is
// InvalidPageRange. A range passes if some page in it exists: 3-99 fits five pages, and otherwise
// the error names its start. A list fails on its first absent entry: {2, 2, 9, 7} on five pages
// reports 9, not 7.
TEST(PageSelection, Check) {
  const std::vector<uint32_t> five = {1, 2, 3, 4, 5};
  // The highest number is 4 but the expected messages say 3 pages: the count is of existing pages.
  const std::vector<uint32_t> gap = {1, 3, 4};  // page 2 left out by a lenient parse
  const std::vector<uint32_t> none = {};
  struct Case {
    const char* name;
    PageSelection selection;
    // Points at the vectors above, so they must outlive the table; the loop dereferences it
    // unconditionally.
    const std::vector<uint32_t>* existing;
    std::optional<Error::Variant> variant;  // absent: Ok
    std::string message;
  };
  const Case cases[] = {
      {"all on none", PageSelection::all(), &none, std::nullopt, ""},
      {"partial overlap", PageSelection::range(3, 99), &five, std::nullopt, ""},
      {"one page", PageSelection::range(5, 5), &five, std::nullopt, ""},
      {"reversed", PageSelection::range(2, 1), &five, Error::Variant::InvalidPageRange,
       "Invalid page range: 2-1 ends before it starts"},
      {"reversed before empty", PageSelection::range(9, 3), &none, Error::Variant::InvalidPageRange,
       "Invalid page range: 9-3 ends before it starts"},
      {"range on no pages", PageSelection::range(1, 1), &none, Error::Variant::PageOutOfRange,
       "Page 1 is out of range (document has 0 pages)"},
      {"range past the end", PageSelection::range(6, 9), &five, Error::Variant::PageOutOfRange,
       "Page 6 is out of range (document has 5 pages)"},
      {"range before the start", PageSelection::range(0, 0), &five, Error::Variant::PageOutOfRange,
       "Page 0 is out of range (document has 5 pages)"},
      {"range in a gap", PageSelection::range(2, 2), &gap, Error::Variant::PageOutOfRange,
       "Page 2 is out of range (document has 3 pages)"},
      {"range across a gap", PageSelection::range(2, 3), &gap, std::nullopt, ""},
      {"listed page in a gap", PageSelection::pages({2}), &gap, Error::Variant::PageOutOfRange,
       "Page 2 is out of range (document has 3 pages)"},
      {"first missing in list order", PageSelection::pages({2, 2, 9, 7}), &five,
       Error::Variant::PageOutOfRange, "Page 9 is out of range (document has 5 pages)"},
      {"list all present", PageSelection::pages({5, 1, 5}), &five, std::nullopt, ""},
      {"empty list", PageSelection::pages({}), &none, std::nullopt, ""},
      {"listed page on no pages", PageSelection::pages({1}), &none, Error::Variant::PageOutOfRange,
       "Page 1 is out of range (document has 0 pages)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.selection.check(*c.existing);
    // ASSERT leaves the test on a mismatch, so error() below is not called on an Ok result.
    ASSERT_EQ(result.ok(), !c.variant.has_value());
    if (c.variant) {
      EXPECT_EQ(result.error().variant(), *c.variant);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

// With pages 1, 3 and 4, number 4 is valid although it exceeds the count of 3, and number 2 is
// missing although a second page exists.
TEST(PageSelection, CheckDocumentUsesPageNumbersNotPositions) {
  model::Document doc;
  for (uint32_t n : {1u, 3u, 4u}) {
    model::Page page;
    page.number = n;
    doc.pages.push_back(page);
  }
  EXPECT_TRUE(PageSelection::pages({4, 3}).check_document(doc).ok());
  const auto missing = PageSelection::pages({2}).check_document(doc);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().page(), 2u);
  EXPECT_EQ(missing.error().page_count(), 3u);
  EXPECT_TRUE(PageSelection::all().check_document(model::Document{}).ok());
}

TEST(CleanupOptions, Presets) {
  // Packs the flags into one string of digits plus the newline limit, so a single comparison
  // covers a whole preset.
  auto switches = [](const CleanupOptions& o) {
    // The order here gives each digit its meaning; inserting a flag shifts the expected strings.
    // In the standard preset the fourth and seventh digits are 0: remove_toc_leaders and
    // remove_private_use stay off.
    const bool bits[] = {
        o.normalize_unicode, o.normalize_bullets, o.remove_page_numbers, o.remove_toc_leaders,
        o.replace_ligatures, o.dehyphenate,       o.remove_private_use,  o.remove_replacement_chars,
        o.reflow_paragraphs, o.join_marker_lines, o.join_cjk_lines,      o.collapse_spaces,
        o.keep_frontmatter,  o.line_filter};
    std::string s;
    for (bool b : bits) s += b ? '1' : '0';
    return s + ":" + std::to_string(o.max_consecutive_newlines);
  };
  EXPECT_EQ(switches(CleanupOptions{}), "00000000000000:0");
  EXPECT_EQ(switches(CleanupOptions::minimal()), "10000000000110:0");
  EXPECT_EQ(switches(CleanupOptions::standard()), "11101101111111:2");
  EXPECT_EQ(switches(CleanupOptions::aggressive()), "11111111111111:2");
}

TEST(RenderOptions, Defaults) {
  const RenderOptions o;
  EXPECT_EQ(o.image_path_prefix, "");
  EXPECT_FALSE(o.ai_refine.has_value());
  EXPECT_EQ(o.pages, PageSelection::all());
  EXPECT_EQ(o.list_marker, U'-');
  EXPECT_EQ(o.line_width, 0u);
  EXPECT_FALSE(o.include_frontmatter);
  EXPECT_FALSE(o.preserve_line_breaks);
  EXPECT_TRUE(o.escape_special_chars);
  EXPECT_FALSE(o.refine);
  EXPECT_FALSE(o.collect_stats);
  EXPECT_EQ(o.page_markers, PageMarkerStyle::None);
  EXPECT_EQ(o.table_fallback, TableFallback::Markdown);
  // Not the same as a default-constructed CleanupOptions, which has every switch off.
  EXPECT_EQ(o.cleanup, CleanupOptions::standard());
  EXPECT_EQ(o.max_heading_level, 6);
}

// The original is changed after cloning, at each nested level, and the copy must keep the old
// values.
TEST(RenderOptions, CloneIsDeep) {
  RenderOptions o;
  o.image_path_prefix = "img/";
  o.pages = PageSelection::pages({1, 2});
  // Only the first three config fields are given; the timeout, attempts and page filter checked
  // below come from their defaults.
  o.ai_refine = AiRefineOptions{{"https://example.invalid", "key", "model"}, "be brief"};
  RenderOptions copy = o.clone();
  o.image_path_prefix += "x";
  // Grows the list in place, so storage shared with the copy would show up. std::get throws unless
  // the selection holds a page list, as set above.
  std::get<PageSelection::Pages>(o.pages.value).pages.push_back(3);
  o.ai_refine->config.model = "other";
  o.ai_refine->instructions.reset();
  EXPECT_EQ(copy.image_path_prefix, "img/");
  EXPECT_EQ(copy.pages, PageSelection::pages({1, 2}));
  ASSERT_TRUE(copy.ai_refine.has_value());
  EXPECT_EQ(copy.ai_refine->config.model, "model");
  EXPECT_EQ(copy.ai_refine->config.timeout, std::chrono::seconds(120));
  EXPECT_EQ(copy.ai_refine->config.max_attempts, 3u);
  EXPECT_FALSE(copy.ai_refine->config.low_confidence_pages_only);
  EXPECT_EQ(copy.ai_refine->instructions, "be brief");
}

}  // namespace
}  // namespace tavlo::render::options
