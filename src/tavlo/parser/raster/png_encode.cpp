/*
 * Unpacks packed image samples into gray or RGB bytes and writes such bytes out as a PNG held
 * wholly in memory. image_pixels checks all sizes first, then reads each component, scales it and
 * hands the pixel to the colour space, which appends the output bytes. encode is a thin layer over
 * encode_rows: it checks the buffer length and supplies a callback that copies rows. encode_rows
 * pulls rows from the callback top to bottom through one zlib stream, then frames the result with
 * write_chunk in the order IHDR, IDAT, IEND.
 */
#include "tavlo/parser/raster/png_encode.h"

#include <zlib.h>

#include <algorithm>

#include "tavlo/limits.h"

namespace tavlo::parser::png_encode {
namespace {

// False on overflow, when out holds the wrapped product and must not be used.
bool mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Sample k of pixel x: starts at bit (x * n + k) * bits of its row, most significant bit first.
uint32_t read_sample(const uint8_t* row, uint64_t bit, uint8_t bits) {
  const uint8_t* p = row + bit / 8;
  switch (bits) {
    case 16:
      return static_cast<uint32_t>(p[0]) << 8 | p[1];
    case 8:
      return p[0];
    default: {
      // Widths 1, 2 and 4 divide 8, so a sample never crosses a byte. With bits = 2 and bit = 4
      // the shift is 8 - 2 - 4 = 2 and the mask is 3, which picks the third pair from the top.
      unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      return (p[0] >> shift) & ((1u << bits) - 1);
    }
  }
}

}  // namespace

std::optional<Pixels> image_pixels(uint32_t width, uint32_t height, uint8_t bits_per_component,
                                   const backend::ImageColorSpace& color_space,
                                   std::optional<std::span<const float>> decode,
                                   std::span<const uint8_t> samples) {
  const uint8_t bits = bits_per_component;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
  if (width == 0 || height == 0) return std::nullopt;
  uint64_t pixel_count = 0;
  if (!mul(width, height, pixel_count) || pixel_count > limits::kMaxImagePixels) {
    return std::nullopt;
  }

  const size_t n = color_space.components();
  uint64_t row_bits = 0;
  uint64_t needed = 0;
  if (!mul(static_cast<uint64_t>(width) * n, bits, row_bits)) return std::nullopt;
  // Rounded up because rows start on byte boundaries: ten 1-bit gray pixels take 10 bits, so 2
  // bytes.
  const uint64_t row_bytes = row_bits / 8 + (row_bits % 8 != 0);
  // Surplus sample bytes are accepted and ignored; with too few, the reads in the loop below would
  // run past the buffer.
  if (!mul(row_bytes, height, needed) || samples.size() < needed) return std::nullopt;

  const bool color = !color_space.gray_output();
  const float max = static_cast<float>((1u << bits) - 1);
  // A Decode list that is too short is ignored as a whole, not applied to the components it
  // covers.
  const bool use_decode = decode.has_value() && decode->size() >= 2 * n;
  const bool indexed = color_space.kind() == backend::ImageColorSpace::Kind::Indexed;

  Pixels result;
  result.color = color;
  result.data.reserve(pixel_count * (color ? 3 : 1));
  float values[4];
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = samples.data() + static_cast<uint64_t>(y) * row_bytes;
    for (uint32_t x = 0; x < width; ++x) {
      for (size_t k = 0; k < n; ++k) {
        float raw =
            static_cast<float>(read_sample(row, (static_cast<uint64_t>(x) * n + k) * bits, bits));
        if (use_decode) {
          float dmin = (*decode)[2 * k];
          float dmax = (*decode)[2 * k + 1];
          // Maps 0..max linearly onto dmin..dmax. An inverting list [1 0] turns the 8-bit sample
          // 51 into 1 + 51 * (0 - 1) / 255 = 0.8.
          values[k] = dmin + raw * (dmax - dmin) / max;
        } else {
          // An indexed sample is a palette position and stays unscaled; other samples are brought
          // to 0..1.
          values[k] = indexed ? raw : raw / max;
        }
      }
      if (!color_space.push_pixel(std::span<const float>(values, n), result.data)) {
        return std::nullopt;
      }
    }
  }
  return result;
}

