// Stand-ins for the shared content interpretation that the painter builds on: the page's
// operations with form XObjects expanded, and the text state. The layout interpreter owns both;
// once its modules are in the tree these declarations give way to them and the painter calls
// those directly, so that the page is read by one interpreter only.
#pragma once

#include <array>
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

// The text state parameters, as the shared text state keeps them.
struct TextParams {
  int64_t render_mode = 0;
  float font_size = 12;
  float char_spacing = 0;
  float word_spacing = 0;
  float horizontal_scaling = 1;
  float leading = 0;
  float rise = 0;
};

// The text matrix and the text line matrix (a b c d e f).
struct TextMatrix {
  std::array<float, 6> text_matrix{1, 0, 0, 1, 0, 0};
  std::array<float, 6> line_matrix{1, 0, 0, 1, 0, 0};
};

// One operation applied to the text state: the shared text state's two apply steps. Does nothing
// until that module is available, since nothing on the canvas reads the text state yet.
void apply_text_state(TextParams& params, TextMatrix& matrix, const raw::ContentOp& op);

}  // namespace tavlo::parser::raster::seam
