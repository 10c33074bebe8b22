#include "tavlo/parser/raster/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/form_xobject.h"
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

// Where the painter's operations come from. The page's content is read and lexed once to be
// counted: a page that paints an XObject, or that fits in one piece, is then held whole with its
// forms expanded; a larger page is lexed again when painted and handed over a piece at a time,
// so that it holds one piece of operations rather than all of them.
class PageOperations {
 public:
  static Result<PageOperations> read(const backend::PdfBackend& backend, backend::ObjectId page,
                                     size_t piece_ops) {
    TAVLO_TRY_ASSIGN(std::unique_ptr<backend::PageContentReader> content,
                     backend.read_page_content(page));
    // The first piece is kept in case it is the only one.
    std::optional<raw::ContentOps> first;
    size_t pieces = 0;
    size_t own_ops = 0;
    bool paints_xobject = false;
    const size_t lost = content->lex(piece_ops, [&](raw::ContentOps& piece) {
      ++pieces;
      own_ops += piece.size();
      paints_xobject = paints_xobject || form_xobject::paints_xobjects(piece);
      if (pieces == 1) {
        first = std::move(piece);
      } else {
        first.reset();
      }
    });

    PageOperations source;
    if (pieces <= 1 || paints_xobject) {
      backend::PageContentOps own{{}, lost};
      if (first) {
        own.ops = std::move(*first);
      } else if (pieces > 1) {
        content->lex(SIZE_MAX, [&](raw::ContentOps& whole) { own.ops = std::move(whole); });
      }
      content.reset();
      form_xobject::ExpandedPage expanded =
          form_xobject::expand_page_operations(backend, page, std::move(own));
      source.undecodable_content_streams_ = expanded.undecodable_content_streams;
      source.whole_ = std::move(expanded.ops);
      return source;
    }
    // The page waits for room for the one piece it will hold.
    form_xobject::admit_page_operations(std::min(own_ops, piece_ops));
    source.undecodable_content_streams_ = lost;
    source.content_ = std::move(content);
    source.piece_ops_ = piece_ops;
    return source;
  }

  // The page's content streams that could not be decoded, and its forms' (see ExpandedPage).
  size_t undecodable_content_streams() const { return undecodable_content_streams_; }

  // Hands the operations to `take` in order, in one or more spans; once.
  template <class Take>
  void hand_over(Take&& take) {
    if (whole_) {
      take(std::span<const raw::ContentOp>(*whole_));
      whole_.reset();
      return;
    }
    if (!content_) return;
    content_->lex(piece_ops_,
                  [&](raw::ContentOps& piece) { take(std::span<const raw::ContentOp>(piece)); });
    content_.reset();
  }

 private:
  PageOperations() = default;

  std::optional<raw::ContentOps> whole_;
  std::unique_ptr<backend::PageContentReader> content_;
  size_t piece_ops_ = 0;
  size_t undecodable_content_streams_ = 0;
};

}  // namespace

Result<PageSetup> page_setup(const backend::PdfBackend& backend, uint32_t page,
                             const RasterOptions& options) {
  const auto& pages = backend.pages();
  auto it = pages.find(page);
  if (it == pages.end()) {
    return Error::page_out_of_range(page, static_cast<uint32_t>(pages.size()));
  }
  const float dpi = options.dpi;
  if (!std::isfinite(dpi) || !(dpi > 0.0f)) {
    return Error::rendering(fmt::format("dpi must be positive, got {}", display_f32(dpi)));
  }
  const backend::PageBox box =
      options.region == Region::Crop ? backend.crop_box(it->second) : backend.page_box(it->second);
  int32_t rotation = backend.page_rotation(it->second);
  if (rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;

  const float s = dpi / 72.0f;
  const float w = (box.x1 - box.x0) * s;
  const float h = (box.y1 - box.y0) * s;
  uint32_t width = pixel_side(w);
  uint32_t height = pixel_side(h);
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  if (uint64_t{width} * height > limits::kMaxRenderPixels) {
    return Error::rendering(fmt::format("page {} at {} dpi would be {} x {} pixels", page,
                                        display_f32(dpi), width, height));
  }
  if (width > limits::kMaxRenderSide || height > limits::kMaxRenderSide) {
    return Error::rendering(
        fmt::format("page {} at {} dpi would be {} x {} pixels, beyond the side limit of {} pixels",
                    page, display_f32(dpi), width, height, limits::kMaxRenderSide));
  }

  const Transform to_box{s, 0, 0, -s, -box.x0 * s, box.y1 * s};
  Transform turn;
  switch (rotation) {
    case 90:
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
  return PageSetup{it->second, width, height, to_box.then(turn)};
}

Result<RasteredPage> render_page(const backend::PdfBackend& backend, uint32_t page,
                                 const RasterOptions& options, size_t content_piece_ops) {
  TAVLO_TRY_ASSIGN(PageSetup setup, page_setup(backend, page, options));
  auto canvas = Canvas::create(setup.width, setup.height);
  if (!canvas) {
    return Error::rendering(
        fmt::format("cannot allocate {} x {} pixels", setup.width, setup.height));
  }
  TAVLO_TRY_ASSIGN(
      PageOperations operations,
      PageOperations::read(backend, setup.page, std::max<size_t>(content_piece_ops, 1)));
  const uint32_t lost = static_cast<uint32_t>(std::min<size_t>(
      operations.undecodable_content_streams(), std::numeric_limits<uint32_t>::max()));
  Painter painter(backend, setup.page, std::move(canvas), setup.device, lost);
  operations.hand_over([&](std::span<const raw::ContentOp> ops) {
    for (const auto& op : ops) painter.run(op);
  });
  return std::move(painter).finish();
}

}  // namespace tavlo::parser::raster
