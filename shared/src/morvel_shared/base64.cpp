/*
 * Turns each three bytes into one 24-bit number, written as four 6-bit alphabet indexes, then pads
 * what remains.
 */
#include "morvel_shared/base64.h"

namespace morvel_shared::base64 {

std::string encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters. The indexed writes below
  // rely on this size.
  out.resize((bytes.size() + 2) / 3 * 4);
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out[o++] = kAlphabet[group >> 18];
    out[o++] = kAlphabet[(group >> 12) & 0x3F];
    out[o++] = kAlphabet[(group >> 6) & 0x3F];
    out[o++] = kAlphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The second byte is read only if present; the single byte 0x4D gives indexes 19 and 16, hence
    // "TQ==".
    const uint32_t group = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[group >> 18];
    out[o++] = kAlphabet[(group >> 12) & 0x3F];
    out[o++] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[o++] = '=';
  }
  return out;
}

}  // namespace morvel_shared::base64
