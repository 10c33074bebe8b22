// Reads the cross-reference chain of the input as a whole file.
#include <cstddef>
#include <cstdint>

#include "tavlo/parser/raw/xref.h"

using namespace tavlo::parser::raw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlo::Bytes bytes(data, size);
  (void)xref::find_startxref(bytes);
  (void)xref::parse_xref_chain(bytes);
  return 0;
}
