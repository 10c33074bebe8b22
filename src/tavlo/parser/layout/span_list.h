// A page's spans held compactly: the text pass writes them so, and the layout keeps every span of
// a page so while other work runs beside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::layout {

// One span of a SpanList read in place: the fields of a TextSpan of the same names, the text and
// the font name borrowed from the list. Code written against those fields reads either.
struct SpanView {
  std::string_view text;
  const FontName& font_name;
  float x;
  float y;
  float width;
  float font_size;
  bool width_known;
  bool is_bold;
  bool is_italic;
  bool turned;
  bool label;
};

// The spans of one page, in order: their texts one after another in one buffer, positions and
// sizes in flat arrays, each font name once. A span costs about 26 bytes here beside its text,
// against 64 as a TextSpan (more when its text does not fit in the string itself), and a page
// shown glyph by glyph holds millions of them. span(i) gives back a TextSpan equal to the one
// stored.
class SpanList {
 public:
  SpanList() = default;
  // Takes the spans' values in order; `spans` is left empty with its storage released.
  explicit SpanList(std::vector<TextSpan>&& spans);

  // Room for `n` spans in the flat arrays (their texts grow as they come).
  void reserve(size_t n);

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

  SpanView view(size_t i) const {
    return SpanView{text(i),
                    fonts_[font_[i]],
                    x_[i],
                    y_[i],
                    width_[i],
                    font_size_[i],
                    (flags_[i] & kWidthKnown) != 0,
                    (flags_[i] & kBold) != 0,
                    (flags_[i] & kItalic) != 0,
                    (flags_[i] & kTurned) != 0,
                    (flags_[i] & kLabel) != 0};
  }

  void set_x(size_t i, float v) { x_[i] = v; }
  void set_y(size_t i, float v) { y_[i] = v; }
  void set_width(size_t i, float v) { width_[i] = v; }
  void set_font_size(size_t i, float v) { font_size_[i] = v; }
  // Marks span i turned (TextSpan::turned), and so a label; its width then measures no advance
  // of its glyphs.
  void set_turned(size_t i) {
    flags_[i] = static_cast<uint8_t>((flags_[i] | kTurned | kLabel) & ~kWidthKnown);
  }
  // Marks span i a label (TextSpan::label).
  void set_label(size_t i) { flags_[i] = static_cast<uint8_t>(flags_[i] | kLabel); }
  // Appends one byte to the text of the last span; the list is not empty.
  void append_to_last(char c) {
    if (text_.size() == kMaxText) throw std::length_error("more text on a page than 4 GB");
    text_.push_back(c);
    ++text_end_.back();
  }

  // Appends `more` to the text of the last span; the list is not empty.
  void append_text_to_last(std::string_view more) {
    if (more.size() > kMaxText - text_.size()) {
      throw std::length_error("more text on a page than 4 GB");
    }
    text_.append(more);
    text_end_.back() = static_cast<uint32_t>(text_.size());
  }

  void push_back(const TextSpan& span);
  TextSpan span(size_t i) const;
  std::vector<TextSpan> to_vector() const;

  // Hands span i to list part_of[i] of `parts` lists, in order (a span past the end of part_of,
  // or whose part is `parts` or more, to none), and leaves this list empty. The columns go one at
  // a time, each released once the parts hold its values, and each part's is made at its size: a
  // page read in parts holds its spans about once while it is split, not twice.
  std::vector<SpanList> split(std::span<const uint8_t> part_of, size_t parts) &&;

  // Equal spans in the same order, however the fonts are numbered inside.
  bool operator==(const SpanList& other) const;

  // Keeps the spans for which keep(i) is true, in order, in place. keep is asked once for each
  // span, first to last, before that span moves, so it may still change the span it is asked
  // about through the setters.
  template <class Keep>
  void keep_if(Keep keep) {
    size_t kept = 0;
    size_t text_kept = 0;
    size_t begin = 0;
    for (size_t i = 0; i < size(); ++i) {
      const size_t end = text_end_[i];
      if (keep(i)) {
        if (kept != i) {
          // Kept text only ever moves towards the front, so a forward copy is safe.
          std::copy(text_.begin() + static_cast<std::ptrdiff_t>(begin),
                    text_.begin() + static_cast<std::ptrdiff_t>(end),
                    text_.begin() + static_cast<std::ptrdiff_t>(text_kept));
          x_[kept] = x_[i];
          y_[kept] = y_[i];
          width_[kept] = width_[i];
          font_size_[kept] = font_size_[i];
          font_[kept] = font_[i];
          flags_[kept] = flags_[i];
          text_end_[kept] = static_cast<uint32_t>(text_kept + (end - begin));
        }
        // Until the first span is dropped, every span stays where it is.
        text_kept += end - begin;
        ++kept;
      }
      begin = end;
    }
    text_.resize(text_kept);
    for (auto* column : {&x_, &y_, &width_, &font_size_}) column->resize(kept);
    text_end_.resize(kept);
    font_.resize(kept);
    flags_.resize(kept);
  }

 private:
  enum Flag : uint8_t { kWidthKnown = 1, kBold = 2, kItalic = 4, kTurned = 8, kLabel = 16 };
  static constexpr size_t kMaxText = UINT32_MAX;

  uint32_t font_index(const FontName& name);

  std::string text_;
  // Where each span's text ends in `text_`: a page's text stays under 4 GB, or the list throws.
  std::vector<uint32_t> text_end_;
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
