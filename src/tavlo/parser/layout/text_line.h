// Lines of text: spans that share a baseline, with the line's text and the folding of superscript
// and subscript lines into the lines they belong to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::layout {

struct TextLine {
  // Ordered by x ascending.
  std::vector<TextSpan> spans;
  // Baseline and left edge of the leftmost span.
  float y = 0;
  float x = 0;
  // The line's representative size: the full capitals' size for a small-capital line, otherwise
  // the mean of the span sizes weighted by their texts' byte lengths.
  float font_size = 0;
  // 1 (largest) to 4 once heading detection marks the line.
  std::optional<uint8_t> heading_level;

  static TextLine from_spans(std::vector<TextSpan> spans);
  // The base line with script spans folded in; it keeps the base line's baseline and size.
  static TextLine with_scripts(TextLine base, std::vector<TextSpan> scripts);

  // The spans' texts, with a space where the spacing test asks for one, in reading order when the
  // line holds right-to-left text. A line of one span gives its text unchanged.
  std::string text() const;
  // At least one letter, and every letter upper case.
  bool is_uppercase() const;
};

// TextLine::is_uppercase of a line whose text() is `text`.
bool is_uppercase_text(std::string_view text);

// Whether `candidate` reads as a superscript or subscript line of `base`: smaller, close to its
// baseline, beside rather than over its words, and within an em of its extent.
bool is_script_of(const TextLine& candidate, const TextLine& base);

// Folds every script line into the previous or the next line (the nearer one; the previous on a
// tie).
std::vector<TextLine> attach_script_lines(std::vector<TextLine> lines);

}  // namespace tavlo::parser::layout
