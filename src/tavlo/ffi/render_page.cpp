// The page rendering export: one page of the file as PNG bytes, with an optional JSON report of
// what was left unpainted.
#include "tavlo/ffi/render_page.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "morvel_shared/ffi.h"
#include "morvel_shared/json/writer.h"
#include "tavlo/ffi/document.h"
#include "tavlo/ffi/error.h"
#include "tavlo/ffi/export.h"
#include "tavlo/ffi/raster_options.h"

namespace tavlo::ffi {

std::string render_report(const parser::raster::RasteredPage& page) {
  std::string out;
  morvel_shared::json::Writer w(out, /*compact=*/true);
  w.begin_object();
  w.key("gaps");
  w.begin_object();
  w.key("images");
  w.uint(page.images);
  w.key("inline_images");
  w.uint(page.inline_images);
  w.key("shadings");
  w.uint(page.shadings);
  w.key("text_runs");
  w.uint(page.text_runs);
  w.key("undecodable_content_streams");
  w.uint(page.undecodable_content_streams);
  w.end_object();
  w.key("height");
  w.uint(page.height);
  w.key("substituted_text_runs");
  w.uint(page.substituted_text_runs);
  w.key("width");
  w.uint(page.width);
  w.end_object();
  return out;
}

}  // namespace tavlo::ffi

namespace {

namespace shared = morvel_shared::ffi;

// The PNG and the report of a successful render, before either is handed to the caller.
struct Rendered {
  std::vector<uint8_t> png;
  std::string report;
};

shared::FfiResult<Rendered> render(const TavloDocument& doc, int32_t page,
                                   const char* options_json) {
  tavlo::parser::raster::RasterOptions options;
  if (options_json != nullptr) {
    auto text = shared::c_str_utf8(options_json);
    if (!text) return std::move(text).error();
    auto read = tavlo::ffi::raster_options_from_json(*text);
    if (!read) return std::move(read).error();
    options = *read;
  }
  if (!doc.held.parser) {
    return shared::ErrorPair{tavlo::ffi::kRenderingKind,
                             "this document handle holds no parser to render with"};
  }
  const uint32_t number = static_cast<uint32_t>(std::max<int32_t>(page, 0));
  auto rastered = doc.held.parser->render_page(number, options);
  if (!rastered) return tavlo::ffi::ffi_err(std::move(rastered).error());
  Rendered out;
  out.report = tavlo::ffi::render_report(*rastered);
  out.png = rastered->to_png();
  return out;
}

struct CStringFree {
  void operator()(char* text) const noexcept { shared::free_c_string(text); }
};

}  // namespace

extern "C" {

uint8_t* tavlo_render_page(const TavloDocument* doc, int32_t page, const char* options_json,
                           size_t* out_len, char** out_report) {
  return shared::guarded_export<uint8_t*>(nullptr, [&]() -> shared::FfiResult<uint8_t*> {
    // The argument check comes first: with no place to store a length, nothing but the error slot
    // may be written. Its message is built here, behind the barrier, like every other.
    if (doc == nullptr || out_len == nullptr) {
      return shared::invalid_argument("doc and out_len must not be null");
    }
    if (out_report != nullptr) *out_report = nullptr;
    *out_len = 0;
    auto rendered = render(*doc, page, options_json);
    if (!rendered) return std::move(rendered).error();
    // Released here unless handed out: copying the PNG may still fail, by error or for lack of
    // memory.
    std::unique_ptr<char, CStringFree> report;
    if (out_report != nullptr) {
      auto text = shared::into_c_string(rendered->report);
      if (!text) return std::move(text).error();
      report.reset(*text);
    }
    auto bytes = shared::into_c_bytes(rendered->png.data(), rendered->png.size());
    if (!bytes) return std::move(bytes).error();
    // Nothing can fail from here on, so the out-parameters are written only on success.
    *out_len = rendered->png.size();
    if (out_report != nullptr) *out_report = report.release();
    return *bytes;
  });
}

}  // extern "C"
