// Test helper: a small PNG reader written apart from the library's encoder, used to check that
// every PNG the library writes is well formed and holds the expected pixels; and a wrapper around
// the pngcheck tool as a second, independent judge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavlo_test {

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  bool color = false;           // colour type 2 (RGB) rather than 0 (gray)
  std::vector<uint8_t> pixels;  // rows without filter bytes
};

// Reads an 8-bit gray or RGB, non-interlaced PNG: checks the signature, every chunk's CRC, the
// chunk order, the zlib stream and the unfiltering of every row. The error text says what failed.
std::optional<DecodedPng> read_png(std::span<const uint8_t> png, std::string* error = nullptr);

// Runs pngcheck on the bytes: true when it accepts them, false when it rejects them, none when
// pngcheck is not installed.
std::optional<bool> pngcheck_accepts(std::span<const uint8_t> png, std::string* output = nullptr);

}  // namespace tavlo_test
