#include "tavlo/parser/layout/run_coalescing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/span_builder.h"
#include "tavlo/parser/layout/merge_sort.h"

namespace {

using tavlo::parser::layout::coalesce_runs;
using tavlo::parser::layout::should_insert_space_between;
using tavlo::parser::layout::TextSpan;
using tavlo_test::Span;

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.text);
  return out;
}

TEST(CoalesceRuns, ShortListsComeBackUntouched) {
  EXPECT_TRUE(coalesce_runs({}).empty());
  // Not sorted, not re-measured, NaN and all.
  const std::vector<TextSpan> one = {Span("x").at(NAN, -5).size(10)};
  const auto out = coalesce_runs(one);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "x");
  EXPECT_TRUE(std::isnan(out[0].x));
  EXPECT_EQ(out[0].width, 0.0f);
}

TEST(CoalesceRuns, RuleAMeasuredContinuationWindow) {
  // The first span ends at 120; the window for the second span's start is -3 .. +1 around it
  // (-0.3 and +0.1 of the font size 10), both ends included.
  struct Case {
    float gap;
    float second_width;
    bool merged;
    float merged_width;
  };
  const Case cases[] = {
      {0.5f, 10, true, 30.5f},  {1.0f, 10, true, 31.0f},  {1.5f, 10, false, 0},
      {-2.5f, 10, true, 27.5f}, {-3.0f, 10, true, 27.0f}, {-3.5f, 10, false, 0},
      {-2.5f, 1, true, 20.0f},  // the merged width never shrinks
  };
  for (const auto& c : cases) {
    const auto out =
        coalesce_runs({Span("ab").at(100, 700).size(10).width(20),
                       Span("cd").at(120 + c.gap, 700).size(10).width(c.second_width)});
    if (!c.merged) {
      EXPECT_EQ(texts(out), (std::vector<std::string>{"ab", "cd"})) << c.gap;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.gap;
    EXPECT_EQ(out[0].text, "abcd");
    EXPECT_EQ(out[0].x, 100.0f);
    EXPECT_EQ(out[0].width, c.merged_width) << c.gap;
    EXPECT_TRUE(out[0].width_known);
  }
}

TEST(CoalesceRuns, RuleANeedsSameFontSizeAndBaseline) {
  struct Case {
    const char* name;
    TextSpan second;
    bool merged;
  };
  const Case cases[] = {
      {"same", Span("b").at(120, 700).size(10).width(5), true},
      {"other font", Span("b").at(120, 700).size(10).width(5).font("Helvetica-Bold"), false},
      {"size 10.05", Span("b").at(120, 700).size(10.05f).width(5), true},
      {"size 10.1", Span("b").at(120, 700).size(10.1f).width(5), false},
      // Baselines within 0.3 of the smaller size (3 points) merge; the spans sort by y first.
      {"baseline 2.5 lower", Span("b").at(120, 697.5f).size(10).width(5), true},
      {"baseline 3.5 lower", Span("b").at(120, 696.5f).size(10).width(5), false},
      {"unmeasured second", Span("b").at(120, 700).size(10), false},
  };
  for (const auto& c : cases) {
    const auto out = coalesce_runs({Span("a").at(100, 700).size(10).width(20), c.second});
    EXPECT_EQ(out.size(), c.merged ? 1u : 2u) << c.name;
  }
  // The merged span keeps the first span's place and style; a width is known only when both were.
  TextSpan second = Span("b").at(120, 700).size(10).width(5);
  second.width_known = false;
  const auto out = coalesce_runs({Span("a").at(100, 700).size(10).width(20).italic(), second});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].width_known);
  EXPECT_TRUE(out[0].is_italic);
  EXPECT_EQ(out[0].width, 25.0f);
}

