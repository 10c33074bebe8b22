// Segments boxes made from any bytes (page-like small numbers, or raw floats with NaN,
// infinities and huge values, under default or raw thresholds): every box must end up in exactly
// one group, groups ascending, and a second run must give the same segmentation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "support/xycut_fuzz_input.h"
#include "tavlo/parser/layout/xycut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = tavlo_test::decode_xycut_fuzz_input(std::span<const uint8_t>(data, size));
  const auto segmentation = tavlo::parser::xycut::xycut_partition(input.boxes, input.config);
  if (!tavlo_test::xycut_invariant_fault(segmentation, input.boxes).empty()) std::abort();
  if (tavlo::parser::xycut::xycut_partition(input.boxes, input.config) != segmentation) {
    std::abort();
  }
  return 0;
}
