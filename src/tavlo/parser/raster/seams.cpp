#include "tavlo/parser/raster/seams.h"

namespace tavlo::parser::raster::seam {

Result<PageOperations> page_operations(const backend::PdfBackend& backend, backend::ObjectId page) {
  TAVLO_TRY_ASSIGN(auto content, backend.page_content_with_losses(page));
  PageOperations out;
  out.ops = backend.decode_content(content.bytes);
  out.undecodable_content_streams = content.lost_streams;
  return out;
}

}  // namespace tavlo::parser::raster::seam
