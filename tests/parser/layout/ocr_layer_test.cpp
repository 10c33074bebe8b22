/*
 * Checks when the invisible text laid over a scanned page is judged unreadable and dropped. The
 * verdict needs the option, a full-page image, a high enough ratio and enough characters before
 * the text itself is weighed by its words and its share of letters. The first test fixes which
 * characters count as letters or digits, and the later ones build span lists and look only at the
 * final verdict.
 */
#include "tavlo/parser/layout/ocr_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::is_counted_letter_or_digit;
using tavlo::parser::layout::is_unreadable_ocr_layer;
using tavlo::parser::layout::SpanList;
using tavlo::parser::layout::TextSpan;
using tavlo_test::Span;

// Takes the strings by value, so it can move them into spans while a caller's own vector stays
// usable for a second call.
SpanList layer(std::vector<std::string> texts) {
  std::vector<TextSpan> out;
  for (auto& t : texts) out.push_back(Span(std::move(t)));
  return SpanList(std::move(out));
}

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(OcrLayer, CountedLettersAndDigits) {
  struct Case {
    char32_t c;
    bool counted;
  };
  // The jamo are letters in Unicode's own categories, yet they must not count here, so a plain
  // alphabetic test would not be enough.
  const Case cases[] = {
      {U'a', true},       {U'Z', true},      {U'7', true},
      {U'\u00E9', true},  {U'\u4E2D', true},  // CJK ideograph: alphabetic
      {U'\uAC00', true},                      // Hangul syllable
      {U'\u2163', true},                      // Roman numeral four (Nl)
      {U'\u00BD', true},                      // one half (No)
      {U'\u0661', true},                      // Arabic-Indic one (Nd)
      {U'\u1100', false},                     // Hangul jamo
      {U'\u3131', false},                     // compatibility jamo
      {U'\uFFA1', false},                     // half-width Hangul letter
      {U'\u2E80', false},                     // CJK radical
      {U'\u2F00', false},                     // Kangxi radical
      {U'.', false},      {U'~', false},     {U' ', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_counted_letter_or_digit(c.c), c.counted) << static_cast<uint32_t>(c.c);
  }
}

TEST(OcrLayer, TestsInOrder) {
  // 60 characters of isolated symbols and one-letter words.
  const auto garbage = layer({repeat("~ . a | ", 10), repeat("; ", 10)});
  // The 21 letters times 4 give 84, well over the 40-character minimum, so this layer is kept for
  // its words and not for being short.
  const auto readable = layer({repeat("Invoice total amount due ", 4)});
  struct Case {
    const char* name;
    bool option;
    bool full_page;
    float ratio;
    SpanList spans;
    bool dropped;
  };
  // 0.9f is slightly below the double 0.9, so the inclusive limit holds only if the comparison is
  // made in float. NaN fails each ordered comparison, so the ratio has to pass "at least 0.9";
  // rejecting what is "below 0.9" would let it through. Blanks do not count towards the minimum
  // length: 39 tildes are too few although the string has 78 characters.
  const std::vector<Case> cases = {
      {"garbage over a scan", true, true, 1.0f, garbage, true},
      {"option off", false, true, 1.0f, garbage, false},
      {"no full-page image", true, false, 1.0f, garbage, false},
      {"visible text", true, true, 0.0f, garbage, false},
      {"ratio just below", true, true, 0.89f, garbage, false},
      {"ratio exactly 0.9", true, true, 0.9f, garbage, true},
      {"ratio NaN", true, true, NAN, garbage, false},
      {"readable words", true, true, 1.0f, readable, false},
      {"39 characters", true, true, 1.0f, layer({repeat("~ ", 39)}), false},
      {"40 characters", true, true, 1.0f, layer({repeat("~ ", 40)}), true},
      {"no spans", true, true, 1.0f, {}, false},
      {"CJK ideographs", true, true, 1.0f, layer({repeat("\xE4\xB8\xAD ", 50)}), false},
      {"Hangul jamo", true, true, 1.0f, layer({repeat("\xE1\x84\x80 ", 50)}), true},
      // Readable words are few, but letters are most of the characters: kept.
      {"single letters", true, true, 1.0f, layer({repeat("a ", 50)}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_unreadable_ocr_layer(c.option, c.full_page, c.ratio, c.spans), c.dropped)
        << c.name;
  }
}

TEST(OcrLayer, SpansAreJoinedWithASpace) {
  // Neighbouring spans become separate words: a letter in each makes every word readable.
  std::vector<std::string> texts;
  // Twenty spans of three characters make 60, so the length minimum is met, and only a third of
  // them are letters.
  for (int i = 0; i < 20; ++i) texts.push_back("a~~");
  EXPECT_FALSE(is_unreadable_ocr_layer(true, true, 1.0f, layer(texts)));
  for (auto& t : texts) t = "~~~";
  EXPECT_TRUE(is_unreadable_ocr_layer(true, true, 1.0f, layer(texts)));
}

}  // namespace
