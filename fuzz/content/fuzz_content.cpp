// Fuzzes the content-stream lexer: any bytes must lex without a fault, and every operator it
// reports must have the shape an interpreter relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tavlo/parser/raw/content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ops =
      tavlo::parser::raw::content::parse_content_stream(std::span<const uint8_t>(data, size));
  for (const auto& op : ops) {
    if (op.op.empty() || op.owner.has_value()) std::abort();
  }
  return 0;
}