TEST(CoalesceRuns, RuleBGluesGlyphByGlyphOutput) {
  const auto word = coalesce_runs({Span("T").at(100, 700).size(10), Span("h").at(106, 700).size(10),
                                   Span("e").at(112, 700).size(10)});
  ASSERT_EQ(word.size(), 1u);
  EXPECT_EQ(word[0].text, "The");
  EXPECT_EQ(word[0].width, 18.0f);  // 112 + 6 - 100
  EXPECT_FALSE(word[0].width_known);

  // A glued piece ending in white space closes the chain.
  const auto closed =
      coalesce_runs({Span("T").at(100, 700).size(10), Span(" ").at(106, 700).size(10),
                     Span("e").at(112, 700).size(10)});
  EXPECT_EQ(texts(closed), (std::vector<std::string>{"T ", "e"}));
}

TEST(CoalesceRuns, RuleBWindowAndLimits) {
  // The open piece "a" at 100 reaches 106 (one character at 0.6 em); the next piece must start
  // strictly within -3 .. +2.4 of that.
  struct Case {
    const char* name;
    TextSpan second;
    bool glued;
  };
  const Case cases[] = {
      {"touching", Span("b").at(106, 700).size(10), true},
      {"gap 2.3", Span("b").at(108.3f, 700).size(10), true},
      {"gap 2.5", Span("b").at(108.5f, 700).size(10), false},
      {"overlap 2.5", Span("b").at(103.5f, 700).size(10), true},
      {"overlap 3 (edge excluded)", Span("b").at(103, 700).size(10), false},
      {"four characters", Span("bcde").at(106, 700).size(10), false},
      {"three characters", Span("bcd").at(106, 700).size(10), true},
      {"other font", Span("b").at(106, 700).size(10).font("Times-Roman"), false},
      {"size 10.1", Span("b").at(106, 700).size(10.1f), false},
      {"baseline 2.9 lower", Span("b").at(106, 697.1f).size(10), true},
      {"baseline 3.1 lower", Span("b").at(106, 696.9f).size(10), false},
      {"measured second", Span("b").at(106, 700).size(10).width(5), false},
  };
  for (const auto& c : cases) {
    const auto out = coalesce_runs({Span("a").at(100, 700).size(10), c.second});
    EXPECT_EQ(out.size(), c.glued ? 1u : 2u) << c.name;
  }
}

