// Painting one page of a document onto a white canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavlo/error.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/content/clip.h"
#include "tavlo/parser/raster/options.h"
#include "tavlo/parser/raster/rastered_page.h"
#include "tavlo/parser/raster/transform.h"

namespace tavlo::parser::raster {

// Where and how large a page is painted.
struct PageSetup {
  backend::ObjectId page;
  uint32_t width = 0;
  uint32_t height = 0;
  // User space to canvas pixels: the box's top-left corner at the origin, y downwards, turned
  // clockwise by the page's rotation.
  Transform device;
  // For a box far from the origin (clip::page_frame moves its frame), device's translation in
  // double, which the painter composes each cm's with before narrowing (clip::concat_wide).
  std::optional<clip::WideTranslation> wide;
};

// The checks and sizes that come before any allocation: the page number (1-based, in page-tree
// order), the DPI, the box and rotation, and the pixel budget.
Result<PageSetup> page_setup(const backend::PdfBackend& backend, uint32_t page,
                             const RasterOptions& options);

// Paints the page. Fails only before painting starts (see page_setup, the canvas allocation and
// reading the page's content); what cannot be painted is counted in the result.
//
// The page is held whole, its forms expanded, unless it has more than `content_piece_ops`
// operations once expanded: its decoded streams are then lexed again, its forms expanded again,
// and the whole painted a piece of that many operations at a time, as the layout reads such a
// page. Both give the same pixels and counters.
Result<RasteredPage> render_page(const backend::PdfBackend& backend, uint32_t page,
                                 const RasterOptions& options,
                                 size_t content_piece_ops = limits::kContentPieceOps);

}  // namespace tavlo::parser::raster
