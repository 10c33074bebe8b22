// Test helpers for the page rasterizer: one-page PDFs written around a content stream, and the
// renderings of the peer tools with the pixel measure they are compared by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/pdf_builder.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raster/rastered_page.h"

namespace tavlo_test {

// A one-page PDF: the content stream (uncompressed), the page's /Resources text, its
// /MediaBox and any further page entries. `objects` are written as objects 5, 6, ...
std::string one_page_pdf(std::string_view content, std::string_view resources = "",
                         std::string_view media_box = "0 0 144 192",
                         std::string_view page_entries = "",
                         const std::vector<std::string>& objects = {});

std::unique_ptr<tavlo::parser::backend::RawBackend> load_pdf(std::string_view bytes);

// One pixel of a rendered page, alpha left out.
struct Rgb8 {
  uint8_t r, g, b;
  bool operator==(const Rgb8&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb8& c) {
  return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
inline constexpr Rgb8 kWhite{255, 255, 255};
inline constexpr Rgb8 kBlack{0, 0, 0};

inline Rgb8 pixel(const tavlo::parser::raster::RasteredPage& page, uint32_t x, uint32_t y) {
  const uint8_t* p = &page.rgba.at((size_t{y} * page.width + x) * 4);
  return {p[0], p[1], p[2]};
}

// 8-bit RGB pixels, rows from the top.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

RgbImage rgb_of_rgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// Page 1 of a PDF file rendered by "pdftoppm" or "mutool" at a DPI; none when the tool fails.
std::optional<RgbImage> peer_render(const std::string& tool, const std::string& pdf_path, int dpi);

// Pixels whose largest channel difference from every pixel of the other image within one pixel
// exceeds 48, counted both ways (a pixel is counted once when either direction fails). Images
// of different sizes compare over their common area, with the rest counted as different.
uint64_t differing_pixels(const RgbImage& a, const RgbImage& b);

// Writes a binary PPM, for looking at a failure.
void write_ppm(const RgbImage& image, const std::string& path);

}  // namespace tavlo_test