void write_chunk(std::vector<uint8_t>& out, const std::array<uint8_t, 4>& type,
                 std::span<const uint8_t> data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The checksum runs over type and data but not the length, as PNG requires.
  uLong crc = crc32_z(0L, type.data(), type.size());
  // zlib treats a null buffer as a request for the initial value, so an empty chunk (IEND, whose
  // span may carry no pointer) must not reach it.
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
  put_u32(out, static_cast<uint32_t>(crc));
}

std::optional<std::vector<uint8_t>> encode(uint32_t width, uint32_t height, bool color,
                                           std::span<const uint8_t> pixels) {
  if (width == 0 || height == 0) return std::nullopt;
  const uint64_t row_size = static_cast<uint64_t>(width) * (color ? 3 : 1);
  uint64_t expected = 0;
  // The length must match exactly, so the subspan taken for each row below stays inside the
  // buffer.
  if (!mul(row_size, height, expected) || pixels.size() != expected) return std::nullopt;
  return encode_rows(width, height, color, kDefaultLevel, [&](uint32_t y, std::span<uint8_t> row) {
    auto src = pixels.subspan(static_cast<size_t>(y * row_size), static_cast<size_t>(row_size));
    std::copy(src.begin(), src.end(), row.begin());
  });
}

std::optional<std::vector<uint8_t>> encode_rows(
    uint32_t width, uint32_t height, bool color, int level,
    const std::function<void(uint32_t y, std::span<uint8_t> row)>& row) {
  if (width == 0 || height == 0) return std::nullopt;
  const size_t row_size = static_cast<size_t>(width) * (color ? 3 : 1);

  std::vector<uint8_t> out;
  static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));

  std::vector<uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  header.push_back(8);                     // bit depth
  header.push_back(color ? 2 : 0);         // colour type: RGB or gray
  header.insert(header.end(), {0, 0, 0});  // compression, filter and interlace methods
  write_chunk(out, {'I', 'H', 'D', 'R'}, header);

  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return std::nullopt;  // no memory, or not a zlib level
  // Ended however this function is left: growing the output below can throw.
  struct DeflateEnd {
    z_stream& z;
    ~DeflateEnd() { deflateEnd(&z); }
  } const end{z};
  std::vector<uint8_t> compressed;
  std::vector<uint8_t> scanline(row_size + 1);
  uint8_t chunk[1 << 16];
  // Runs deflate until it leaves room in the output block, which shows that nothing more is
  // waiting for this call. When finishing, Z_OK means the stream is not complete yet, so the loop
  // goes on until another code comes back.
  auto pump = [&](int flush) {
    int rc;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      compressed.insert(compressed.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
    return rc;
  };
  for (uint32_t y = 0; y < height; ++y) {
    scanline[0] = 0;  // filter type None
    // The callback gets the span after the filter byte, so it fills exactly row_size bytes of
    // pixels.
    row(y, std::span<uint8_t>(scanline).subspan(1));
    // The one scanline buffer can be reused for each row because pump returns only after deflate
    // has consumed its input.
    z.next_in = scanline.data();
    z.avail_in = static_cast<uInt>(scanline.size());
    pump(Z_NO_FLUSH);
  }
  const int rc = pump(Z_FINISH);
  if (rc != Z_STREAM_END) return std::nullopt;
  // The compressed data is gathered first because a chunk states its length ahead of its bytes.
  write_chunk(out, {'I', 'D', 'A', 'T'}, compressed);
  write_chunk(out, {'I', 'E', 'N', 'D'}, {});
  return out;
}

}  // namespace tavlo::parser::png_encode
