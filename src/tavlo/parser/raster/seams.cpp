/*
 * Splits the backend's decoded page content into its operations and the count of lost streams,
 * passing a decoding error on; applying text state changes nothing.
 */
#include "tavlo/parser/raster/seams.h"

#include <utility>

namespace tavlo::parser::raster::seam {

Result<PageOperations> page_operations(const backend::PdfBackend& backend, backend::ObjectId page) {
  TAVLO_TRY_ASSIGN(auto content, backend.decode_page_content(page));
  PageOperations out;
  out.ops = std::move(content.ops);
  out.undecodable_content_streams = content.lost_streams;
  return out;
}

void apply_text_state(TextParams&, TextMatrix&, const raw::ContentOp&) {}

}  // namespace tavlo::parser::raster::seam
