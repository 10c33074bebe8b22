// Feeds arbitrary stream data to the ToUnicode reader and decodes the input with the result.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavlo/parser/fonts/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  auto map = tavlo::parser::font::parse_to_unicode_stream_data(input);
  if (map) {
    if (map->mappings.size() > 0x10000) __builtin_trap();
    (void)map->decode(input.first(std::min<size_t>(size, 64)));
  }
  return 0;
}
