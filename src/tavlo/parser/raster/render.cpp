/*
 * Paints one page in two stages: page_setup works out the size and transform and refuses bad
 * requests, then render_page allocates, reads and paints. The page box is scaled by dpi / 72,
 * flipped so that y runs downwards, and turned by the page's rotation; the painter receives that
 * transform together with the canvas. The operations then go to that one painter in the order they
 * are handed over, and finish yields the result. The limits have to be checked before the canvas
 * is allocated.
 */
#include "tavlo/parser/raster/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/page_pieces.h"
#include "tavlo/parser/raster/canvas.h"
#include "tavlo/parser/raster/display.h"
#include "tavlo/parser/raster/painter.h"

namespace tavlo::parser::raster {
namespace {

// A side in pixels: rounded half away from zero, at least 1 (NaN too), saturating.
uint32_t pixel_side(float v) {
  uint32_t side = morvel_shared::floats::round_to<uint32_t>(v);
  return side < 1 ? 1 : side;
}

}  // namespace

Result<PageSetup> page_setup(const backend::PdfBackend& backend, uint32_t page,
                             const RasterOptions& options) {
  const auto& pages = backend.pages();
  auto it = pages.find(page);
  if (it == pages.end()) {
    return Error::page_out_of_range(page, static_cast<uint32_t>(pages.size()));
  }
  const float dpi = options.dpi;
  // Infinity passes a plain dpi > 0 test, so finiteness is tested as well.
  if (!std::isfinite(dpi) || !(dpi > 0.0f)) {
    return Error::rendering(fmt::format("dpi must be positive, got {}", display_f32(dpi)));
  }
  const backend::PageBox box =
      options.region == Region::Crop ? backend.crop_box(it->second) : backend.page_box(it->second);
  int32_t rotation = backend.page_rotation(it->second);
  // Other values, -90 and 450 among them, count as no turn.
  if (rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;

  // The box in its frame: as narrowed near the origin, taken from its corner far out, where the
  // narrowed numbers would not give its size.
  const clip::PageFrame frame = clip::page_frame(box);
  const clip::Bounds& framed = frame.box;
  // A page unit is 1/72 inch: a 612 x 792 box at 144 dpi gives s = 2 and 1224 x 1584 pixels.
  const float s = dpi / 72.0f;
  const float w = (framed.x1 - framed.x0) * s;
  const float h = (framed.y1 - framed.y0) * s;
  uint32_t width = pixel_side(w);
  uint32_t height = pixel_side(h);
  // Only the canvas sides swap; w and h stay those of the unturned box, which the turns below are
  // written for.
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  // Multiplied in 64 bits, where even two saturated 32-bit sides fit.
  if (uint64_t{width} * height > limits::kMaxRenderPixels) {
    return Error::rendering(fmt::format("page {} at {} dpi would be {} x {} pixels", page,
                                        display_f32(dpi), width, height));
  }
  if (width > limits::kMaxRenderSide || height > limits::kMaxRenderSide) {
    return Error::rendering(
        fmt::format("page {} at {} dpi would be {} x {} pixels, beyond the side limit of {} pixels",
                    page, display_f32(dpi), width, height, limits::kMaxRenderSide));
  }

  // Sends (x0, y1), the box's top-left corner, to (0, 0).
  const Transform to_box{s, 0, 0, -s, -framed.x0 * s, framed.y1 * s};
  Transform turn;
  switch (rotation) {
    case 90:
      // (x, y) goes to (h - y, x), so the top-left corner lands at the top right, (h, 0).
      turn = {0, 1, -1, 0, h, 0};
      break;
    case 180:
      turn = {-1, 0, 0, -1, w, h};
      break;
    case 270:
      turn = {0, -1, 1, 0, 0, w};
      break;
    default:
      break;
  }
  const Transform in_frame = to_box.then(turn);
  if (!frame.wide) return PageSetup{it->second, width, height, in_frame, std::nullopt};
  // Page space to pixels: the frame's translation first, as a cm on the box's transform, composed
  // in double.
  const clip::Matrix box_device{in_frame.a, in_frame.b, in_frame.c,
                                in_frame.d, in_frame.e, in_frame.f};
  clip::Matrix device = box_device;
  std::optional<clip::WideTranslation> wide = clip::WideTranslation{in_frame.e, in_frame.f};
  clip::concat_wide(device, box_device, frame.wide->e, frame.wide->f, wide);
  return PageSetup{it->second, width, height,
                   Transform{device[0], device[1], device[2], device[3], device[4], device[5]},
                   wide};
}

Result<RasteredPage> render_page(const backend::PdfBackend& backend, uint32_t page,
                                 const RasterOptions& options, size_t content_piece_ops) {
  TAVLO_TRY_ASSIGN(PageSetup setup, page_setup(backend, page, options));
  auto canvas = Canvas::create(setup.width, setup.height);
  if (!canvas) {
    return Error::rendering(
        fmt::format("cannot allocate {} x {} pixels: out of memory", setup.width, setup.height));
  }
  TAVLO_TRY_ASSIGN(page_pieces::PageOperations operations,
                   page_pieces::PageOperations::read(backend, setup.page, content_piece_ops));
  // Capped, because a plain cast of 2^32 would report 0 lost streams.
  const uint32_t lost = static_cast<uint32_t>(std::min<size_t>(
      operations.undecodable_content_streams(), std::numeric_limits<uint32_t>::max()));
  Painter painter(backend, setup.page, std::move(canvas), setup.device, lost, setup.wide);
  // One painter takes all the pieces, so its state carries over from one piece to the next.
  operations.hand_over([&](std::span<const raw::ContentOp> ops) {
    for (const auto& op : ops) painter.run(op);
  });
  return std::move(painter).finish();
}

}  // namespace tavlo::parser::raster
