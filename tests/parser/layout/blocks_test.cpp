/*
 * Checks how LayoutAnalyzer::group_lines_into_blocks cuts a page's lines into headings, list items
 * and paragraphs. Short rows of text and position are turned into text lines, grouped, and the
 * blocks condensed into a string such as "P1 L2" that a table can state. Lines are listed from the
 * top of the page down, so their y values fall. A second test reads the heading levels and list
 * markers which that string leaves out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/span_builder.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo::parser::layout::BlockType;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::ListMarker;
using tavlo::parser::layout::TextBlock;
using tavlo::parser::layout::TextLine;
using tavlo_test::Span;

// One line of a made-up page. Rows fill the fields by position, so their order matters: {"b", 88,
// 72, 14} is y 88, x 72, size 14. The defaults let a row name only what its case varies.
struct L {
  std::string text;
  float y;
  float x = 72;
  float size = 12;
  int level = 0;
  bool bold = false;
};

std::vector<TextLine> make(const std::vector<L>& spec) {
  std::vector<TextLine> lines;
  for (const L& l : spec) {
    TextLine line = TextLine::from_spans({Span(l.text).at(l.x, l.y).size(l.size).bold(l.bold)});
    // Level 0 is not written, so such a line keeps the heading level that from_spans gave it.
    if (l.level) line.heading_level = static_cast<uint8_t>(l.level);
    lines.push_back(line);
  }
  return lines;
}

// Block kinds and line counts, e.g. "P2 L1 H1".
std::string shape(const std::vector<TextBlock>& blocks) {
  std::string out;
  for (const TextBlock& b : blocks) {
    if (!out.empty()) out += ' ';
    // Whatever is neither a heading nor a list item shows as 'P', so a new block kind would pass
    // for a paragraph here until it gets a letter.
    out += b.block_type == BlockType::Heading    ? 'H'
           : b.block_type == BlockType::ListItem ? 'L'
                                                 : 'P';
    // The digit counts lines and is not the heading level: "H2" is one heading of two lines.
    out += std::to_string(b.lines.size());
  }
  return out;
}

TEST(BlockGrouping, RulesInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<L> lines;
    const char* shape;
  };
  // A gap breaks a paragraph when it exceeds 1.5 times the pitch. The two even-count rows hold the
  // pitch to the mean from both sides: gaps 12, 12, 16, 22 give 14 and a limit of 21, so 22
  // breaks, while a pitch of 16 would allow 24; gaps 12, 12, 18, 20 give 15 and a limit of 22.5,
  // so 20 joins, while a pitch of 12 would stop at 18. For the large section number the limit is
  // 2.5 * 18 = 45: y 100 to 55 joins, 100 to 54 does not.
  const Case cases[] = {
      {"empty", {}, ""},
      {"one baseline", {{"a", 100}, {"b", 100, 200}}, "P1 P1"},  // pitch 12; x apart by 128
      {"paragraph of four", {{"a", 100}, {"b", 86}, {"c", 72}, {"d", 58}}, "P4"},
      // Pitch 14 (mean of the middle gaps 14 and 14): a gap of 22 breaks (> 21), 20 joins.
      {"pitch break",
       {{"a", 200}, {"b", 186}, {"c", 172}, {"d", 158}, {"e", 136}, {"f", 122}},
       "P4 P2"},
      {"pitch join",
       {{"a", 200}, {"b", 186}, {"c", 172}, {"d", 158}, {"e", 138}, {"f", 124}},
       "P6"},
      // Four gaps: the pitch is the mean of the middle two (12 and 16, so 14), not either one.
      {"even count: 22 breaks over a pitch of 14",
       {{"a", 200}, {"b", 188}, {"c", 176}, {"d", 160}, {"e", 138}},
       "P4 P1"},
      {"even count: 20 joins under a pitch of 15 (12 and 18)",
       {{"a", 200}, {"b", 188}, {"c", 176}, {"d", 158}, {"e", 138}},
       "P5"},
      {"left edge 41 breaks", {{"a", 100}, {"b", 88, 113}}, "P1 P1"},
      {"left edge 40 joins", {{"a", 100}, {"b", 88, 112}}, "P2"},
      {"size step of 2 breaks", {{"a", 100}, {"b", 88, 72, 14}}, "P1 P1"},
      {"numbered item under a paragraph", {{"text", 100}, {"2. Apples", 88}}, "P1 L1"},
      {"lone bullet is a paragraph", {{"\u2022", 100}}, "P1"},
      {"bullet and its text", {{"\u2022", 100}, {"Item text", 88, 80}}, "L2"},
      {"number then its text", {{"Intro", 130}, {"3.", 100}, {"Item text", 88}}, "P1 L2"},
      // '3.' alone: appended to the paragraph above when near enough.
      {"lone number joins the block above",
       {{"Intro", 112}, {"3.", 100}, {"Next", 60, 72, 16}},
       "P2 P1"},
      {"lone number under a heading",
       {{"Title", 112, 72, 12, 1}, {"3.", 100}, {"Next", 60, 72, 16}},
       "H1 P1 P1"},
      {"toc entries",
       {{"Intro .... 1", 100}, {"Methods . . . 12", 88}, {"Index \u2026\u2026 iv", 76}},
       "P1 P1 P1"},
      {"toc unspaced dots join", {{"Intro ... 15", 100}, {"more", 88}}, "P2"},
      {"heading then text", {{"Title", 100, 72, 18, 1}, {"body", 80}}, "H1 P1"},
      {"two heading lines", {{"Long title", 100, 72, 18, 1}, {"continued", 80, 72, 18, 1}}, "H2"},
      {"heading size step of 2 joins", {{"Title", 100, 72, 16, 1}, {"More", 84, 72, 14, 2}}, "H2"},
      {"section number above heading text",
       {{"4.2", 100, 72, 14, 2}, {"Methods", 86, 72, 14, 2}},
       "H2"},
      // A bare section number joins the heading text below it even where the sizes differ by
      // more than 2, if within 2.5 of its size below and aligned.
      {"large section number above heading text",
       {{"4.2", 100, 72, 18, 2}, {"Methods", 55, 72, 14, 2}},
       "H2"},
      {"large section number too far above",
       {{"4.2", 100, 72, 18, 2}, {"Methods", 54, 72, 14, 2}},
       "H1 H1"},
      {"large section number not aligned",
       {{"4.2", 100, 72, 18, 2}, {"Methods", 80, 300, 14, 2}},
       "H1 H1"},
      // Heading lines join within twice the pitch (20) where that exceeds 2.5 of their size.
      {"heading lines within twice the pitch",
       {{"Title", 200, 72, 10, 1}, {"more", 170, 72, 10, 1}, {"a", 150}, {"b", 130}, {"c", 110}},
       "H2 P3"},
      {"bold capitals alone", {{"THE RESULTS HERE", 100, 72, 12, 0, true}}, "H1"},
      {"bold capitals too short", {{"AB", 100, 72, 12, 0, true}}, "P1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(LayoutAnalyzer::group_lines_into_blocks(make(c.lines))), c.shape) << c.name;
  }
}

TEST(BlockGrouping, KindsCarryMarkersAndLevels) {
  const std::vector<TextBlock> blocks =
      LayoutAnalyzer::group_lines_into_blocks(make({{"4.2", 100, 72, 14, 3},
                                                    {"Methods", 86, 72, 14, 2},
                                                    {"text", 60},
                                                    {"2. Apples", 48},
                                                    {"PLAIN CAPS", 20, 72, 12, 0, true}}));
  // Stops the test on a wrong count, since the checks below index blocks 0 to 3.
  ASSERT_EQ(blocks.size(), 4u);
  // "4.2" came in with level 3 and "Methods" with level 2; the joined heading takes 2.
  EXPECT_EQ(blocks[0].heading_level, 2);  // the smaller of the two levels
  EXPECT_EQ(blocks[1].heading_level, 0);
  // A block that is no list item carries a default marker.
  EXPECT_EQ(blocks[1].list_marker, ListMarker{});
  EXPECT_EQ(blocks[2].block_type, BlockType::ListItem);
  EXPECT_EQ(blocks[2].list_marker, (ListMarker{ListMarker::Kind::Numbered, 2, 3}));
  // The item's text starts after "2. ", the three characters of its marker.
  EXPECT_EQ(blocks[2].list_item_text(), "Apples");
  EXPECT_EQ(blocks[3].block_type, BlockType::Heading);
  // This line was given no level: bold capitals alone made it a heading, and such a heading gets
  // level 2.
  EXPECT_EQ(blocks[3].heading_level, 2);
}

}  // namespace
