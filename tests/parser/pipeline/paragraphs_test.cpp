/*
 * Checks how a block of laid-out text lines becomes a paragraph of styled runs, both for plain
 * blocks and for list items. Small builders turn strings or positioned spans into lines and
 * blocks. The function under test converts the block, and its runs are flattened into text and
 * style pairs that compare and print easily. List blocks need their marker detected before
 * conversion, so they go through a builder of their own. The cases concentrate on where spaces
 * fall at seams between lines and spans, and on what remains once a marker is cut off.
 */
#include "tavlo/parser/pipeline/paragraphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvel_shared/utf8.h"
#include "support/span_builder.h"
#include "tavlo/parser/layout/list_marker.h"

namespace {

using tavlo::model::OrderedList;
using tavlo::model::Paragraph;
using tavlo::model::TextRun;
using tavlo::model::UnorderedList;
using tavlo::parser::layout::BlockType;
using tavlo::parser::layout::TextBlock;
using tavlo::parser::layout::TextLine;
using tavlo::parser::layout::TextSpan;
using tavlo::parser::paragraphs::list_item_paragraph;
using tavlo::parser::paragraphs::push_run;
using tavlo::parser::paragraphs::styled_paragraph;
using tavlo_test::Span;

// A run as the cases write it: text, then "b" and/or "i" for its style.
struct R {
  std::string text;
  std::string style;
  // Lets EXPECT_EQ compare whole vectors of runs in one step, text and style together.
  bool operator==(const R&) const = default;
};

// GoogleTest prints values through this operator, so a failed case shows a bold run as "text"b
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const R& r) {
  return out << "\"" << r.text << "\"" << r.style;
}

// Flattens the paragraph's content in order. std::get throws when an item holds something other
// than a TextRun, so unexpected content fails the test instead of being skipped.
std::vector<R> runs_of(const Paragraph& paragraph) {
  std::vector<R> out;
  for (const auto& item : paragraph.content) {
    const auto& run = std::get<TextRun>(item.value);
    // R carries only bold and italic, so any other style set on a run would vanish from the
    // comparison; it is caught here.
    EXPECT_FALSE(run.style.underline || run.style.font_name || run.style.font_size);
    out.push_back(
        {run.text, std::string(run.style.bold ? "b" : "") + (run.style.italic ? "i" : "")});
  }
  return out;
}

// Lines of one span each, 12 apart, from the top.
TextBlock block_of(const std::vector<std::string>& lines, BlockType type = BlockType::Paragraph) {
  TextBlock block;
  // The vertical position falls from line to line: three strings land at 700, 688 and 676.
  float y = 700;
  for (const std::string& text : lines) {
    block.lines.push_back(TextLine::from_spans({Span(text).at(72, y).estimated_width()}));
    y -= 12;
  }
  block.block_type = type;
  return block;
}

// Needs at least one line, since the marker is read from the front one.
TextBlock list_block(std::vector<TextLine> lines) {
  TextBlock block;
  block.lines = std::move(lines);
  block.block_type = BlockType::ListItem;
  // Reads from the block because the parameter has already been moved from.
  const auto marker = tavlo::parser::layout::detect_list_marker(block.lines.front().text());
  EXPECT_TRUE(marker.has_value());
  // EXPECT_TRUE records a failure but carries on, so this check keeps an empty optional from being
  // dereferenced.
  if (marker) block.list_marker = *marker;
  return block;
}

// Five pushes give four runs: "a" and "b" join, but "d" cannot rejoin "ab" because the bold "c"
// stands between them.
TEST(PushRun, MergesOnlyWithTheLastRunOfTheSameStyle) {
  std::vector<TextRun> runs;
  push_run(runs, "a", false, false);
  push_run(runs, "b", false, false);
  push_run(runs, "c", true, false);
  push_run(runs, "d", false, false);
  push_run(runs, "e", false, true);
  // ASSERT stops the test here, since the checks below index up to runs[3].
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].text, "ab");
  EXPECT_EQ(runs[1].text, "c");
  EXPECT_TRUE(runs[1].style.bold);
  EXPECT_EQ(runs[2].text, "d");
  EXPECT_TRUE(runs[3].style.italic);
  EXPECT_FALSE(runs[3].style.bold);
}

TEST(StyledParagraph, RunsAcrossLinesAndStyles) {
  struct Case {
    const char* name;
    std::vector<TextLine> lines;
    std::vector<R> runs;
  };
  const auto line = [](std::vector<TextSpan> spans) {
    return TextLine::from_spans(std::move(spans));
  };
  // In the first case each seam has spaces on both sides and ends up with one, while the trailing
  // space of the last line stays. In the second, the left span ends at 72 + 25 = 97 and the next
  // starts at 110, and that gap becomes the space.
  const Case cases[] = {
      {"one style over three lines, seam spaces not doubled",
       block_of({"first line  ", "  second line ", "third line "}).lines,
       {{"first line second line third line ", ""}}},
      {"the inserted space belongs to the left span",
       {line({Span("plain").at(72, 700).width(25), Span("bold").at(110, 700).width(20).bold()})},
       {{"plain ", ""}, {"bold", "b"}}},
      {"a bold line end, then an italic line: the seam space is unstyled",
       {line({Span("Bold end").at(72, 700).width(45).bold()}),
        line({Span("italic start").at(72, 688).width(60).italic()})},
       {{"Bold end", "b"}, {" ", ""}, {"italic start", "i"}}},
      {"a line of spaces between two lines adds nothing",
       block_of({"before   ", "    ", "after"}).lines,
       {{"before after", ""}}},
      {"leading spaces of a later line's first pieces go, even across spans",
       {line({Span("top").at(72, 700).width(15)}),
        line({Span(" ").at(72, 688).width(3).bold(), Span("  next").at(76, 688).width(30)})},
       {{"top next", ""}}},
  };
  for (const Case& c : cases) {
    TextBlock block;
    block.lines = c.lines;
    EXPECT_EQ(runs_of(styled_paragraph(block)), c.runs) << c.name;
    // Bold or italic runs must not leak into the style of the paragraph itself.
    EXPECT_EQ(styled_paragraph(block).style, tavlo::model::ParagraphStyle{}) << c.name;
  }
}

