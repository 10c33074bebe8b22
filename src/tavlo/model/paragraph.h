// Paragraphs and their inline content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tavlo/model/optional_text.h"

namespace tavlo::model {

enum class Alignment : uint8_t { Left = 0, Center = 1, Right = 2, Justify = 3 };

enum class NumberStyle : uint8_t {
  Decimal = 0,
  LowerAlpha = 1,
  UpperAlpha = 2,
  LowerRoman = 3,
  UpperRoman = 4,
};

struct OrderedList {
  uint32_t start = 1;  // number of the list's first item
  NumberStyle number_style = NumberStyle::Decimal;
  bool operator==(const OrderedList&) const = default;
};

struct UnorderedList {
  char32_t marker = U'\u2022';  // the bullet character of the source
  bool operator==(const UnorderedList&) const = default;
};

using ListStyle = std::variant<OrderedList, UnorderedList>;

struct ListInfo {
  ListStyle style;
  uint8_t level = 0;
  std::optional<uint32_t> item_number;
  bool operator==(const ListInfo&) const = default;
};

struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool superscript = false;
  bool subscript = false;
  // Rarely set, and a run is made per styled piece of text: kept one pointer wide.
  OptionalText font_name;
  std::optional<float> font_size;
  OptionalText color;
  OptionalText background_color;
  bool operator==(const TextStyle&) const = default;
};

struct ParagraphStyle {
  std::optional<uint8_t> heading_level;
  Alignment alignment = Alignment::Left;
  uint8_t indent_level = 0;
  std::optional<ListInfo> list_info;
  std::optional<float> line_spacing;
  std::optional<float> space_before;
  std::optional<float> space_after;
  std::optional<float> first_line_indent;
  bool operator==(const ParagraphStyle&) const = default;
};

struct TextRun {
  std::string text;
  TextStyle style;
  bool operator==(const TextRun&) const = default;
};

struct LineBreak {
  bool operator==(const LineBreak&) const = default;
};

struct Link {
  std::string text;
  std::string url;
  OptionalText title;
  bool operator==(const Link&) const = default;
};

struct InlineImage {
  std::string resource_id;
  std::optional<std::string> alt_text;
  bool operator==(const InlineImage&) const = default;
};

// One inline item of a paragraph; the alternatives keep their declared order.
struct InlineContent {
  using Value = std::variant<TextRun, LineBreak, Link, InlineImage>;
  Value value;

  InlineContent() = default;
  template <class T>
  requires std::is_constructible_v<Value, T&&> InlineContent(T&& v) : value(std::forward<T>(v)) {}
  bool operator==(const InlineContent&) const = default;
};

// A paragraph holds one of these per run of equal style and lives as long as its document: the
// alternatives are kept to a handful of words (a text, a style of flags and pointers), and growing
// a paragraph's list moves them rather than copying their texts.
static_assert(sizeof(InlineContent) <= 80);
static_assert(std::is_nothrow_move_constructible_v<InlineContent>);

struct Paragraph {
  std::vector<InlineContent> content;
  ParagraphStyle style;

  // One text run with the default style, in a paragraph with the default style. An empty text
  // still gives one (empty) run.
  static Paragraph with_text(std::string text);

  // The inline texts in order (a line break as "\n", a link's visible text, an image's alt text)
  // after the list label and a space when the paragraph is a list item.
  std::string plain_text() const;
  bool operator==(const Paragraph&) const = default;
};

// Gives back the capacity the paragraph's inline list and texts hold beyond their contents: a
// finished paragraph lives as long as its document, and so would the slack left by building it.
// The contents and equality stay as they were.
void shrink_to_fit(Paragraph& paragraph);

// The label of list item number n in the style: decimal digits, a letter (0 is written like 1;
// past 26 the letters continue as aa, ab, ...), or a Roman numeral (0 gives the empty text).
std::string format_number(NumberStyle style, uint32_t n);

namespace paragraph {
// Upper-case Roman numeral by greedy subtraction; no upper bound (4000 is "MMMM").
std::string to_roman(uint32_t n);
}  // namespace paragraph

}  // namespace tavlo::model
