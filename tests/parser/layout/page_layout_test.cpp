#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_backend.h"
#include "support/fixtures.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/run_coalescing.h"

namespace {

using tavlo::parser::layout::BlockType;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::ListMarker;
using tavlo::parser::layout::TextBlock;
using tavlo_test::FakeBackend;

std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\n") - begin + 1);
}

// One block as the tests compare it: kind, heading level or list number, text (for a list item
// the item text after its marker).
struct Expected {
  BlockType type;
  uint32_t level_or_number;
  std::string text;
  bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << tavlo::parser::layout::debug_text(e.type) << " " << e.level_or_number << " \""
             << e.text << "\"";
}

Expected summary(const TextBlock& block) {
  switch (block.block_type) {
    case BlockType::Heading:
      return {block.block_type, block.heading_level, trimmed(block.text())};
    case BlockType::ListItem:
      return {block.block_type, block.list_marker.number, trimmed(block.list_item_text())};
    default:
      return {block.block_type, 0, trimmed(block.text())};
  }
}

std::vector<Expected> fixture_blocks(const std::string& relative, uint32_t page) {
  const auto bytes = tavlo_test::read_fixture(relative);
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  if (!backend) {
    ADD_FAILURE() << "cannot load " << relative;
    return {};
  }
  LayoutAnalyzer analyzer(**backend, false);
  const auto blocks = analyzer.extract_page_blocks(page);
  if (!blocks) {
    ADD_FAILURE() << blocks.error().message();
    return {};
  }
  std::vector<Expected> out;
  for (const TextBlock& block : *blocks) out.push_back(summary(block));
  return out;
}

TEST(ExtractPageBlocks, PageOutOfRangeLeavesTheAnalyzerAlone) {
  FakeBackend fake;
  fake.add_page(1, "BT /F1 10 Tf 72 700 Td (a) Tj ET");
  fake.add_page(2);
  for (const uint32_t number : {0u, 3u}) {
    LayoutAnalyzer analyzer(fake, false);
    analyzer.reading_regions = 9;
    const auto result = analyzer.extract_page_blocks(number);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().variant(), tavlo::Error::Variant::PageOutOfRange);
    EXPECT_EQ(result.error().page(), number);
    EXPECT_EQ(result.error().page_count(), 2u);
    EXPECT_EQ(analyzer.font_stats, tavlo::parser::layout::FontStatistics{});
    EXPECT_EQ(analyzer.reading_regions, 9u);
  }
}

TEST(ExtractPageBlocks, ContentErrorComesBackWithStatisticsUntouched) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  fake.set_content_error(page, tavlo::Error::other("Invalid content stream"));
  LayoutAnalyzer analyzer(fake, false);
  analyzer.font_stats.size_histogram[100] = 4;
  analyzer.column_count = 3;
  const auto result = analyzer.extract_page_blocks(1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), tavlo::Error::other("Invalid content stream").message());
  EXPECT_EQ(analyzer.font_stats.body_size, 0.0f);
  EXPECT_EQ(analyzer.column_count, 3u);
}

TEST(ExtractPageBlocks, PagesWithoutBodyText) {
  struct Case {
    const char* name;
    const char* content;
  };
  // A footer page number sits in the bottom band of the 612 x 792 page and goes in step 4.
  const Case cases[] = {{"no text", ""},
                        {"only a page number", "BT /F1 10 Tf 300 20 Td (12) Tj ET"}};
  for (const Case& c : cases) {
    FakeBackend fake;
    fake.add_page(1, c.content);
    LayoutAnalyzer analyzer(fake, false);
    analyzer.reading_regions = 5;
    analyzer.column_count = 2;
    analyzer.ambiguous_layout_regions = 1;
    const auto result = analyzer.extract_page_blocks(1);
    ASSERT_TRUE(result) << c.name;
    EXPECT_TRUE(result->empty()) << c.name;
    EXPECT_EQ(analyzer.font_stats.body_size, 12.0f) << c.name;
    EXPECT_EQ(analyzer.reading_regions, 5u) << c.name;
    EXPECT_EQ(analyzer.column_count, 2u) << c.name;
    EXPECT_EQ(analyzer.ambiguous_layout_regions, 1u) << c.name;
  }
}

