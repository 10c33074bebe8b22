#include "tavlo/parser/layout/xycut/text_columns.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/parser/layout/xycut/boxes.h"
#include "tavlo/parser/layout/xycut/gap_search.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {
namespace {

// vertical_channels over boxes whose x order is `by_x`.
std::vector<float> channels_in_order(std::span<const Block> boxes, std::span<const uint32_t> by_x,
                                     float min_width) {
  if (boxes.empty()) return {};
  struct Channel {
    float centre;
    float width;
  };
  std::vector<Channel> channels;
  for_each_channel(
      boxes, by_x, [](const Block&) { return true; }, min_width,
      [&](float centre, float width) {
        channels.push_back({centre, width});
        return true;
      });
  std::stable_sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) {
    return floats::total_less(b.width, a.width);
  });
  std::vector<float> centres;
  centres.reserve(channels.size());
  for (const Channel& c : channels) centres.push_back(c.centre);
  return centres;
}

// narrow_blocks over boxes whose mid order is `by_mid`.
std::vector<Block> narrow_in_order(std::span<const Block> boxes, std::span<const uint32_t> by_mid,
                                   float reference_width, float gap) {
  std::vector<Block> out;
  if (boxes.empty()) return out;
  // Most lines of a region are usually narrow: room for all of them at once.
  out.reserve(boxes.size());
  std::vector<uint32_t> row;
  // The open line's boxes are copied out as they join and taken back when it ends wide.
  size_t line_start = 0;
  walk_lines(
      boxes, by_mid, gap, row, [&](uint32_t p) { out.push_back(boxes[p]); },
      [&](float width) {
        if (!(width <= 0.5f * reference_width)) out.resize(line_start);
        line_start = out.size();
      });
  return out;
}

// The gutter check of text_column_gutter on one list of boxes; `width` is the whole set's.
// `orders`, when given, are the boxes' orders.
std::optional<float> gutter_check(std::span<const Block> boxes, float g, float width,
                                  const BoxOrders* orders = nullptr) {
  if (boxes.size() < kMinGutterBoxes) return std::nullopt;
  const std::vector<float> channels =
      orders ? channels_in_order(boxes, orders->by_x, g) : vertical_channels(boxes, g);
  if (channels.empty()) return std::nullopt;
  SideWidths sides = orders ? SideWidths(boxes, orders->by_mid) : SideWidths(boxes);
  // Past a few channels, the sides of all of them are bounded at once: a side without three
  // lines, or without a line of a quarter of the width, never reads as a text column.
  std::vector<SideVerdicts> known;
  if (channels.size() > kChannelsTestedAlone && std::isfinite(g) && g > 0) {
    std::vector<SideQuestion> questions(channels.size());
    for (size_t k = 0; k < channels.size(); ++k) {
      questions[k] = {channels[k], 0.25f * width, 0.25f * width};
    }
    known = side_verdicts(boxes, questions, g, gutter_reads_on_thread);
  }
  // Each channel the bounds leave open reads the boxes up to three times; past the bound on
  // those, the channels left are no text columns' gutters (a few channels are always tried).
  const size_t passes_allowed = gutter_passes_allowed(boxes.size());
  size_t open = 0;
  for (size_t k = 0; k < channels.size(); ++k) {
    const float c = channels[k];
    if (!known.empty()) {
      const SideVerdicts& v = known[k];
      if (v.left_lines == Verdict::No || v.right_lines == Verdict::No || v.left_plain ||
          v.right_plain) {
        continue;
      }
      if (3 * open >= passes_allowed) break;
      ++open;
    }
    gutter_reads_on_thread += boxes.size();
    if (!sides.both_sides_may_read_as_text_columns(c, width)) continue;
    gutter_reads_on_thread += boxes.size();
    if (!reads_as_text_column(sides.of(Side::Left, c, 2.0f * g), width)) continue;
    gutter_reads_on_thread += boxes.size();
    if (reads_as_text_column(sides.of(Side::Right, c, 2.0f * g), width)) return c;
  }
  return std::nullopt;
}

// text_column_gutter, with the boxes' orders when the caller knows them.
std::optional<float> text_column_gutter_in(std::span<const Block> boxes, float min_gutter,
                                           const BoxOrders* orders) {
  // Both checks below need six boxes, and the narrow lines' boxes are some of these.
  if (boxes.size() < kMinGutterBoxes) return std::nullopt;
  const HorizontalBounds bounds = horizontal_bounds(boxes);
  const float width = bounds.max_right - bounds.min_x;
  if (width <= 0) return std::nullopt;
  ChannelSpan span;
  for (const Block& b : boxes) span.add(b);
  if (span.rules_out_channels(min_gutter)) return std::nullopt;
  if (const auto gutter = gutter_check(boxes, min_gutter, width, orders)) return gutter;
  // Wide lines, such as a heading across both columns, can hide the gutter.
  const std::vector<Block> narrow = orders
                                        ? narrow_in_order(boxes, orders->by_mid, width, min_gutter)
                                        : narrow_blocks(boxes, width, min_gutter);
  return gutter_check(narrow, min_gutter, width);
}

}  // namespace

std::vector<Block> narrow_blocks(std::span<const Block> boxes, float reference_width, float gap) {
  if (boxes.empty()) return {};
  return narrow_in_order(boxes, mid_order(boxes), reference_width, gap);
}

std::vector<float> vertical_channels(std::span<const Block> boxes, float min_width) {
  if (boxes.empty()) return {};
  return channels_in_order(boxes, x_order(boxes), min_width);
}

bool reads_as_text_column(std::span<const float> widths, float reference_width) {
  const float threshold = 0.25f * reference_width;
  size_t long_lines = 0;
  float long_sum = -0.0f, all_sum = -0.0f;
  for (const float w : widths) {
    all_sum += w;
    if (w >= threshold) {
      ++long_lines;
      long_sum += w;
    }
  }
  return long_lines >= 3 && 2.0f * long_sum >= all_sum;
}

std::optional<float> text_column_gutter(std::span<const Block> boxes, float min_gutter) {
  return text_column_gutter_in(boxes, min_gutter, nullptr);
}

BoxOrders box_orders(std::span<const Block> boxes) { return {x_order(boxes), mid_order(boxes)}; }

std::optional<float> slice_text_column_gutter(std::span<const Block> boxes, const BoxOrders& orders,
                                              size_t first, size_t last, float min_gutter,
                                              BoxOrders& scratch) {
  const std::span<const Block> slice = boxes.subspan(first, last - first);
  slice_order(orders.by_x, first, last, scratch.by_x);
  slice_order(orders.by_mid, first, last, scratch.by_mid);
  return text_column_gutter_in(slice, min_gutter, &scratch);
}

}  // namespace tavlo::parser::xycut
