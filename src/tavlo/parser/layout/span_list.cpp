#include "tavlo/parser/layout/span_list.h"

#include <stdexcept>
#include <utility>

namespace tavlo::parser::layout {

SpanList::SpanList(std::vector<TextSpan>&& spans) {
  size_t text_bytes = 0;
  for (const TextSpan& span : spans) text_bytes += span.text.size();
  text_.reserve(text_bytes);
  reserve(spans.size());
  for (const TextSpan& span : spans) push_back(span);
  std::vector<TextSpan>().swap(spans);
}

void SpanList::reserve(size_t n) {
  text_end_.reserve(n);
  x_.reserve(n);
  y_.reserve(n);
  width_.reserve(n);
  font_size_.reserve(n);
  font_.reserve(n);
  flags_.reserve(n);
}

uint32_t SpanList::font_index(const FontName& name) {
  // Runs of spans in one font are the rule: the last font answers most lookups.
  if (!font_.empty() && fonts_[font_.back()] == name) return font_.back();
  const auto [found, added] =
      font_by_name_.try_emplace(name.str(), static_cast<uint32_t>(fonts_.size()));
  if (added) {
    if (fonts_.size() == UINT32_MAX) throw std::length_error("more fonts on a page than 2^32");
    fonts_.push_back(name);
  }
  return found->second;
}

void SpanList::push_back(const TextSpan& span) {
  if (span.text.size() > kMaxText - text_.size()) {
    throw std::length_error("more text on a page than 4 GB");
  }
  const uint32_t font = font_index(span.font_name);
  text_.append(span.text);
  text_end_.push_back(static_cast<uint32_t>(text_.size()));
  x_.push_back(span.x);
  y_.push_back(span.y);
  width_.push_back(span.width);
  font_size_.push_back(span.font_size);
  font_.push_back(font);
  flags_.push_back(static_cast<uint8_t>(
      (span.width_known ? kWidthKnown : 0) | (span.is_bold ? kBold : 0) |
      (span.is_italic ? kItalic : 0) | (span.turned ? kTurned : 0) | (span.label ? kLabel : 0)));
}

TextSpan SpanList::span(size_t i) const {
  TextSpan out;
  out.text.assign(text(i));
  out.font_name = fonts_[font_[i]];
  out.x = x_[i];
  out.y = y_[i];
  out.width = width_[i];
  out.font_size = font_size_[i];
  out.width_known = (flags_[i] & kWidthKnown) != 0;
  out.is_bold = (flags_[i] & kBold) != 0;
  out.is_italic = (flags_[i] & kItalic) != 0;
  out.turned = (flags_[i] & kTurned) != 0;
  out.label = (flags_[i] & kLabel) != 0;
  return out;
}

bool SpanList::operator==(const SpanList& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    if (span(i) != other.span(i)) return false;
  }
  return true;
}

std::vector<TextSpan> SpanList::to_vector() const {
  std::vector<TextSpan> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(span(i));
  return out;
}

}  // namespace tavlo::parser::layout