// Text is read relative to the crop box, so a page keeps its lines wherever its box lies, and
// the page-number filter measures them against the box where they are: the footer number goes,
// the number line in the body stays.
TEST(ExtractPageBlocks, APageFarFromTheOriginKeepsEveryLine) {
  const std::vector<std::string> body = {"The harbour opened in the spring of that year.",
                                         "Boats came in from the north.", "1999",
                                         "The piers were rebuilt later on."};
  struct Case {
    float x;  // the crop box's lower-left corner
    float y;
  };
  for (const Case& c : {Case{0, 0}, Case{2e7f, 2e7f}, Case{-2e7f, 3e7f}, Case{0, 9e7f}}) {
    std::string content;
    for (size_t i = 0; i < body.size(); ++i) {
      content += "BT /F1 10 Tf " + std::to_string(static_cast<int64_t>(c.x) + 72) + " " +
                 std::to_string(static_cast<int64_t>(c.y) + 700 - 14 * static_cast<int64_t>(i)) +
                 " Td (" + body[i] + ") Tj ET ";
    }
    content += "BT /F1 10 Tf " + std::to_string(static_cast<int64_t>(c.x) + 300) + " " +
               std::to_string(static_cast<int64_t>(c.y) + 30) + " Td (7) Tj ET";
    FakeBackend fake;
    fake.set_crop_box(fake.add_page(1, content), {c.x, c.y, c.x + 612, c.y + 792});
    LayoutAnalyzer analyzer(fake, false);
    const auto blocks = analyzer.extract_page_blocks(1);
    ASSERT_TRUE(blocks) << c.x << " " << c.y;
    std::vector<std::string> lines;
    for (const TextBlock& block : *blocks) {
      for (const auto& line : block.lines) lines.push_back(trimmed(line.text()));
    }
    EXPECT_EQ(lines, body) << c.x << " " << c.y;
  }
}

TEST(ExtractPageBlocks, HistogramAddsUpAcrossCalls) {
  FakeBackend fake;
  fake.add_page(1, "BT /F1 10 Tf 72 700 Td (Body text here) Tj ET");
  LayoutAnalyzer analyzer(fake, false);
  // Heavier than the page's 12 characters at size 10: it stays the body size.
  analyzer.font_stats.size_histogram[90] = 50;
  const auto result = analyzer.extract_page_blocks(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(analyzer.font_stats.size_histogram.at(100), 12u);
  EXPECT_EQ(analyzer.font_stats.body_size, 9.0f);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->at(0).text(), "Body text here");
}

TEST(ExtractPageBlocks, GroffTwoColumnsWithNumberedHeadings) {
  // tests/fixtures/layout/two_columns.ms: the title across the page, then the left column, then
  // the right one; the headings' levels come from their section numbers.
  const std::vector<Expected> page1 = {
      {BlockType::Heading, 1, "River Survey"},
      {BlockType::Heading, 2, "1. Sources"},
      {BlockType::Paragraph, 0,
       "The upper river rises in the hills and runs through narrow valleys where the water is "
       "cold and fast. Fishermen come in spring when the snow melts and the current carries food "
       "down from the slopes."},
      {BlockType::Paragraph, 0,
       "Farther down the valley opens and the river slows between meadows and old stone "
       "bridges."},
      {BlockType::Heading, 3, "1.1. Bridges"},
      {BlockType::Paragraph, 0,
       "Seven bridges cross the middle stretch; the oldest dates from the fourteenth century and "
       "still carries carts."},
  };
  const std::vector<Expected> page2 = {
      {BlockType::Heading, 2, "2. Delta"},
      {BlockType::Paragraph, 0,
       "Near the coast the river splits into many arms that change course after every flood "
       "season. Birds nest on the sand banks and the reeds grow taller than a man standing in a "
       "boat."},
      {BlockType::Paragraph, 0, "The last arm reaches the sea at a small harbour town."},
  };
  EXPECT_EQ(fixture_blocks("layout/two_columns.pdf", 1), page1);
  EXPECT_EQ(fixture_blocks("layout/two_columns.pdf", 2), page2);
}

