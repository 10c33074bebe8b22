// Stand-in for the shared form expansion that the painter builds on: the page's operations with
// form XObjects expanded. Once that module is in the tree this declaration gives way to it and
// the painter calls it directly, so that the page is read by one interpreter only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/parser/backend.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::raster::seam {

// What the form expansion hands to a page's interpreters.
struct PageOperations {
  raw::ContentOps ops;
  // The page's own content streams that were missing or did not decode.
  size_t undecodable_content_streams = 0;
};

// The page's operations. Until the shared form expansion is available, forms are not expanded:
// their "Do" stays in the list and paints nothing.
Result<PageOperations> page_operations(const backend::PdfBackend& backend, backend::ObjectId page);

}  // namespace tavlo::parser::raster::seam
