/*
 * Covers both sides of a rendering comparison. One side writes a one-page PDF around a content
 * stream and loads it from memory; the other has a peer tool render a PDF file to a temporary PPM
 * and reads that back. Both kinds of rendering end up as RgbImage, which the pixel measure
 * compares with a tolerance for small shifts and shades.
 */
#include "support/raster_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>

#include "support/pdf_builder.h"

namespace tavlo_test {

std::string one_page_pdf(std::string_view content, std::string_view resources,
                         std::string_view media_box, std::string_view page_entries,
                         const std::vector<std::string>& objects) {
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [" + std::string(media_box) +
                 "] /Contents 4 0 R /Resources << " + std::string(resources) + " >> " +
                 std::string(page_entries) + " >>";
  b.objects[4] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                 std::string(content) + "\nendstream";
  // Numbers 1 to 4 are taken by the catalog, page tree, page and content, so `resources` can name
  // the first extra object as "5 0 R".
  uint32_t num = 5;
  for (const auto& o : objects) b.objects[num++] = o;
  return b.classic();
}

std::unique_ptr<tavlo::parser::backend::RawBackend> load_pdf(std::string_view bytes) {
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(data, std::nullopt);
  // A failed load becomes a null pointer, which the caller has to check; the reason is not passed
  // on.
  if (!backend) return nullptr;
  return std::move(*backend);
}

// Alpha is dropped, not blended, so a transparent pixel keeps its stored colour.
RgbImage rgb_of_rgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  RgbImage out{width, height, {}};
  out.rgb.reserve(size_t{width} * height * 3);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out.rgb.insert(out.rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  }
  return out;
}

namespace {

std::optional<RgbImage> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string magic;
  uint32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to look like whitespace.
  in.get();
  if (magic != "P6" || max != 255 || w == 0 || h == 0) return std::nullopt;
  RgbImage out{w, h, std::vector<uint8_t>(size_t{w} * h * 3)};
  in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
  // A file with fewer pixel bytes than its header promises fails the read and is refused.
  if (!in) return std::nullopt;
  return out;
}

// Smallest over the 3 x 3 neighbourhood of (x, y) in `other` of the largest channel difference.
int nearest_difference(const RgbImage& img, uint32_t x, uint32_t y, const RgbImage& other) {
  const uint8_t* p = &img.rgb[(size_t{y} * img.width + x) * 3];
  // One above the largest possible difference, so the first neighbour inside the other image
  // always replaces it.
  int best = 256;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      int ox = int(x) + dx, oy = int(y) + dy;
      if (ox < 0 || oy < 0 || ox >= int(other.width) || oy >= int(other.height)) continue;
      const uint8_t* q = &other.rgb[(size_t(oy) * other.width + size_t(ox)) * 3];
      int d = std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
      best = std::min(best, d);
    }
  }
  return best;
}

}  // namespace

std::optional<RgbImage> peer_render(const std::string& tool, const std::string& pdf_path, int dpi) {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path() /
              ("tavlo_peer_" + std::to_string(rd()) + "_" + std::to_string(rd()));
  std::string out = base.string() + ".ppm";
  std::ostringstream cmd;
  if (tool == "pdftoppm") {
    // pdftoppm takes a name without extension and adds .ppm itself, and -singlefile keeps the page
    // number out of it; mutool is given the full name. Both therefore write to `out`.
    cmd << "pdftoppm -q -r " << dpi << " -f 1 -l 1 -singlefile '" << pdf_path << "' '"
        << base.string() << "'";
  } else {
    cmd << "mutool draw -q -r " << dpi << " -o '" << out << "' '" << pdf_path << "' 1";
  }
  cmd << " >/dev/null 2>&1";
  // Both tools report errors they recovered from (an unknown pattern, say) in their exit
  // status while still writing the page, so the page itself is the judge.
  (void)std::system(cmd.str().c_str());
  // If the tool is not installed or wrote nothing, there is no file to open and the result is
  // none.
  auto image = read_ppm(out);
  std::filesystem::remove(out);
  return image;
}

uint64_t differing_pixels(const RgbImage& a, const RgbImage& b) {
  const uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  uint64_t count = uint64_t{a.width} * a.height - uint64_t{w} * h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Both directions are needed. For a lone black pixel in b over a white a, the pixel of a
      // finds white next to it in b and passes, while the pixel of b finds only white in a and
      // differs by 255. An edge moved by one pixel passes both ways.
      if (nearest_difference(a, x, y, b) > 48 || nearest_difference(b, x, y, a) > 48) ++count;
    }
  }
  return count;
}

void write_ppm(const RgbImage& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  // The single newline after 255 is the separator read_ppm() consumes before the pixels.
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.rgb.data()),
            static_cast<std::streamsize>(image.rgb.size()));
}

}  // namespace tavlo_test
