// Segments boxes made from any bytes (page-like small numbers, or raw floats with NaN,
// infinities and huge values, under default or raw thresholds): every box must end up in exactly
// one group, groups ascending, and a second run must give the same segmentation. The vertical gap
// and the text-column gutter of a few hundred boxes must be those their definitions give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "support/xycut_definitions.h"
#include "support/xycut_fuzz_input.h"
#include "tavlo/parser/layout/xycut/xycut.h"

constexpr size_t kDefinitionBoxes = 400;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = tavlo_test::decode_xycut_fuzz_input(std::span<const uint8_t>(data, size));
  const auto segmentation = tavlo::parser::xycut::xycut_partition(input.boxes, input.config);
  if (!tavlo_test::xycut_invariant_fault(segmentation, input.boxes).empty()) std::abort();
  if (tavlo::parser::xycut::xycut_partition(input.boxes, input.config) != segmentation) {
    std::abort();
  }
  // The definitions form every side afresh, at the square of the boxes.
  if (input.boxes.size() <= kDefinitionBoxes &&
      !tavlo_test::xycut_definition_fault(input.boxes, input.config).empty()) {
    std::abort();
  }
  return 0;
}
