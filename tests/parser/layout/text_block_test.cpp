#include "tavlo/parser/layout/text_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::BlockText;
using tavlo::parser::layout::BlockType;
using tavlo::parser::layout::line_join;
using tavlo::parser::layout::ListMarker;
using tavlo::parser::layout::TextBlock;
using tavlo::parser::layout::TextLine;
using tavlo::parser::layout::TextSpan;
using tavlo::parser::layout::trim_leaders;
using tavlo_test::Span;

TextLine line_of(const std::string& text, float y = 0) {
  return TextLine::from_spans({Span(text).at(0, y)});
}

TEST(LineJoin, SeparatorRows) {
  struct Case {
    const char* previous;
    const char* next;
    bool flag;
    const char* sep;
  };
  const Case cases[] = {
      {"Hello ", "world", false, " "},        // untrimmed white space at the end
      {"Hello", " world", false, " "},        // or at the start
      {"", "x", false, " "},                  // an empty side
      {"exam-", "ple", false, " "},           // hyphens are never removed
      {"\u65E5\u672C", "\u8A9E", false, ""},  // CJK on both sides
      {"\u3042", "\u30A2", false, ""},        // kana
      {"abc", "\u4E2D", false, " "},          // Latin then Chinese
      {"\uD55C", "\uAE00", false, " "},       // Hangul without a flag
      {"\uD55C", "\uAE00", true, ""},         // Hangul with one
      {"\uD55C ", "\uAE00", true, " "},       // white space wins over the flag
      {"\u4E2D", "\uAE00", true, " "},        // CJK and Hangul are different classes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_join(c.previous, c.next, c.flag), c.sep) << c.previous << "|" << c.next;
  }
}

TEST(TrimLeaders, DotsOnlyAtEitherEnd) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"Chapter 3 ........", "Chapter 3"},
      {". . . Index", "Index"},
      {"... 12", "... 12"},                  // three unspaced dots: not a leader
      {"........", "........"},              // all leader: unchanged
      {"Results .... 7", "Results .... 7"},  // leader in the middle
      {"Intro \u2026\u2026", "Intro"},       // two ellipses count 6
      {"Intro \u2026", "Intro \u2026"},      // one counts 3, and it is not three spaced dots
      {"Intro . . .", "Intro"},
      {"  Title ....  ", "Title"},
      {"Title ---- ", "Title ----"},  // dashes are not leaders
  };
  for (const Case& c : cases) EXPECT_EQ(trim_leaders(c.in), c.out) << c.in;
}

TEST(BlockText, SeamsAreTrimmedAndJoined) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* text;
  };
  const Case cases[] = {
      {"row one", {"Hello ", " world"}, "Hello world"},
      {"hyphen kept", {"exam-", "ple"}, "exam- ple"},
      {"one line keeps spaces", {"  text  "}, "  text  "},
      {"first line loses trailing", {"one  ", "two  "}, "one two  "},
      {"cjk", {"\u65E5\u672C", "\u8A9E"}, "\u65E5\u672C\u8A9E"},
      {"korean unflagged", {"\uD55C", "\uAE00"}, "\uD55C \uAE00"},
  };
  for (const Case& c : cases) {
    TextBlock block;
    float y = 100;
    for (const std::string& t : c.lines) block.lines.push_back(line_of(t, y -= 12));
    EXPECT_EQ(block.text(), c.text) << c.name;
  }
  EXPECT_EQ(TextBlock{}.text(), "");
}

TEST(BlockText, ListItemTextIsASuffix) {
  TextBlock item;
  item.lines = {line_of("1.  ", 100), line_of("Apples and pears", 88)};
  item.list_marker = ListMarker{ListMarker::Kind::Numbered, 1, 4};
  item.block_type = BlockType::ListItem;
  EXPECT_EQ(item.text(), "1. Apples and pears");
  EXPECT_EQ(item.list_item_text(), "Apples and pears");

  TextBlock para;
  para.lines = {line_of("  plain", 100)};
  EXPECT_EQ(para.list_item_text(), "plain");

  TextBlock bullet;
  bullet.lines = {line_of("\u2022 one", 100), line_of("two", 88)};
  bullet.list_marker = ListMarker{ListMarker::Kind::Bullet, 0, 4};
  const std::string text = bullet.text();
  const std::string item_text = bullet.list_item_text();
  EXPECT_EQ(item_text, "one two");
  EXPECT_EQ(text.substr(text.size() - item_text.size()), item_text);
}

