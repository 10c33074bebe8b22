#include "tavlo/parser/raster/jpeg.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tavlo/limits.h"

namespace tavlo::parser::raster {
namespace {

// libjpeg reports fatal errors by calling error_exit, whose default ends the process. Ours jumps
// back to the decoding function instead. Between setjmp and the longjmp only plain C data is
// alive (no destructor would run), which is why the decoding below is written in C style and
// hands its result over in malloc'ed memory.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr, int) {}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > limits::kMaxJpegScans) on_error(cinfo);
}

struct Decoded {
  unsigned char* pixels;  // malloc'ed, width * height * components
  JDIMENSION width;
  JDIMENSION height;
  int components;  // 3 for RGB, 4 for CMYK
  int inverted;    // CMYK stored inverted (Adobe)
};

// 0 on success with `out` filled; -1 on any failure, with nothing left allocated.
int decode_c(const unsigned char* data, unsigned long size, Decoded* out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  // Declared before setjmp and only written through the pointer, so its value after a longjmp
  // is the one stored last.
  unsigned char* volatile pixels = nullptr;

  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  if (setjmp(err.jump)) {
    std::free(pixels);
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = limits::kMaxJpegDecoderMemory;
  progress.progress_monitor = on_progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
    on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
      cinfo.image_width > limits::kMaxJpegSide || cinfo.image_height > limits::kMaxJpegSide ||
      static_cast<unsigned long long>(cinfo.image_width) * cinfo.image_height >
          limits::kMaxImagePixels) {
    on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  const int cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int components = cinfo.output_components;
  if (components != (cmyk ? 4 : 3)) on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  const size_t row = static_cast<size_t>(cinfo.output_width) * components;
  pixels = static_cast<unsigned char*>(std::malloc(row * cinfo.output_height));
  if (!pixels) on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = pixels + row * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  out->pixels = pixels;
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->components = components;
  out->inverted = cmyk && cinfo.saw_Adobe_marker;
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

uint8_t times(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

}  // namespace

std::optional<JpegImage> decode_jpeg(std::span<const uint8_t> data) {
  if (data.empty()) return std::nullopt;
  Decoded d{};
  if (decode_c(data.data(), data.size(), &d) != 0) return std::nullopt;
  // From here on the result lives in C++ memory.
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> owned(d.pixels);
  JpegImage out;
  out.width = d.width;
  out.height = d.height;
  const size_t count = size_t{d.width} * d.height;
  if (d.components == 3) {
    out.rgb.assign(d.pixels, d.pixels + count * 3);
    return out;
  }
  out.rgb.resize(count * 3);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = d.pixels + 4 * i;
    // White is 255 - c as stored plainly, c itself as Adobe stores it.
    unsigned c = d.inverted ? p[0] : 255u - p[0];
    unsigned m = d.inverted ? p[1] : 255u - p[1];
    unsigned y = d.inverted ? p[2] : 255u - p[2];
    unsigned k = d.inverted ? p[3] : 255u - p[3];
    out.rgb[3 * i] = times(c, k);
    out.rgb[3 * i + 1] = times(m, k);
    out.rgb[3 * i + 2] = times(y, k);
  }
  return out;
}

}  // namespace tavlo::parser::raster
