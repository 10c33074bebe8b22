#include "tavlo/parser/layout/headings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_backend.h"
#include "support/span_builder.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::size_level;
using tavlo::parser::layout::TextLine;
using tavlo::parser::layout::wraps_into;
using tavlo_test::Span;

TEST(SizeLevels, SizesWithinTwoShareALevel) {
  struct Case {
    std::vector<float> sizes;
    float size;
    int level;
  };
  const Case cases[] = {
      {{}, 30, 4},
      {{18, 17, 14, 12}, 18, 1},
      {{18, 17, 14, 12}, 17, 1},
      {{18, 17, 14, 12}, 14, 2},
      {{18, 17, 14, 12}, 12, 3},
      {{18, 17, 14, 12}, 11, 4},
      {{18, 16}, 16, 2},  // exactly 2.0 opens a new level
      {{18}, 16, 4},
      {{18}, 17.5f, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(size_level(c.size, c.sizes), c.level) << c.size;
}

TEST(WrapsInto, ContinuationSignals) {
  struct Case {
    const char* upper;
    const char* lower;
    float dy;
    bool wraps;
  };
  const Case cases[] = {
      {"The history of", "Rome", 18, true},
      {"The history OF", "Rome", 18, true},  // the last word is lower-cased
      {"Results,", "Tables", 14, true},
      {"Results section", "and tables", 14, true},  // lower case opens the lower line
      {"Results section", "(part two)", 14, true},
      {"Results", "Tables", 14, false},       // no signal
      {"The history of", "Rome", 5, false},   // too close (< 0.6 em)
      {"The history of", "Rome", 26, false},  // too far (> 1.8 em)
      {"Short of", "A much longer lower line", 14, false},
      // An upper line of more than 70 non-white characters is running text, never a wrapped
      // title.
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx of", "Rome", 18, true},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx of", "Rome", 18,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wraps_into(c.upper, c.lower, 100, 100 - c.dy, 14), c.wraps) << c.upper;
  }
}

struct L {
  std::string text;
  float y;
  float size = 10;
  bool bold = false;
  float x = 72;
};

std::vector<std::optional<uint8_t>> levels(const std::vector<L>& spec, float body,
                                           std::vector<float> heading_sizes,
                                           const std::vector<float>& separators = {}) {
  tavlo_test::FakeBackend backend;
  LayoutAnalyzer analyzer(backend, false);
  analyzer.font_stats.body_size = body;
  analyzer.font_stats.heading_sizes = std::move(heading_sizes);
  std::vector<TextLine> lines;
  for (const L& l : spec) {
    lines.push_back(TextLine::from_spans({Span(l.text).at(l.x, l.y).size(l.size).bold(l.bold).width(
        static_cast<float>(l.text.size()) * l.size * 0.5f)}));
  }
  std::vector<std::optional<uint8_t>> out;
  for (const TextLine& line : analyzer.detect_headings_around(std::move(lines), separators)) {
    out.push_back(line.heading_level);
  }
  return out;
}

using Levels = std::vector<std::optional<uint8_t>>;
constexpr std::nullopt_t no = std::nullopt;

TEST(Headings, SizeRule) {
  const std::vector<float> hs = {18, 17, 14, 12};
  EXPECT_EQ(levels({{"Big title", 100, 18}, {"body text here", 70}}, 10, hs), (Levels{1, no}));
  EXPECT_EQ(levels({{"Sub title", 100, 17}}, 10, hs), (Levels{1}));
  EXPECT_EQ(levels({{"Strong", 100, 12.4f, true}}, 10, hs), (Levels{3}));
  EXPECT_EQ(levels({{"Weak one", 100, 12.4f}}, 10, hs), (Levels{no}));
  EXPECT_EQ(levels({{"Weak one", 100, 12.5f}}, 10, hs), (Levels{3}));
  EXPECT_EQ(levels({{"Hi", 100, 18}}, 10, hs), (Levels{no}));  // fewer than 3 letters
  EXPECT_EQ(levels({{"\u2022 Big item", 100, 18}}, 10, hs), (Levels{no}));
}

TEST(Headings, SameSizeNeighbourVeto) {
  const std::vector<float> hs = {16, 15};
  // Two size-15 lines that do not continue each other: neither is a heading.
  EXPECT_EQ(levels({{"Large text", 100, 15}, {"A much longer second line", 82, 15}}, 10, hs),
            (Levels{no, no}));
  // At body + 6 the neighbour no longer matters.
  EXPECT_EQ(levels({{"Large text", 100, 16}, {"A much longer second line", 82, 16}}, 10, hs),
            (Levels{1, 1}));
  // A wrapped title: each line's neighbour wraps into it, so both are headings.
  EXPECT_EQ(levels({{"The history of", 100, 14}, {"Rome", 82, 14}}, 10, {14}), (Levels{1, 1}));
  // A separator strictly between the two lines parts them, so neither vetoes the other; one on
  // a line's own baseline does not.
  const std::vector<L> pair = {{"Large text", 100, 15}, {"A much longer second line", 82, 15}};
  EXPECT_EQ(levels(pair, 10, hs, {91}), (Levels{1, 1}));
  EXPECT_EQ(levels(pair, 10, hs, {100}), (Levels{no, no}));
  EXPECT_EQ(levels(pair, 10, hs, {82}), (Levels{no, no}));
  EXPECT_EQ(levels(pair, 10, hs, {120, 60}), (Levels{no, no}));
}

TEST(Headings, BoldCapitalsNumberedAndLeadIns) {
  const std::string caps40(40, 'A');
  const std::string caps41(41, 'A');
  EXPECT_EQ(levels({{caps40, 100, 10, true}}, 10, {}), (Levels{2}));
  EXPECT_EQ(levels({{caps41, 100, 10, true}}, 10, {}), (Levels{no}));
  EXPECT_EQ(levels({{"2.1 Methods", 100, 10, true}}, 10, {}), (Levels{3}));
  EXPECT_EQ(levels({{"IV. Results", 100, 10, true}}, 10, {}), (Levels{2}));
  EXPECT_EQ(levels({{"3.1.4 Details", 100, 10, true}}, 10, {}), (Levels{4}));
  EXPECT_EQ(levels({{"3.1.4.1 Details", 100, 10, true}}, 10, {}), (Levels{no}));
  EXPECT_EQ(levels({{"2) - Methods", 100, 10, true}}, 10, {}), (Levels{2}));
  EXPECT_EQ(levels({{"2.1 methods", 100, 10, true}}, 10, {}), (Levels{no}));
  EXPECT_EQ(levels({{"2.1 Methods.", 100, 10, true}}, 10, {}), (Levels{no}));
  // A numbered title has at most 16 words.
  std::string words16 = "2.1 Methods";
  for (int k = 0; k < 15; ++k) words16 += " ab";
  EXPECT_EQ(levels({{words16, 100, 10, true}}, 10, {}), (Levels{3}));
  EXPECT_EQ(levels({{words16 + " ab", 100, 10, true}}, 10, {}), (Levels{no}));
  // Bold lead-in line between plain body lines; not at the end of the list.
  EXPECT_EQ(levels({{"plain", 130}, {"Bold lead in", 115, 10, true}, {"body", 100}}, 10, {}),
            (Levels{no, 3, no}));
  EXPECT_EQ(levels({{"plain", 130}, {"Bold lead in", 115, 10, true}}, 10, {}), (Levels{no, no}));
  // Not after a bold line, and only before a line within 1.0 of the body size.
  EXPECT_EQ(levels({{"Bold before", 130, 10, true}, {"Bold lead in", 115, 10, true}, {"body", 100}},
                   10, {}),
            (Levels{no, no, no}));
  EXPECT_EQ(levels({{"plain", 130}, {"Bold lead in", 115, 10, true}, {"body", 100, 11}}, 10, {}),
            (Levels{no, 3, no}));
  EXPECT_EQ(levels({{"plain", 130}, {"Bold lead in", 115, 10, true}, {"body", 100, 9}}, 10, {}),
            (Levels{no, 3, no}));
  EXPECT_EQ(
      levels({{"plain", 130}, {"Bold lead in", 115, 10, true}, {"body", 100, 11.25f}}, 10, {}),
      (Levels{no, no, no}));
}

TEST(Headings, BareSectionNumberJoinsTheHeadingBelowOrBeside) {
  const std::vector<float> hs = {18, 14};
  // 2.3 of the heading's size, 15 above a level-2 heading and left-aligned with it.
  EXPECT_EQ(levels({{"2.3", 115, 14}, {"Methods of work", 100, 14}}, 10, hs), (Levels{2, 2}));
  // A large number line whose own size level is 1.
  EXPECT_EQ(levels({{"2.3", 150, 18}, {"Methods of work", 100, 14}}, 10, hs), (Levels{no, 2}));
  EXPECT_EQ(levels({{"2.3", 120, 18}, {"Methods of work", 100, 14}}, 10, hs), (Levels{1, 2}));
  // Side by side on one baseline, 10 to the left of the heading text.
  EXPECT_EQ(levels({{"2.3", 100, 14, false, 72}, {"Methods of work", 100, 14, false, 103}}, 10, hs),
            (Levels{2, 2}));
  EXPECT_EQ(levels({}, 10, hs), Levels{});
}

}  // namespace
