/*
 * Builds paragraphs, renders them as plain text and trims their spare memory. Plain text starts
 * with the list label, if there is one: format_number picks the notation and leaves letters to
 * alpha_label and Roman numerals to to_roman. The inline items then follow in their stored order.
 * Nothing is shared between calls, and only shrink_to_fit changes its argument.
 */
#include "tavlo/model/paragraph.h"

#include <string_view>

#include "morvel_shared/utf8.h"

namespace tavlo::model {

Paragraph Paragraph::with_text(std::string text) {
  Paragraph p;
  p.content.emplace_back(TextRun{std::move(text), TextStyle{}});
  return p;
}

std::string Paragraph::plain_text() const {
  std::string out;
  if (style.list_info) {
    // An ordered item without a number of its own is labelled as 1, so in decimal style its text
    // begins with "1. ".
    if (const auto* ordered = std::get_if<OrderedList>(&style.list_info->style)) {
      // The item's own number; the list's start is only carried for the JSON form.
      out = format_number(ordered->number_style, style.list_info->item_number.value_or(1));
      out += ". ";
    } else {
      // ListStyle has just two alternatives, so std::get finds the bullet once OrderedList is
      // ruled out. A third alternative would make it throw std::bad_variant_access.
      morvel_shared::utf8::append(out, std::get<UnorderedList>(style.list_info->style).marker);
      out += ' ';
    }
  }
  for (const InlineContent& item : content) {
    if (const auto* run = std::get_if<TextRun>(&item.value)) {
      out += run->text;
    } else if (std::holds_alternative<LineBreak>(item.value)) {
      out += '\n';
    } else if (const auto* link = std::get_if<Link>(&item.value)) {
      out += link->text;
    } else if (const auto* image = std::get_if<InlineImage>(&item.value)) {
      // An image without alt text adds nothing, not even a space.
      if (image->alt_text) out += *image->alt_text;
    }
  }
  return out;
}

namespace {

void shrink_text(OptionalText& text) {
  if (text) text->shrink_to_fit();
}

void shrink_text(std::optional<std::string>& text) {
  if (text) text->shrink_to_fit();
}

}  // namespace

void shrink_to_fit(Paragraph& paragraph) {
  // Runs before the loop because it may move the items to new storage, which would invalidate
  // references into the old one.
  paragraph.content.shrink_to_fit();
  for (InlineContent& item : paragraph.content) {
    if (auto* run = std::get_if<TextRun>(&item.value)) {
      run->text.shrink_to_fit();
      shrink_text(run->style.font_name);
      shrink_text(run->style.color);
      shrink_text(run->style.background_color);
    } else if (auto* link = std::get_if<Link>(&item.value)) {
      link->text.shrink_to_fit();
      link->url.shrink_to_fit();
      shrink_text(link->title);
    } else if (auto* image = std::get_if<InlineImage>(&item.value)) {
      image->resource_id.shrink_to_fit();
      shrink_text(image->alt_text);
    }
  }
}

namespace {

// Bijective base 26 over the given alphabet start: 1 is "a", 26 "z", 27 "aa", 702 "zz".
std::string alpha_label(uint32_t n, char first) {
  // Zero has no form in this numbering; without this the loop would not run and the label would be
  // empty.
  if (n == 0) n = 1;
  std::string reversed;
  uint64_t rest = n;
  while (rest > 0) {
    // Shifts the digits from 1..26 to 0..25 before each division. For 28, rest becomes 27 and
    // gives 'b', then 1 becomes 0 and gives 'a'; reversed, that reads "ab".
    --rest;
    reversed += static_cast<char>(first + rest % 26);
    rest /= 26;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace

std::string format_number(NumberStyle style, uint32_t n) {
  switch (style) {
    case NumberStyle::Decimal:
      return std::to_string(n);
    case NumberStyle::LowerAlpha:
      return alpha_label(n, 'a');
    case NumberStyle::UpperAlpha:
      return alpha_label(n, 'A');
    case NumberStyle::LowerRoman: {
      std::string roman = paragraph::to_roman(n);
      // The shift is valid because to_roman emits upper-case letters only.
      for (char& ch : roman) ch = static_cast<char>(ch - 'A' + 'a');
      return roman;
    }
    case NumberStyle::UpperRoman:
      return paragraph::to_roman(n);
  }
  // Reached only by a value outside the enumerators, which is written in decimal.
  return std::to_string(n);
}

namespace paragraph {

std::string to_roman(uint32_t n) {
  struct Pair {
    uint32_t value;
    std::string_view letters;
  };
  // Must stay in descending order with the subtractive pairs in place, since the loop takes the
  // largest value that fits. 1994 goes M, CM, XC, IV and gives "MCMXCIV".
  static constexpr Pair kPairs[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
  };
  std::string out;
  for (const Pair& pair : kPairs) {
    while (n >= pair.value) {
      out += pair.letters;
      n -= pair.value;
    }
  }
  return out;
}

}  // namespace paragraph
}  // namespace tavlo::model
