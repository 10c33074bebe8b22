/*
 * Decodes a PNG step by step, leaving inflation and the CRC to zlib, and can also put the same
 * bytes before the pngcheck tool. The reader walks the chunks while gathering the compressed data,
 * inflates it in one go, then undoes the row filters from top to bottom, since a row may depend on
 * the one above. The first broken rule ends the reading with an error text.
 */
#include "support/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace tavlo_test {
namespace {

// The casts come before the shifts because a byte of 0x80 or more, moved up 24 bits, does not fit
// in an int.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::optional<DecodedPng> fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

// Picks the neighbour (left, above, upper left) closest to a + b - c, with ties going in that
// order. For 10, 20 and 12 the estimate is 18, the distances are 8, 2 and 6, and 20 is chosen.
int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

}  // namespace

std::optional<DecodedPng> read_png(std::span<const uint8_t> png, std::string* error) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 || !std::equal(kSig, kSig + 8, png.begin())) return fail(error, "signature");
  DecodedPng out;
  std::vector<uint8_t> idat;
  size_t pos = 8;
  bool seen_header = false, seen_end = false;
  while (pos < png.size()) {
    if (seen_end) return fail(error, "bytes after IEND");
    // Length, type and CRC take four bytes each, so 12 is the smallest chunk. This check also
    // keeps the subtraction in the next one from wrapping.
    if (png.size() - pos < 12) return fail(error, "truncated chunk");
    uint32_t len = be32(&png[pos]);
    if (png.size() - pos - 12 < len) return fail(error, "chunk length past the end");
    std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    const uint8_t* data = &png[pos + 8];
    // The CRC covers the type and the data but not the length field, hence len + 4.
    uint32_t crc = static_cast<uint32_t>(crc32(0, &png[pos + 4], len + 4));
    if (crc != be32(data + len)) return fail(error, "bad CRC in " + type);
    if (!seen_header && type != "IHDR") return fail(error, "first chunk is not IHDR");
    if (type == "IHDR") {
      if (seen_header || len != 13) return fail(error, "bad IHDR");
      seen_header = true;
      out.width = be32(data);
      out.height = be32(data + 4);
      if (data[8] != 8 || (data[9] != 0 && data[9] != 2) || data[10] || data[11] || data[12]) {
        return fail(error, "unsupported IHDR fields");
      }
      out.color = data[9] == 2;
    } else if (type == "IDAT") {
      // The zlib stream may be split at any byte between IDAT chunks, so the pieces are joined
      // before inflating.
      idat.insert(idat.end(), data, data + len);
    } else if (type == "IEND") {
      seen_end = true;
    }
    pos += 12 + len;
  }
  if (!seen_end) return fail(error, "no IEND");
  const size_t bpp = out.color ? 3 : 1;
  const size_t row = out.width * bpp;
  // Every row is preceded by its filter byte: a 3 x 2 RGB image has rows of 9 bytes and must
  // inflate to exactly 20.
  std::vector<uint8_t> raw((row + 1) * out.height + 1);  // one spare byte detects excess data
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK) {
    return fail(error, "zlib stream does not inflate");
  }
  if (raw_len != (row + 1) * out.height) return fail(error, "wrong inflated size");
  // The row above the first one counts as zeros.
  std::vector<uint8_t> prev(row, 0);
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint8_t* line = &raw[y * (row + 1)];
    std::vector<uint8_t> cur(line + 1, line + 1 + row);
    for (size_t i = 0; i < row; ++i) {
      // `cur` is rewritten in place from left to right, so the left neighbour is already
      // unfiltered, as the filters require. Neighbours left of the image are 0.
      int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      switch (line[0]) {
        case 0:
          break;
        case 1:
          // Sums wrap modulo 256: 200 + 100 gives 44.
          cur[i] = static_cast<uint8_t>(cur[i] + a);
          break;
        case 2:
          cur[i] = static_cast<uint8_t>(cur[i] + b);
          break;
        case 3:
          // The sum is halved as an int, before any wrapping; cutting it to a byte first would
          // lose the carry.
          cur[i] = static_cast<uint8_t>(cur[i] + (a + b) / 2);
          break;
        case 4:
          cur[i] = static_cast<uint8_t>(cur[i] + paeth(a, b, c));
          break;
        default:
          return fail(error, "bad filter type");
      }
    }
    out.pixels.insert(out.pixels.end(), cur.begin(), cur.end());
    prev = std::move(cur);
  }
  return out;
}

std::optional<bool> pngcheck_accepts(std::span<const uint8_t> png, std::string* output) {
  const char* tool = "/usr/bin/pngcheck";
  if (!std::filesystem::exists(tool)) return std::nullopt;
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path();
  auto path = dir / ("tavlo_pngcheck_" + std::to_string(rd()) + ".png");
  auto log = dir / ("tavlo_pngcheck_" + std::to_string(rd()) + ".txt");
  {
    // The inner scope closes the file, so all bytes are flushed before the tool opens it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  std::string cmd = std::string(tool) + " '" + path.string() + "' > '" + log.string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  if (output) {
    std::ifstream f(log);
    output->assign(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::remove(path);
  std::filesystem::remove(log);
  return rc == 0;
}

}  // namespace tavlo_test