TEST(StyledParagraph, RightToLeftTextIsOneUnstyledRun) {
  // Bold Hebrew beside a regular Latin word: the styles cannot follow the reordered text.
  TextBlock block;
  block.lines.push_back(TextLine::from_spans(
      {Span("\u05D0\u05D1").at(72, 700).width(12).bold(), Span("ab").at(100, 700).width(12)}));
  const Paragraph paragraph = styled_paragraph(block);
  // The expected text comes from the block, so this pins the single unstyled run and its agreement
  // with block.text(), not a particular reading order.
  EXPECT_EQ(runs_of(paragraph), (std::vector<R>{{block.text(), ""}}));
}

TEST(ListItemParagraph, MarkerAndListInformation) {
  struct Case {
    const char* name;
    std::vector<TextLine> lines;
    std::vector<R> runs;
    // Empty for bullets; it also decides below which list style is expected.
    std::optional<uint32_t> item_number;
  };
  const Case cases[] = {
      {"bullet, two spaces, a word", block_of({"\u2022  word"}).lines, {{"word", ""}}, {}},
      {"numbered", block_of({"3. word"}).lines, {{"word", ""}}, 3},
      {"the marker a run of its own",
       {TextLine::from_spans(
           {Span("7.").at(72, 700).width(10).bold(), Span("Item text").at(90, 700).width(45)})},
       {{"Item text", ""}},
       7},
      {"wrapped item", block_of({"\u2022 first", "second"}).lines, {{"first second", ""}}, {}},
  };
  for (const Case& c : cases) {
    const Paragraph paragraph = list_item_paragraph(list_block(c.lines));
    EXPECT_EQ(runs_of(paragraph), c.runs) << c.name;
    ASSERT_TRUE(paragraph.style.list_info) << c.name;
    const auto& info = *paragraph.style.list_info;
    EXPECT_EQ(info.level, 0) << c.name;
    EXPECT_EQ(info.item_number, c.item_number) << c.name;
    // The ordered style holds 1 for items 3 and 7 alike; the item's own number travels in
    // item_number.
    if (c.item_number) {
      EXPECT_EQ(info.style,
                (tavlo::model::ListStyle{OrderedList{1, tavlo::model::NumberStyle::Decimal}}))
          << c.name;
    } else {
      EXPECT_EQ(info.style, (tavlo::model::ListStyle{UnorderedList{U'\u2022'}})) << c.name;
    }
    EXPECT_FALSE(paragraph.style.heading_level) << c.name;
  }
}

TEST(ListItemParagraph, BlankLineAfterTheMarkerLeavesTheItemWhole) {
  // The block's text puts a separator on both sides of the blank line ("\u2022  \u00E9t\u00E9")
  // while the runs keep one ("\u2022 \u00E9t\u00E9"): a marker length counted on the text would
  // cut the first "\u00E9" in half.
  const TextBlock block = list_block(block_of({"\u2022", "  ", "\u00E9t\u00E9"}).lines);
  // Pins the double space the case depends on. The bullet takes three bytes, so marker and spaces
  // are five bytes here but four in the runs; cutting five there would leave the second byte of
  // the first letter.
  ASSERT_EQ(block.text(), "\u2022  \u00E9t\u00E9");
  const Paragraph paragraph = list_item_paragraph(block);
  EXPECT_EQ(runs_of(paragraph), (std::vector<R>{{"\u00E9t\u00E9", ""}}));
  for (const auto& item : paragraph.content) {
    EXPECT_TRUE(morvel_shared::utf8::is_valid(std::get<TextRun>(item.value).text));
  }
}

TEST(ListItemParagraph, ArabicItemStaysOneRun) {
  // "1. salam" over a bold second line "kalima": one unstyled run of the item text.
  const TextBlock block =
      list_block({TextLine::from_spans({Span("1. \u0633\u0644\u0627\u0645").at(72, 700)}),
                  TextLine::from_spans({Span("\u0643\u0644\u0645\u0629").at(72, 688).bold()})});
  const Paragraph paragraph = list_item_paragraph(block);
  EXPECT_EQ(runs_of(paragraph), (std::vector<R>{{block.list_item_text(), ""}}));
  // Spells the text out, because the check above only compares two results of the code with each
  // other.
  EXPECT_EQ(block.list_item_text(), "\u0633\u0644\u0627\u0645 \u0643\u0644\u0645\u0629");
  EXPECT_EQ(paragraph.style.list_info->item_number, 1u);
}

}  // namespace
