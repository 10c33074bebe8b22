// Reads every object of the input one after another, as the loader does at each offset, and
// checks that each reported end lies inside the data.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "tavlo/parser/raw/tokenizer.h"

using namespace tavlo::parser::raw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlo::Bytes bytes(data, size);
  size_t offset = 0;
  for (int i = 0; i < 64 && offset < size; ++i) {
    auto parsed = tokenizer::parse_object(bytes, offset);
    if (!parsed.ok()) {
      ++offset;  // resynchronise a byte later, like a scan over damaged data
      continue;
    }
    if (parsed->next <= offset || parsed->next > size) throw std::logic_error("bad next offset");
    offset = parsed->next;
  }
  auto name = tokenizer::parse_name(bytes, 0);
  if (name.next > size + 1) throw std::logic_error("bad name end");
  (void)tokenizer::find_endstream(bytes, size / 2);
  return 0;
}
