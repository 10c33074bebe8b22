// Test helper: TextSpans written in one line, e.g.
//   Span("Total").at(72, 700).size(12).width(30)
// converts to a span with a measured width; without .width() the width stays unknown, and
// .estimated_width() stores the estimate the layout code would use, leaving width_known false.
// Defaults: font "Helvetica", size 12, origin (0, 0). Style flags follow the font name as
// TextSpan's constructor derives them, unless set.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tavlo/parser/layout/text_span.h"

namespace tavlo_test {

class Span {
 public:
  explicit Span(std::string text) : text_(std::move(text)) {}

  Span& at(float x, float y) {
    x_ = x;
    y_ = y;
    return *this;
  }
  Span& size(float font_size) {
    size_ = font_size;
    return *this;
  }
  Span& font(std::string name) {
    font_ = std::move(name);
    return *this;
  }
  // A width measured from glyph advances.
  Span& width(float w) {
    width_ = w;
    width_known_ = true;
    return *this;
  }
  // The estimate of the span's text at its size, stored as later stages store it.
  Span& estimated_width() {
    estimated_ = true;
    return *this;
  }
  Span& bold(bool on = true) {
    bold_ = on;
    return *this;
  }
  Span& italic(bool on = true) {
    italic_ = on;
    return *this;
  }

  tavlo::parser::layout::TextSpan build() const {
    tavlo::parser::layout::TextSpan span(text_, font_, x_, y_, size_);
    if (width_known_) {
      span.width = width_;
      span.width_known = true;
    } else if (estimated_) {
      span.width = tavlo::parser::layout::estimate_text_width(text_, size_);
    }
    if (bold_) span.is_bold = *bold_;
    if (italic_) span.is_italic = *italic_;
    return span;
  }
  operator tavlo::parser::layout::TextSpan() const { return build(); }

 private:
  std::string text_;
  std::string font_ = "Helvetica";
  float x_ = 0;
  float y_ = 0;
  float size_ = 12;
  float width_ = 0;
  bool width_known_ = false;
  bool estimated_ = false;
  std::optional<bool> bold_;
  std::optional<bool> italic_;
};

}  // namespace tavlo_test
