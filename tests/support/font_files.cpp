/*
 * Encrypts bytes with a running 16-bit key that takes in each cipher byte it puts out.
 */
#include "support/font_files.h"

namespace tavlo::testing {

std::vector<uint8_t> encrypt(std::span<const uint8_t> plain, uint16_t key, size_t lead) {
  std::vector<uint8_t> out;
  uint32_t r = key;
  auto put = [&](uint8_t p) {
    const auto c = static_cast<uint8_t>(p ^ (r >> 8));
    // The largest sum, (255 + 65535) * 52845 + 22719, fits 32 bits before the mask.
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
    out.push_back(c);
  };
  for (size_t i = 0; i < lead; ++i) put(0);
  for (uint8_t p : plain) put(p);
  return out;
}

}  // namespace tavlo::testing
