#include "tavlo/parser/layout/xycut_boxes.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/merge_sort.h"

namespace tavlo::parser::layout {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;

// Bytes of trailing white space: a no-break space at the end counts 2.
size_t trailing_white_space_bytes(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    size_t probe = begin;
    const char32_t c = utf8::decode(text, probe);
    if (probe != end || !utf8::is_white_space(c)) break;
    end = begin;
  }
  return text.size() - end;
}

}  // namespace

float visible_width(const TextSpan& span) {
  float w = span.width > 0 ? span.width : estimate_text_width(span.text, span.font_size);
  const auto trailing = static_cast<float>(trailing_white_space_bytes(span.text));
  w = w - 0.25f * span.font_size * trailing;
  if (!(w >= 0)) w = 0;
  return w;
}

xycut::Block xycut_block(const TextSpan& span) {
  const float right = span.x + visible_width(span);
  return {span.x, span.y, right - span.x, span.font_size};
}

std::vector<xycut::Block> xycut_blocks(std::span<const TextSpan> spans) {
  std::vector<xycut::Block> boxes;
  boxes.reserve(spans.size());
  for (const TextSpan& span : spans) boxes.push_back(xycut_block(span));
  return boxes;
}

float median_font_size(std::span<const TextSpan> spans) {
  if (spans.empty()) return 12.0f;
  std::vector<float> sizes;
  sizes.reserve(spans.size());
  for (const TextSpan& span : spans) sizes.push_back(span.font_size);
  // NaN sizes compare as equal to everything, so the order is not a strict weak one.
  stable_merge_sort(sizes, [](float a, float b) { return a < b; });
  return sizes[sizes.size() / 2];
}

xycut::XyCutConfig xycut_config(std::span<const TextSpan> spans) {
  const float m = median_font_size(spans);
  return {floats::max_skip_nan(5.0f * m, 60.0f), floats::max_skip_nan(3.0f * m, 36.0f),
          floats::max_skip_nan(0.5f * m, 4.0f)};
}

}  // namespace tavlo::parser::layout
