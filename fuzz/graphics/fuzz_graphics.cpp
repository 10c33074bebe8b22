// Feeds lexed content of any bytes to the graphics pass: it must read every operation without a
// fault, and its line list can only hold pieces that the operations built (at most four per
// operation, from `re`).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tavlo/parser/content/vector_graphics.h"
#include "tavlo/parser/raw/content/content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto ops =
      tavlo::parser::raw::content::parse_content_stream(std::span<const uint8_t>(data, size));
  const auto lines = tavlo::parser::vector_graphics::graphics_pass(
      ops, tavlo::parser::backend::PageBox{0, 0, 612, 792});
  if (lines.size() > 4 * ops.size()) std::abort();
  return 0;
}
