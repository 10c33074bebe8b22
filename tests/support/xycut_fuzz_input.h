// Shared by the XY-cut fuzz target and the test that replays its seeds: how bytes become boxes
// and thresholds, and the invariants every segmentation must keep.
//
// Byte 0 chooses the form. Bit 0 clear: 4 bytes a box, small-number layouts on a page (x, y,
// width and size from one byte each). Bit 0 set: 16 bytes a box, four raw little-endian floats,
// so NaN, infinities and huge values come in too. Bit 1 set: the thresholds are three raw floats
// read before the boxes, raised to the least values that thresholds derived from spans take
// (60, 36 and 4; NaN gives that value), huge and infinite ones included; clear: the thresholds
// of a 12-point page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo_test {

struct XyCutFuzzInput {
  std::vector<tavlo::parser::xycut::Block> boxes;
  tavlo::parser::xycut::XyCutConfig config;
};

inline float read_float(const uint8_t* p) {
  const uint32_t bits =
      uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline XyCutFuzzInput decode_xycut_fuzz_input(std::span<const uint8_t> data) {
  XyCutFuzzInput input;
  if (data.empty()) return input;
  const uint8_t mode = data[0];
  size_t at = 1;
  if ((mode & 2) != 0 && data.size() >= at + 12) {
    using morvel_shared::floats::max_skip_nan;
    input.config = {max_skip_nan(read_float(&data[at]), 60.0f),
                    max_skip_nan(read_float(&data[at + 4]), 36.0f),
                    max_skip_nan(read_float(&data[at + 8]), 4.0f)};
    at += 12;
  }
  const bool raw = (mode & 1) != 0;
  const size_t stride = raw ? 16 : 4;
  for (; at + stride <= data.size(); at += stride) {
    const uint8_t* p = &data[at];
    if (raw) {
      input.boxes.push_back(
          {read_float(p), read_float(p + 4), read_float(p + 8), read_float(p + 12)});
    } else {
      input.boxes.push_back(
          {2.5f * p[0], 3.0f * p[1], 2.0f * p[2], 6.0f + static_cast<float>(p[3] % 16)});
    }
  }
  return input;
}

// An empty text when the segmentation of `count` boxes keeps every invariant, else what broke:
// every position in exactly one group, ascending inside each group, no empty group, and counts
// that fit the groups.
inline std::string xycut_invariant_fault(const tavlo::parser::xycut::Segmentation& segmentation,
                                         std::span<const tavlo::parser::xycut::Block> boxes) {
  std::vector<int> seen(boxes.size(), 0);
  for (const auto& group : segmentation.groups) {
    if (group.empty()) return "empty group";
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i] >= boxes.size()) return "position out of range";
      if (i > 0 && group[i - 1] >= group[i]) return "group not ascending";
      if (++seen[group[i]] > 1) return "position in two groups";
    }
  }
  for (const int s : seen) {
    if (s != 1) return "position in no group";
  }
  if (segmentation.ambiguous > segmentation.groups.size())
    return "more ambiguous regions than groups";
  if (segmentation.column_count(boxes) > segmentation.groups.size())
    return "more columns than groups";
  return {};
}

}  // namespace tavlo_test