TEST(CoalesceRuns, MeasuredSpansOpenNoChainButGluedOnesExtend) {
  // A short unmeasured piece after a measured span is not glued to it.
  EXPECT_EQ(coalesce_runs(
                {Span("Hello").at(100, 700).size(10).width(25), Span("x").at(125, 700).size(10)})
                .size(),
            2u);
  // Glued pieces have a positive width afterwards, so a measured piece can continue them.
  const auto out = coalesce_runs({Span("T").at(100, 700).size(10), Span("h").at(106, 700).size(10),
                                  Span("ere").at(112, 700).size(10).width(15)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "There");
  EXPECT_EQ(out[0].width, 27.0f);
  EXPECT_FALSE(out[0].width_known);
}

TEST(CoalesceRuns, ReadingOrderWithoutBaselineTolerance) {
  const auto out = coalesce_runs({
      Span("c").at(300, 500).size(10).width(5), Span("b").at(200, 700).size(10).width(5),
      Span("a").at(100, 700).size(10).width(5),
      Span("d").at(50, 700.01f).size(10).width(5),  // 0.01 higher: before the others
  });
  EXPECT_EQ(texts(out), (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST(CoalesceRuns, NotANumberKeepsEverySpan) {
  std::vector<TextSpan> spans;
  for (int i = 0; i < 40; ++i) {
    const float y = i % 3 == 0 ? NAN : static_cast<float>(700 - 7 * (i % 5));
    const float x = i % 4 == 0 ? NAN : static_cast<float>(50 * (i % 7));
    spans.push_back(Span("w" + std::to_string(i)).at(x, y).size(10).width(1000));
  }
  const auto out = coalesce_runs(spans);
  std::string joined;
  for (const auto& s : out) joined += s.text + "|";
  for (int i = 0; i < 40; ++i) {
    EXPECT_NE(joined.find("w" + std::to_string(i)), std::string::npos) << i;
  }
  EXPECT_EQ(texts(coalesce_runs(spans)),
            texts(out));  // deterministic (NaN fields never compare equal)
}

// Pieces that cannot merge (each in a font of its own) come out in the order the merge sort gives
// the pieces themselves under the plain comparisons: baselines and x with ties, not-a-number
// positions and signed zeros, in 300 seeded lists.
TEST(CoalesceRuns, ReadingOrderIsTheMergeSortOfThePieces) {
  std::mt19937 rng(5);
  const float values[] = {NAN, -0.0f, 0.0f, 1.0f, 1.0f, 2.5f, 700.0f, -3.0f};
  for (int round = 0; round < 300; ++round) {
    std::vector<TextSpan> spans;
    const size_t n = 2 + rng() % 70;
    for (size_t i = 0; i < n; ++i) {
      spans.push_back(Span("w" + std::to_string(i))
                          .at(values[rng() % 8], values[rng() % 8])
                          .font("F" + std::to_string(i))
                          .size(10)
                          .width(5));
    }
    std::vector<TextSpan> expected = spans;
    tavlo::parser::layout::stable_merge_sort(expected, [](const TextSpan& a, const TextSpan& b) {
      if (a.y > b.y) return true;
      if (a.y < b.y) return false;
      return a.x < b.x;
    });
    ASSERT_EQ(texts(coalesce_runs(spans)), texts(expected)) << "round " << round;
    ASSERT_EQ(texts(tavlo::parser::layout::coalesce_runs_copy(
                  tavlo::parser::layout::SpanList(std::vector<TextSpan>(spans)))),
              texts(expected));
    // Some of a list's spans, named in a shuffled order: merged as those spans in a vector.
    const tavlo::parser::layout::SpanList list{std::vector<TextSpan>(spans)};
    std::vector<size_t> positions;
    for (size_t i = 0; i < n; ++i) {
      if (rng() % 3 != 0) positions.push_back(i);
    }
    std::shuffle(positions.begin(), positions.end(), rng);
    std::vector<TextSpan> chosen;
    for (const size_t i : positions) chosen.push_back(spans[i]);
    ASSERT_EQ(texts(tavlo::parser::layout::coalesce_runs_copy(list, positions)),
              texts(coalesce_runs(chosen)))
        << "round " << round;
  }
}

TEST(CoalesceRuns, PositionsOfAListMergeAsThoseSpansWould) {
  // Glyphs of two lines shown one by one, measured and touching, one of them in another font.
  std::vector<TextSpan> glyphs;
  for (int k = 0; k < 12; ++k) {
    glyphs.push_back(Span(std::string(1, static_cast<char>('a' + k)))
                         .at(10.0f + 5.0f * static_cast<float>(k % 6), k < 6 ? 700.0f : 680.0f)
                         .font(k == 8 ? "Other" : "F1")
                         .size(10)
                         .width(5));
  }
  const tavlo::parser::layout::SpanList list{std::vector<TextSpan>(glyphs)};
  const std::vector<std::vector<size_t>> selections = {
      {11, 3, 0, 7, 5, 1, 9, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {4}, {}};
  for (const auto& positions : selections) {
    std::vector<TextSpan> chosen;
    for (const size_t i : positions) chosen.push_back(glyphs[i]);
    EXPECT_EQ(tavlo::parser::layout::coalesce_runs_copy(list, positions), coalesce_runs(chosen))
        << positions.size() << " positions";
  }
  EXPECT_EQ(texts(tavlo::parser::layout::coalesce_runs_copy(list, selections[0])),
            (std::vector<std::string>{"abcd", "f", "h", "j", "l"}));
}

TEST(ShouldInsertSpace, ByTheRightSpansMeanCharacterWidth) {
  struct Case {
    const char* name;
    TextSpan left;
    TextSpan right;
    bool space;
  };
  const TextSpan abc = Span("abc").at(100, 700).size(10).width(15);
  const Case cases[] = {
      // Mean width 5: a gap must exceed 1.
      {"gap 0.8", abc, Span("def").at(115.8f, 700).size(10).width(15), false},
      {"gap 1.0", abc, Span("def").at(116, 700).size(10).width(15), false},
      {"gap 2", abc, Span("def").at(117, 700).size(10).width(15), true},
      // Unmeasured right span of size 12: mean width 6, so a gap must exceed 1.2.
      {"unmeasured gap 1.1", abc, Span("def").at(116.1f, 700).size(12), false},
      {"unmeasured gap 1.3", abc, Span("def").at(116.3f, 700).size(12), true},
      // An unmeasured left span counts as zero wide.
      {"unmeasured left", Span("abc").at(100, 700).size(10),
       Span("def").at(103, 700).size(10).width(15), true},
      {"ideographs on both sides", Span("\xE4\xB8\xAD\xE6\x96\x87").at(100, 700).size(10).width(20),
       Span("\xE5\xAD\x97").at(130, 700).size(10).width(10), false},
      {"kana after an ideograph", Span("\xE4\xB8\xAD").at(100, 700).size(10).width(10),
       Span("\xE3\x81\x8B").at(130, 700).size(10).width(10), false},
      {"latin after ideographs", Span("\xE4\xB8\xAD\xE6\x96\x87").at(100, 700).size(10).width(20),
       Span("ab").at(130, 700).size(10).width(10), true},
      {"hangul keeps its spaces", Span("\xED\x95\x9C").at(100, 700).size(10).width(10),
       Span("\xEA\xB8\x80").at(130, 700).size(10).width(10), true},
      {"left ends in a no-break space", Span("abc\xC2\xA0").at(100, 700).size(10).width(15),
       Span("def").at(140, 700).size(10).width(15), false},
      {"right begins with a space", abc, Span(" def").at(140, 700).size(10).width(20), false},
      {"right begins with another space kind", abc,
       Span("\xE2\x80\x83"
            "def")
           .at(140, 700)
           .size(10)
           .width(20),
       true},
      {"empty texts", Span("").at(100, 700).size(10), Span("").at(140, 700).size(10), true},
      {"gap not a number", abc, Span("def").at(NAN, 700).size(10).width(15), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_insert_space_between(c.left, c.right), c.space) << c.name;
  }
}

// A turned span (a label) is no piece of an upright chain of short unmeasured pieces, nor does an
// upright piece join a turned one's, however close they stand; upright pieces placed alike glue.
TEST(CoalesceRuns, TurnedAndUprightUnmeasuredPiecesNeverGlue) {
  const TextSpan upright = Span("ab").at(100, 500).size(10);
  TextSpan turned = Span("c").at(112, 500).size(10);
  turned.turned = true;
  EXPECT_EQ(texts(coalesce_runs({upright, turned})), (std::vector<std::string>{"ab", "c"}));
  TextSpan first = Span("ab").at(100, 500).size(10);
  first.turned = true;
  const TextSpan after = Span("c").at(112, 500).size(10);
  EXPECT_EQ(texts(coalesce_runs({first, after})), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(texts(coalesce_runs({upright, after})), (std::vector<std::string>{"abc"}));
}

// A measured turned span standing right where an upright word ends (a label set against it) is a
// word of its own, as an upright piece placed there would not be.
TEST(CoalesceRuns, ATurnedSpanDoesNotContinueTheUprightWordItTouches) {
  const TextSpan word = Span("harbour").at(100, 500).size(10).width(35);
  TextSpan label = Span("QA").at(135, 500).size(10).width(13);
  EXPECT_EQ(texts(coalesce_runs({word, label})), (std::vector<std::string>{"harbourQA"}));
  label.turned = true;
  EXPECT_EQ(texts(coalesce_runs({word, label})), (std::vector<std::string>{"harbour", "QA"}));
}

}  // namespace

namespace {

using tavlo::parser::layout::join_turned_pieces;
using tavlo::parser::layout::SpanList;

// Pieces of a word up, down or upside down among a frame's lines join where one goes on from
// the last in the same way, font and size, on its baseline, its start within -0.3 to 0.8 of a
// size of where the last ends; a gap wider than a fifth of a character parts them with a space.
// Pieces along the lines, and pieces drawn in any other order, are left as they are. The pieces
// are 10 points, each letter 5 long.
TEST(JoinTurnedPieces, PiecesOfATurnedWordJoinAsIfDrawnAtOnce) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    std::vector<uint8_t> ways;
    std::vector<std::string> texts;
    std::vector<float> widths;
  };
  const auto piece = [](const char* text, float x, float y) {
    return Span(text).at(x, y).size(10).width(5.0f * static_cast<float>(std::string(text).size()));
  };
  const Case cases[] = {
      {"up, glyph after glyph",
       {piece("P", 60, 400), piece("r", 60, 405), piece("e", 60, 410)},
       {1, 1, 1},
       {"Pre"},
       {15}},
      {"down", {piece("a", 60, 400), piece("b", 60, 395)}, {3, 3}, {"ab"}, {10}},
      {"upside down", {piece("a", 400, 300), piece("b", 395, 300)}, {2, 2}, {"ab"}, {10}},
      {"a word gap is a space",
       {piece("In", 60, 300), piece("let", 60, 313)},
       {1, 1},
       {"In let"},
       {28}},
      {"a gap of 0.8 of a size parts them",
       {piece("In", 60, 300), piece("let", 60, 318)},
       {1, 1},
       {"In", "let"},
       {10, 15}},
      {"an overlap of 0.3 of a size joins",
       {piece("a", 60, 300), piece("b", 60, 302)},
       {1, 1},
       {"ab"},
       {7}},
      {"drawn downwards, a word up the lines is two",
       {piece("b", 60, 305), piece("a", 60, 300)},
       {1, 1},
       {"b", "a"},
       {5, 5}},
      {"another column across the lines",
       {piece("a", 60, 300), piece("b", 64, 305)},
       {1, 1},
       {"a", "b"},
       {5, 5}},
      {"another font",
       {piece("a", 60, 300), Span("b").at(60, 305).size(10).width(5).font("Times-Roman")},
       {1, 1},
       {"a", "b"},
       {5, 5}},
      {"another way", {piece("a", 60, 300), piece("b", 60, 305)}, {1, 3}, {"a", "b"}, {5, 5}},
      {"along the lines, left to coalescing",
       {piece("a", 60, 300), piece("b", 65, 300)},
       {0, 0},
       {"a", "b"},
       {5, 5}},
      {"unmeasured",
       {Span("a").at(60, 300).size(10), piece("b", 60, 305)},
       {1, 1},
       {"a", "b"},
       {0, 5}},
  };
  for (const Case& c : cases) {
    SpanList spans{std::vector<TextSpan>(c.spans)};
    std::vector<uint8_t> ways = c.ways;
    join_turned_pieces(spans, ways);
    std::vector<std::string> got;
    std::vector<float> widths;
    for (size_t i = 0; i < spans.size(); ++i) {
      got.emplace_back(spans.text(i));
      widths.push_back(spans.width(i));
    }
    EXPECT_EQ(got, c.texts) << c.name;
    EXPECT_EQ(widths, c.widths) << c.name;
    EXPECT_EQ(ways.size(), spans.size()) << c.name;
    // The joined piece stands where the first piece starts.
    EXPECT_EQ(spans.x(0), c.spans[0].x) << c.name;
    EXPECT_EQ(spans.y(0), c.spans[0].y) << c.name;
  }
}

}  // namespace
