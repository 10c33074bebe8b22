/*
 * Judges whether the invisible text over a scanned page is noise to be dropped. Cheap page-level
 * conditions come first; only then are the spans joined and walked once, counting characters and
 * words together. Both the share of readable words and the share of letters and digits must be
 * low, so failing any one condition keeps the layer.
 */
#include "tavlo/parser/layout/ocr_layer.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "morvel_shared/utf8.h"

namespace tavlo::parser::layout {
namespace {

constexpr float kMinInvisibleShare = 0.9f;
constexpr size_t kMinLayerCharacters = 40;
constexpr float kMaxReadableWordShare = 0.4f;
constexpr float kMaxLetterShare = 0.55f;
constexpr size_t kMinReadableWordLength = 2;

}  // namespace

// The excluded blocks are tested first because jamo are themselves Alphabetic in Unicode; composed
// Hangul syllables lie outside them and still count.
bool is_counted_letter_or_digit(char32_t c) {
  if ((c >= 0x2E80 && c <= 0x2EFF) || (c >= 0x2F00 && c <= 0x2FDF) ||
      (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
      (c >= 0xFFA0 && c <= 0xFFDC)) {
    return false;
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_unreadable_ocr_layer(bool suppress_low_confidence_ocr, bool has_full_page_image,
                             float invisible_text_ratio, const SpanList& spans) {
  if (!suppress_low_confidence_ocr) return false;
  if (!has_full_page_image) return false;
  // Written as a negated >= so that a NaN ratio also keeps the layer.
  if (!(invisible_text_ratio >= kMinInvisibleShare)) return false;

  std::string joined;
  for (size_t i = 0; i < spans.size(); ++i) {
    // The space keeps words of neighbouring spans apart, so a word split over two spans counts as
    // two.
    if (i > 0) joined.push_back(' ');
    joined += spans.text(i);
  }
  size_t non_white = 0;
  size_t counted = 0;
  size_t words = 0;
  size_t readable = 0;
  size_t word_length = 0;
  bool word_counted = false;
  const auto end_word = [&] {
    // Repeated white space closes no further word.
    if (word_length == 0) return;
    ++words;
    if (word_length >= kMinReadableWordLength && word_counted) ++readable;
    word_length = 0;
    word_counted = false;
  };
  for (size_t i = 0; i < joined.size();) {
    const char32_t c = morvel_shared::utf8::decode(joined, i);
    if (morvel_shared::utf8::is_white_space(c)) {
      end_word();
      continue;
    }
    ++non_white;
    ++word_length;
    if (is_counted_letter_or_digit(c)) {
      ++counted;
      word_counted = true;
    }
  }
  // The last word has no white space after it to close it.
  end_word();

  if (non_white < kMinLayerCharacters) return false;
  if (words == 0) return false;
  // With 10 words, 4 readable ones keep the layer and 3 let the test go on.
  if (!(static_cast<float>(readable) / static_cast<float>(words) < kMaxReadableWordShare)) {
    return false;
  }
  return static_cast<float>(counted) / static_cast<float>(non_white) < kMaxLetterShare;
}

}  // namespace tavlo::parser::layout
