// A page's spans held compactly, for the stretch of the layout that keeps every span of a page
// while other work runs beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::layout {

// The spans of one page, in order: their texts one after another in one buffer, positions and
// sizes in flat arrays, each font name once. A span costs about 30 bytes here beside its text,
// against 64 as a TextSpan (more when its text does not fit in the string itself), and a page
// shown glyph by glyph holds millions of them. span(i) gives back a TextSpan equal to the one
// stored.
class SpanList {
 public:
  SpanList() = default;
  // Takes the spans' values in order; `spans` is left empty with its storage released.
  explicit SpanList(std::vector<TextSpan>&& spans);

  size_t size() const { return x_.size(); }
  bool empty() const { return x_.empty(); }

  float x(size_t i) const { return x_[i]; }
  float y(size_t i) const { return y_[i]; }
  float width(size_t i) const { return width_[i]; }
  float font_size(size_t i) const { return font_size_[i]; }
  std::string_view text(size_t i) const {
    const size_t begin = i == 0 ? 0 : text_end_[i - 1];
    return std::string_view(text_).substr(begin, text_end_[i] - begin);
  }

  void push_back(const TextSpan& span);
  TextSpan span(size_t i) const;
  std::vector<TextSpan> to_vector() const;

 private:
  enum Flag : uint8_t { kWidthKnown = 1, kBold = 2, kItalic = 4 };

  uint32_t font_index(const FontName& name);

  std::string text_;
  std::vector<size_t> text_end_;
  std::vector<float> x_;
  std::vector<float> y_;
  std::vector<float> width_;
  std::vector<float> font_size_;
  std::vector<uint32_t> font_;
  std::vector<uint8_t> flags_;
  std::vector<FontName> fonts_;
  std::unordered_map<std::string, uint32_t> font_by_name_;
};

}  // namespace tavlo::parser::layout
