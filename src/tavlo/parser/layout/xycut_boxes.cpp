/*
 * Turns text spans into the boxes and gap thresholds that the XY-cut segmentation works on. Both
 * span containers go through the same helpers, so equal spans give equal boxes and thresholds. Box
 * i always comes from span i, so positions in the segmentation's groups also index the spans.
 */
#include "tavlo/parser/layout/xycut_boxes.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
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
    // Stops at the first character that is not white space, or when decoding does not end exactly
    // at `end`, as with malformed bytes.
    if (probe != end || !utf8::is_white_space(c)) break;
    end = begin;
  }
  return text.size() - end;
}

float visible_width(float width, std::string_view text, float font_size) {
  // A zero, negative or NaN width fails this test and is estimated from the text instead.
  float w = width > 0 ? width : estimate_text_width(text, font_size);
  const auto trailing = static_cast<float>(trailing_white_space_bytes(text));
  // Each trailing byte takes off a quarter of the font size: width 50 at size 12 with two spaces
  // gives 50 - 6 = 44.
  w = w - 0.25f * font_size * trailing;
  // The negated test also turns NaN into 0.
  if (!(w >= 0)) w = 0;
  return w;
}

xycut::Block block_of(float x, float y, float width, std::string_view text, float font_size) {
  const float right = x + visible_width(width, text, font_size);
  return {x, y, right - x, font_size};
}

float median_of(std::vector<float> sizes) {
  if (sizes.empty()) return 12.0f;
  // NaN sizes compare as equal to everything, so the order is not a strict weak one.
  stable_merge_sort(sizes, [](float a, float b) { return a < b; });
  // An even count yields the upper middle value: 8, 10, 12, 14 gives 12.
  return sizes[sizes.size() / 2];
}

xycut::XyCutConfig config_of_median(float m) {
  // The floors hold for small type: a median of 10 gives 60, 36 and 5, while 20 gives 100, 60 and
  // 10.
  return {floats::max_skip_nan(5.0f * m, 60.0f), floats::max_skip_nan(3.0f * m, 36.0f),
          floats::max_skip_nan(0.5f * m, 4.0f)};
}

}  // namespace

float visible_width(const TextSpan& span) {
  return visible_width(span.width, span.text, span.font_size);
}

xycut::Block xycut_block(const TextSpan& span) {
  return block_of(span.x, span.y, span.width, span.text, span.font_size);
}

std::vector<xycut::Block> xycut_blocks(std::span<const TextSpan> spans) {
  std::vector<xycut::Block> boxes;
  boxes.reserve(spans.size());
  for (const TextSpan& span : spans) boxes.push_back(xycut_block(span));
  return boxes;
}

std::vector<xycut::Block> xycut_blocks(const SpanList& spans) {
  std::vector<xycut::Block> boxes;
  boxes.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    boxes.push_back(
        block_of(spans.x(i), spans.y(i), spans.width(i), spans.text(i), spans.font_size(i)));
  }
  return boxes;
}

float median_font_size(std::span<const TextSpan> spans) {
  std::vector<float> sizes;
  sizes.reserve(spans.size());
  for (const TextSpan& span : spans) sizes.push_back(span.font_size);
  return median_of(std::move(sizes));
}

xycut::XyCutConfig xycut_config(std::span<const TextSpan> spans) {
  return config_of_median(median_font_size(spans));
}

xycut::XyCutConfig xycut_config(const SpanList& spans) {
  std::vector<float> sizes;
  sizes.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) sizes.push_back(spans.font_size(i));
  return config_of_median(median_of(std::move(sizes)));
}

}  // namespace tavlo::parser::layout
