// Fuzzes the CFF reader over whole programs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavlo/parser/cff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> program(data, size);
  (void)tavlo::parser::cff::encoding_names(program);
  (void)tavlo::parser::cff::weight_name(program);
  (void)tavlo::parser::cff::Dict::parse(program);
  (void)tavlo::parser::cff::encoding_codes(program, 0);
  (void)tavlo::parser::cff::index(program, 0);
  return 0;
}