TEST(ExtractPageBlocks, ReportlabListsHeadingsAndContents) {
  // tests/fixtures/layout/make_lists_and_contents.py, block for block as its SOURCE lists them:
  // each contents entry ends in a page reference after its dot leader, so each is a block.
  const std::string leader(40, '.');
  const std::vector<Expected> expected = {
      {BlockType::Heading, 1, "Field Notes"},
      {BlockType::Heading, 2, "Contents"},
      {BlockType::Paragraph, 0, "Introduction " + leader + " 1"},
      {BlockType::Paragraph, 0, "Method " + leader + " 2"},
      {BlockType::Paragraph, 0, "Results " + leader + " 4"},
      {BlockType::Heading, 2, "Introduction"},
      {BlockType::Paragraph, 0,
       "These notes collect what the team saw on the coast during the spring count."},
      {BlockType::ListItem, 0, "Gulls on the pier"},
      {BlockType::ListItem, 0,
       "Terns over the sand banks at low tide, counted twice a day by two observers"},
      {BlockType::ListItem, 0, "Herons in the reeds"},
      {BlockType::Heading, 2, "Method"},
      {BlockType::ListItem, 1, "Walk the shore at dawn"},
      {BlockType::ListItem, 2, "Count each species"},
      {BlockType::ListItem, 3, "Write the totals down"},
      {BlockType::Paragraph, 0, "Counts were compared at the end of each week."},
  };
  EXPECT_EQ(fixture_blocks("layout/lists_and_contents.pdf", 1), expected);
}

TEST(ExtractPageBlocks, RightToLeftLinesComeOutInLogicalOrder) {
  const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05D9\u05E4\u05D4";
  const std::string arabic =
      "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
  // Written by hand: each line one string in logical order.
  FakeBackend fake;
  fake.add_page(1,
                "BT /F1 12 Tf 72 700 Td (h) Tj ET "
                "BT /F1 12 Tf 72 660 Td (a) Tj ET");
  fake.set_decoded("F1", "h", {hebrew});
  fake.set_decoded("F1", "a", {arabic});
  LayoutAnalyzer analyzer(fake, false);
  const auto blocks = analyzer.extract_page_blocks(1);
  ASSERT_TRUE(blocks);
  std::vector<std::string> texts;
  for (const TextBlock& block : *blocks) {
    for (const auto& line : block.lines) texts.push_back(line.text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{hebrew, arabic}));
}

// tests/fixtures/hostile/make_layout_hostile.py: 20,000 one-word lines 46 points apart on a page
// 920,100 points tall. Every line lies on the page as declared, so every line is read, top first.
// Segmenting them peels one line per step, each step reading the 20,000 - k lines left, until the
// 2^22 box reads of the work budget are spent after 210 steps: the rest stays one region, read in
// order.
TEST(ExtractPageBlocks, TallPageIsReadWhole) {
  const auto bytes = tavlo_test::read_fixture("hostile/tall_column.pdf");
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  ASSERT_TRUE(backend);
  LayoutAnalyzer analyzer(**backend, false);
  const auto blocks = analyzer.extract_page_blocks(1);
  ASSERT_TRUE(blocks);
  std::vector<std::string> words;
  for (const TextBlock& block : *blocks) {
    for (const auto& line : block.lines) words.push_back(trimmed(line.text()));
  }
  std::vector<std::string> expected(19997, "step");
  for (const char* word : {"alpha", "beta", "gamma"}) expected.push_back(word);
  EXPECT_EQ(words, expected);
  EXPECT_EQ(analyzer.reading_regions, 211u);
}

