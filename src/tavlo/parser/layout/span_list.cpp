/*
 * Stores spans as parallel columns and turns them back: entry i of a per-span column belongs to
 * span i, whose text runs from the end of span i - 1 to its own end in one shared buffer. Spans
 * enter through push_back, which has font_index number the fonts by first appearance. Splitting
 * deals the columns out in an order that matters, since later steps read columns not yet released.
 */
#include "tavlo/parser/layout/span_list.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tavlo::parser::layout {

// The text is measured first so that its buffer is allocated once. push_back copies, so both forms
// exist until the swap with an empty vector, which frees the storage where clear() would keep the
// capacity.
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
  // The next free number is offered with the name; a name already present keeps its old one, so
  // fonts A, B, A get 0, 1, 0.
  const auto [found, added] =
      font_by_name_.try_emplace(name.str(), static_cast<uint32_t>(fonts_.size()));
  if (added) {
    if (fonts_.size() == UINT32_MAX) throw std::length_error("more fonts on a page than 2^32");
    fonts_.push_back(name);
  }
  return found->second;
}

void SpanList::push_back(const TextSpan& span) {
  // Written as a subtraction so that no sum can wrap; the end stored below has to fit in 32 bits.
  if (span.text.size() > kMaxText - text_.size()) {
    throw std::length_error("more text on a page than 4 GB");
  }
  // Looked up before any per-span column grows, so a throw from here leaves them at equal length.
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

std::vector<SpanList> SpanList::split(std::span<const uint8_t> part_of, size_t parts) && {
  std::vector<SpanList> out(parts);
  // Fixed here because size() counts x_, which is emptied partway through the split.
  const size_t n = std::min(size(), part_of.size());
  std::vector<size_t> counts(parts, 0);
  std::vector<size_t> text_bytes(parts, 0);
  for (size_t i = 0; i < n; ++i) {
    if (part_of[i] >= parts) continue;
    ++counts[part_of[i]];
    text_bytes[part_of[i]] += text(i).size();
  }
  // Texts are dealt first because text(i) needs both text_ and text_end_.
  for (size_t p = 0; p < parts; ++p) out[p].text_.reserve(text_bytes[p]);
  for (size_t i = 0; i < n; ++i) {
    if (part_of[i] < parts) out[part_of[i]].text_.append(text(i));
  }
  std::string().swap(text_);
  // The texts' ends, from their lengths, which the list's ends still give.
  for (size_t p = 0; p < parts; ++p) out[p].text_end_.reserve(counts[p]);
  for (size_t i = 0; i < n; ++i) {
    if (part_of[i] >= parts) continue;
    std::vector<uint32_t>& ends = out[part_of[i]].text_end_;
    // With ends 3, 8, 10 and the first and third spans going to one part, the lengths 3 and 2 give
    // that part the ends 3 and 5.
    const uint32_t length = text_end_[i] - (i == 0 ? 0 : text_end_[i - 1]);
    ends.push_back((ends.empty() ? 0 : ends.back()) + length);
  }
  std::vector<uint32_t>().swap(text_end_);
  const auto deal = [&](auto column) {
    for (size_t p = 0; p < parts; ++p) (out[p].*column).reserve(counts[p]);
    for (size_t i = 0; i < n; ++i) {
      if (part_of[i] < parts) (out[part_of[i]].*column).push_back((this->*column)[i]);
    }
    std::remove_reference_t<decltype(this->*column)>().swap(this->*column);
  };
  deal(&SpanList::x_);
  deal(&SpanList::y_);
  deal(&SpanList::width_);
  deal(&SpanList::font_size_);
  deal(&SpanList::flags_);
  // Each part numbers the fonts it uses as it meets them, as push_back does.
  for (size_t p = 0; p < parts; ++p) out[p].font_.reserve(counts[p]);
  for (size_t i = 0; i < n; ++i) {
    if (part_of[i] >= parts) continue;
    SpanList& to = out[part_of[i]];
    // A font's number holds only within its own list: a part whose sole font was number 1 here
    // gets it as 0.
    const uint32_t font = to.font_index(fonts_[font_[i]]);
    to.font_.push_back(font);
  }
  *this = SpanList();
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
