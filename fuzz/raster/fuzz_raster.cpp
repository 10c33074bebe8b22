// Fuzzes page rendering. Input: a content stream, optionally followed by a NUL byte and a blob
// that serves both as the data of a JPEG image and as an embedded font program. The content is
// painted on a 48 x 48 point page at 72 dpi whose resources hold a graphics state, colour spaces,
// images (a stencil mask, gray samples with a soft mask, RGB samples and the JPEG) and fonts (a
// standard font drawn by its substitute, a Type 3 font, and the blob embedded as TrueType, bare
// CFF and Type 1 programs) and a form holding the content once more, so that every operator of
// the painter has something to find, within a page and within a form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raster/render.h"

namespace {

std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string build_pdf(const std::string& content, const std::string& jpeg) {
  const std::string img = "/Type /XObject /Subtype /Image ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 48] /Contents 4 0 R /Resources << "
      "/ExtGState << /G0 << /ca 0.5 /CA 0.25 /LW 2 >> >> "
      "/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] /CS1 [/Separation /S "
      "/DeviceGray 9 0 R] >> "
      "/XObject << /Im0 5 0 R /Im1 6 0 R /Im2 7 0 R /Im3 8 0 R /Fm0 22 0 R >> "
      "/Font << /F0 11 0 R /F1 12 0 R /F2 13 0 R /F3 14 0 R /F4 15 0 R >> >> >>",
      stream("", content),
      stream(img + "/Width 8 /Height 8 /BitsPerComponent 1 /ImageMask true",
             std::string("\x0F\xF0\x0F\xF0\xAA\x55\xAA\x55", 8)),
      stream(img + "/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 10 0 R",
             std::string(16, '\x80')),
      stream(img + "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
             std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12)),
      stream(img + "/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                   "/Filter /DCTDecode",
             jpeg),
      "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>",
      stream(img + "/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray",
             std::string("\x00\x40\x80\xff\x00\x40\x80\xff\x00\x40\x80\xff\x00\x40\x80\xff", 16)),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /B "
      "/uni0043 /space] >> >>",
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << >> /FirstChar 65 /LastChar 66 /Widths [500 1000] /Resources << >> >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /Emb /FirstChar 65 /LastChar 66 /Widths [500 "
      "0] /FontDescriptor 16 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /EmbC /FontDescriptor 17 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /EmbT /Encoding /WinAnsiEncoding "
      "/FontDescriptor 18 0 R >>",
      "<< /Type /FontDescriptor /FontName /Emb /Flags 4 /FontFile2 19 0 R >>",
      "<< /Type /FontDescriptor /FontName /EmbC /Flags 32 /FontFile3 20 0 R >>",
      "<< /Type /FontDescriptor /FontName /EmbT /Flags 32 /FontFile 21 0 R >>",
      stream("", jpeg),
      stream("/Subtype /Type1C", jpeg),
      stream("", jpeg),
      // The content again as a form: scaled and clipped, with the fonts /F0 and /F1 swapped,
      // and naming itself.
      stream("/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Matrix [0.5 0 0 0.5 4 4] "
             "/Resources << /Font << /F0 12 0 R /F1 11 0 R >> /XObject << /Fm0 22 0 R /Im0 5 0 R "
             "/Im3 8 0 R >> /ExtGState << /G0 << /ca 0.25 >> >> >>",
             content),
  };
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    std::string n = std::to_string(off);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string content = input.substr(0, nul);
  const std::string jpeg = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  const std::string pdf = build_pdf(content, jpeg);
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()),
      std::nullopt);
  if (!backend) std::abort();  // the wrapper is always a loadable file
  using namespace tavlo::parser::raster;
  auto page = render_page(**backend, 1, RasterOptions{72, Region::Crop});
  if (!page) return 0;
  if (page->width != 48 || page->height != 48 || page->rgba.size() != 48 * 48 * 4) std::abort();
  for (size_t i = 3; i < page->rgba.size(); i += 4) {
    if (page->rgba[i] != 255) std::abort();  // the canvas stays opaque
  }
  return 0;
}