// The same file's other page kind: 100,000 rules that each start a stack of their own, under
// three that stack around two lines of text; the text reads in order.
TEST(ExtractPageBlocks, PageOfDistinctRulesKeepsItsText) {
  std::vector<std::string> texts;
  for (const Expected& block : fixture_blocks("hostile/rule_stacks.pdf", 1)) {
    texts.push_back(block.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Heading one Row one"}));
}

// tests/fixtures/layout/make_rtl_lines.py: the same lines drawn in visual order by cairo, which
// writes each line as one TJ array whose adjustments step leftwards from word to word. The text
// pass reads such an array as one span, and a one-span line is never reordered, so the words come
// out reversed and unspaced. Enabled once the text pass splits an array where it steps backwards.
// A caller that already merged the page's runs may hand them over; the blocks and the
// segmentation counters must be what the layout finds on its own, whether the page reads as one
// region (where the merged runs are used) or as several (where each region merges its own).
// The same holds for the spans handed over as a compact list, with and without merged runs.
TEST(BlocksOfPageSpans, MergedRunsFromTheCallerChangeNothing) {
  std::vector<uint32_t> regions;
  for (const char* fixture : {"layout/two_columns.pdf", "layout/lists_and_contents.pdf"}) {
    const auto bytes = tavlo_test::read_fixture(fixture);
    auto backend =
        tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
    ASSERT_TRUE(backend) << fixture;
    LayoutAnalyzer own(**backend, false);
    LayoutAnalyzer given(**backend, false);
    auto extracted = own.extract_page_spans_and_lattice_grids(1);
    ASSERT_TRUE(extracted) << fixture;
    const tavlo::parser::layout::SpanList& list = extracted->spans;
    const std::vector<tavlo::parser::layout::TextSpan> spans = list.to_vector();

    std::vector<Expected> expected, actual;
    for (const TextBlock& block : own.blocks_of_page_spans(spans)) {
      expected.push_back(summary(block));
    }
    for (const TextBlock& block :
         given.blocks_of_page_spans(spans, tavlo::parser::layout::coalesce_runs_copy(list))) {
      actual.push_back(summary(block));
    }
    EXPECT_FALSE(expected.empty()) << fixture;
    EXPECT_EQ(actual, expected) << fixture;
    EXPECT_EQ(given.reading_regions, own.reading_regions) << fixture;
    EXPECT_EQ(given.column_count, own.column_count) << fixture;
    for (const bool merged : {false, true}) {
      LayoutAnalyzer listed(**backend, false);
      std::vector<tavlo::parser::layout::TextSpan> copy = spans;
      std::optional<std::vector<tavlo::parser::layout::TextSpan>> runs;
      if (merged) runs = tavlo::parser::layout::coalesce_runs_copy(list);
      std::vector<Expected> from_list;
      for (const TextBlock& block : listed.blocks_of_page_spans(
               tavlo::parser::layout::SpanList(std::move(copy)), std::move(runs))) {
        from_list.push_back(summary(block));
      }
      EXPECT_EQ(from_list, expected) << fixture << (merged ? ", merged runs" : "");
      EXPECT_EQ(listed.reading_regions, own.reading_regions) << fixture;
      EXPECT_EQ(listed.column_count, own.column_count) << fixture;
      EXPECT_EQ(listed.font_stats.size_histogram, own.font_stats.size_histogram) << fixture;
    }
    regions.push_back(own.reading_regions);
  }
  // Both roads are taken: several regions, then one.
  EXPECT_GT(regions.at(0), 1u);
  EXPECT_EQ(regions.at(1), 1u);
}

TEST(ExtractPageBlocks, DISABLED_VisualOrderLinesComeOutInLogicalOrder) {
  const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05D9\u05E4\u05D4";
  const std::string arabic =
      "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
  std::vector<std::string> texts;
  for (const Expected& block : fixture_blocks("layout/rtl_lines.pdf", 1)) {
    texts.push_back(block.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{hebrew + " " + arabic}));
}

}  // namespace
