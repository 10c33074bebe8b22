// Fuzzes the CFF reader over whole programs, and the other readers of embedded program bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavlo/parser/backend/declared_style.h"
#include "tavlo/parser/backend/embedded_font.h"
#include "tavlo/parser/fonts/cff.h"

// Each reader gets the same raw bytes with no check beforehand that they form a font, and its
// result is dropped, so a run fails only when a reader itself crashes or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The span borrows the fuzzer's buffer, and an empty input still reaches every reader.
  const std::span<const uint8_t> program(data, size);
  (void)tavlo::parser::cff::encoding_names(program);
  (void)tavlo::parser::cff::weight_name(program);
  (void)tavlo::parser::cff::Dict::parse(program);
  (void)tavlo::parser::cff::encoding_codes(program, 0);
  (void)tavlo::parser::cff::index(program, 0);
  (void)tavlo::parser::backend::cff_program_encoding(program);
  (void)tavlo::parser::backend::type1_program_encoding(program);
  (void)tavlo::parser::backend::sfnt_says_bold(program);
  (void)tavlo::parser::backend::type1_says_bold(program);
  (void)tavlo::parser::backend::cid_to_gid_table(program);
  return 0;
}
