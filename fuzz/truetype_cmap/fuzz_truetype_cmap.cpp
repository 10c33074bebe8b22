// Feeds arbitrary font programs to the TrueType cmap reader, and the same bytes to the subtable
// readers directly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavlo/parser/fonts/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  namespace font = tavlo::parser::font;
  if (auto map = font::parse_truetype_cmap_table(input)) {
    if (map->mappings.empty() || map->code_length != 2) __builtin_trap();
    (void)font::rekey_by_cid_to_gid_map(*map, input);
  }
  (void)font::parse_cmap_format4(input);
  (void)font::parse_cmap_format12(input);
  return 0;
}