TEST(BlockType, DebugTexts) {
  EXPECT_EQ(debug_text(BlockType::Heading), "Heading");
  EXPECT_EQ(debug_text(BlockType::Paragraph), "Paragraph");
  EXPECT_EQ(debug_text(BlockType::ListItem), "ListItem");
  EXPECT_EQ(debug_text(BlockType::Unknown), "Unknown");
}

// A line of Korean justified text: three measured words of three syllables (30 wide at size 10),
// the first gap 4, the last word pushed so that the line ends at `right`.
TextLine korean_line(float y, float right) {
  return TextLine::from_spans({Span("\uD55C\uAD6D\uC5B4").at(0, y).size(10).width(30),
                               Span("\uBB38\uC7A5\uC740").at(34, y).size(10).width(30),
                               Span("\uC5EC\uAE30\uC11C").at(right - 30, y).size(10).width(30)});
}

TEST(HangulBreaks, JustifiedBlocks) {
  // Word gaps 4 (the smallest, m) and right - 94, so a full line's stretch is right - 98.
  const auto block_of = [](std::vector<float> rights) {
    std::vector<TextLine> lines;
    float y = 100;
    for (float r : rights) lines.push_back(korean_line(y -= 14, r));
    return lines;
  };
  // Right edges 100: second gap 6, stretch 2 < 8 (0.8 em): every full line is flagged.
  EXPECT_EQ(TextBlock::hangul_breaks_in_words(block_of({100, 100, 100, 80})),
            (std::vector<bool>{true, true, true}));
  // Only one line reaches the margin: nothing is flagged.
  EXPECT_EQ(TextBlock::hangul_breaks_in_words(block_of({100, 90, 85, 80})),
            (std::vector<bool>{false, false, false}));
  // Stretch 20 per full line: roomy (20 >= lead 10 + m 4 + 2.5), so the block test fails.
  EXPECT_EQ(TextBlock::hangul_breaks_in_words(block_of({118, 118, 118, 80})),
            (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(TextBlock::hangul_breaks_in_words(block_of({100})).empty());
  EXPECT_EQ(TextBlock::hangul_breaks_in_words(block_of({100, 100})).size(), 1u);

  // Spaces inside span texts: no line is measurable, no flags.
  std::vector<TextLine> spaced = {line_of("\uD55C\uAD6D \uC5B4", 100), line_of("\uBB38\uC7A5", 86)};
  EXPECT_EQ(TextBlock::hangul_breaks_in_words(spaced), (std::vector<bool>{false}));
  // A line ending in a space (with non-blank neighbours): every flag set.
  std::vector<TextLine> explicit_space = {line_of("\uD55C ", 100), line_of("\uBB38", 86),
                                          line_of("\uC7A5", 72)};
  EXPECT_EQ(TextBlock::hangul_breaks_in_words(explicit_space), (std::vector<bool>{true, true}));
}

// A line ending at 100 like korean_line's, its middle word `middle` wide (the stretch is then
// 32 - middle) and its first word `first`, 30 wide.
TextLine korean_line_with(float y, float middle, const char* first = "\uD55C\uAD6D\uC5B4") {
  return TextLine::from_spans({Span(first).at(0, y).size(10).width(30),
                               Span("\uBB38\uC7A5\uC740").at(34, y).size(10).width(middle),
                               Span("\uC5EC\uAE30\uC11C").at(70, y).size(10).width(30)});
}

TEST(HangulBreaks, BlockTests) {
  const auto flags = [](std::vector<TextLine> lines) {
    float y = 100;
    for (TextLine& line : lines) {
      for (TextSpan& s : line.spans) s.y = y;
      line.y = y;
      y -= 14;
    }
    return TextBlock::hangul_breaks_in_words(lines);
  };
  const TextLine full = korean_line(0, 100);  // stretch 2
  const TextLine short_line = korean_line(0, 80);
  using Flags = std::vector<bool>;
  // A full line is roomy when its stretch reaches the next line's lead width (10, a Hangul
  // start) + m (4) + a quarter em: 16.5 is roomy, which clears every flag; 16 is not.
  EXPECT_EQ(flags({full, full, korean_line_with(0, 15.5f), short_line}),
            (Flags{false, false, false}));
  EXPECT_EQ(flags({full, full, korean_line_with(0, 16), short_line}), (Flags{true, true, false}));
  // The lead width of a line starting with three Latin letters before its Hangul: 3 of 4
  // characters of 30, so a stretch of 22 is not roomy before it (22.5 + 4 + 2.5), but is before
  // a Hangul start.
  EXPECT_EQ(flags({full, full, korean_line_with(0, 10), korean_line_with(0, 10, "ABC\uD55C")}),
            (Flags{true, true, false}));
  EXPECT_EQ(flags({full, full, korean_line_with(0, 10), korean_line_with(0, 10)}),
            (Flags{false, false, false}));
  // At most one full line in ten may be roomy.
  std::vector<TextLine> ten(10, full);
  ten.push_back(short_line);
  ten[4] = korean_line_with(0, 10);
  Flags expected(10, true);
  expected[4] = false;
  EXPECT_EQ(flags(ten), expected);
  ten[6] = korean_line_with(0, 10);
  EXPECT_EQ(flags(ten), Flags(10, false));
  // At least half of the measurable lines must be full: 2 of 4 is enough, 2 of 5 is not.
  EXPECT_EQ(flags({full, full, short_line, short_line, short_line}),
            (Flags{true, true, false, false}));
  EXPECT_EQ(flags({full, full, short_line, short_line, short_line, short_line}),
            (Flags{false, false, false, false, false}));
}

TEST(HangulBreaks, FlaggedBreaksJoinKoreanWithoutASpace) {
  TextBlock block;
  float y = 100;
  for (float r : {100.0f, 100.0f, 100.0f}) block.lines.push_back(korean_line(y -= 14, r));
  // Lines end with U+C11C and start with U+D55C: both Hangul, flagged, so no space.
  EXPECT_EQ(block.text(),
            "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC740 \uC5EC\uAE30\uC11C"
            "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC740 \uC5EC\uAE30\uC11C"
            "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC740 \uC5EC\uAE30\uC11C");
  // Without the flags (a roomy block) the same seams get a space.
  for (TextLine& line : block.lines) line = korean_line(line.y, 118);
  EXPECT_EQ(block.text().find("\uC11C\uD55C"), std::string::npos);
}

// A caller that takes a block's text in parts gets what the separate calls give: the same line
// texts, the same breaks, the same joined and item texts.
TEST(BlockText, PartsAgreeWithTheSeparateCalls) {
  std::vector<TextBlock> blocks(5);
  blocks[1].lines = {line_of("  plain  ", 100)};
  blocks[2].lines = {line_of("Hello ", 100), line_of(" world", 88), line_of("\u65E5", 76)};
  blocks[3].lines = {line_of("1.  ", 100), line_of("Apples and pears", 88)};
  blocks[3].list_marker = ListMarker{ListMarker::Kind::Numbered, 1, 4};
  float y = 100;
  for (float r : {100.0f, 100.0f, 100.0f, 80.0f})
    blocks[4].lines.push_back(korean_line(y -= 14, r));
  for (size_t b = 0; b < blocks.size(); ++b) {
    const TextBlock& block = blocks[b];
    const BlockText parts = block.text_parts();
    ASSERT_EQ(parts.lines.size(), block.lines.size()) << b;
    for (size_t k = 0; k < block.lines.size(); ++k) {
      EXPECT_EQ(parts.lines[k], block.lines[k].text()) << b << " line " << k;
    }
    EXPECT_EQ(parts.hangul_breaks, TextBlock::hangul_breaks_in_words(block.lines)) << b;
    EXPECT_EQ(parts.joined, block.text()) << b;
    EXPECT_EQ(block.list_item_text(parts), block.list_item_text()) << b;
  }
  // The Korean block's breaks are flagged, so the parts' flags are not all false by default.
  EXPECT_EQ(blocks[4].text_parts().hangul_breaks, (std::vector<bool>{true, true, true}));
}

}  // namespace
