#include "tavlo/parser/layout/page_spans.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "tavlo/parser/content/clip.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/content/lattice.h"
#include "tavlo/parser/content/page_pieces.h"
#include "tavlo/parser/content/vector_graphics.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/image_coverage.h"
#include "tavlo/parser/layout/ocr_layer.h"
#include "tavlo/parser/layout/page_turn.h"
#include "tavlo/parser/layout/text_pass.h"

namespace tavlo::parser::layout {
namespace {

constexpr std::string_view kPageSpansLogTarget = "tavlo::parser::layout";

uint32_t count_u32(size_t n) {
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(n);
}

// The lattice grids and rule stacks of the graphics pass's lines.
ruled_rows::PageRulings rulings_of(const std::vector<vector_graphics::GraphicsLine>& lines) {
  ruled_rows::PageRulings rulings;
  rulings.grids = lattice::infer_grids(lines, lattice::LatticeConfig{});
  rulings.rule_stacks = ruled_rows::rule_stacks(lines);
  TAVLO_LOG_DEBUG(kPageSpansLogTarget,
                  "page has {} painted vector line segments; {} lattice grid(s) inferred",
                  lines.size(), rulings.grids.size());
  return rulings;
}

backend::PageBox page_box(const clip::Bounds& b) {
  return backend::PageBox{b.x0, b.y0, b.x1, b.y1};
}

uint16_t shown_turn(const backend::PdfBackend& backend, backend::ObjectId page) {
  return page_turn::shown_turn(backend.page_rotation(page));
}

// A page read in parts: each part's spans and vertical runs, turned with the ruling lines into its
// own upright frame, the parts top first as the page is shown (by their runs' highest start).
std::vector<PagePart> parts_of(const std::vector<vector_graphics::GraphicsLine>& lines,
                               TextPassResult& text, uint16_t shown) {
  const size_t count = text.part_turns.size();
  std::vector<std::vector<page_turn::RunDirection>> directions(count);
  std::vector<std::vector<page_turn::AlongRun>> along(count);
  std::vector<float> tops(count, -std::numeric_limits<float>::infinity());
  size_t next_along = 0;
  for (size_t i = 0; i < text.spans.size() && i < text.part_of.size(); ++i) {
    const size_t part = text.part_of[i];
    if (part >= count) continue;
    while (next_along < text.along.size() && text.along[next_along].span < i) ++next_along;
    if (next_along < text.along.size() && text.along[next_along].span == i) {
      page_turn::AlongRun run = text.along[next_along];
      run.span = directions[part].size();
      along[part].push_back(run);
    }
    const clip::Point start =
        page_turn::turn_point(shown, text.crop_box, {text.spans.x(i), text.spans.y(i)});
    tops[part] = morvel_shared::floats::max_skip_nan(tops[part], start.y);
    directions[part].push_back(i < text.directions.size() ? text.directions[i]
                                                          : page_turn::RunDirection::Other);
  }
  text.directions = {};
  // Moved, not copied: the page's spans are held once while the parts take them.
  std::vector<SpanList> spans = std::move(text.spans).split(text.part_of, count);
  std::vector<size_t> order(count);
  for (size_t p = 0; p < count; ++p) order[p] = p;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return morvel_shared::floats::total_less(tops[b], tops[a]);
  });
  std::vector<PagePart> parts;
  parts.reserve(count);
  for (const size_t p : order) {
    std::vector<vector_graphics::GraphicsLine> turned_lines = lines;
    std::vector<clip::Bounds> rects;
    clip::Bounds box = text.crop_box;
    const uint16_t turn = text.part_turns[p];
    page_turn::turn_page(turn, spans[p], along[p], turned_lines, rects, box);
    page_turn::stand_turned_runs(turn, spans[p], directions[p]);
    directions[p] = {};
    parts.push_back(PagePart{std::move(spans[p]), rulings_of(turned_lines), turn, page_box(box)});
  }
  return parts;
}

// The interpretation of a page from its graphics pass's lines and its text pass, and the
// analyzer's counters that come from them. Here, and only here, a page whose text runs turned is
// turned to read upright: every later stage sees its spans, rulings and box in that frame. A page
// whose text forms lines in more than one direction is cut into parts, each turned on its own.
InterpretedPage interpretation_of(LayoutAnalyzer& analyzer,
                                  std::vector<vector_graphics::GraphicsLine> lines,
                                  TextPassResult text, uint16_t shown) {
  if (!text.part_turns.empty()) {
    const ImageCoverage coverage = layout::image_coverage(text.image_rects, text.crop_box);
    analyzer.image_coverage = coverage.coverage;
    analyzer.ruled_tables = 0;
    InterpretedPage page;
    page.invisible_text_ratio = text.invisible_text_ratio;
    page.has_full_page_image = coverage.has_full_page_image;
    page.turn = shown;
    page.box = page_box(page_turn::turn_bounds(shown, text.crop_box, text.crop_box));
    page.frame = page_box(text.crop_box);
    page.parts = parts_of(lines, text, shown);
    size_t grids = 0;
    for (const PagePart& part : page.parts) grids += part.rulings.grids.size();
    analyzer.ruled_grids = count_u32(grids);
    return page;
  }
  const clip::Bounds frame = text.crop_box;
  page_turn::turn_page(text.turn, text.spans, text.along, lines, text.image_rects, text.crop_box);
  page_turn::stand_turned_runs(text.turn, text.spans, text.directions);
  text.along = {};
  text.directions = {};
  ruled_rows::PageRulings rulings = rulings_of(lines);
  lines = {};
  const ImageCoverage coverage = layout::image_coverage(text.image_rects, text.crop_box);
  analyzer.image_coverage = coverage.coverage;
  analyzer.ruled_grids = count_u32(rulings.grids.size());
  analyzer.ruled_tables = 0;
  const clip::Bounds& b = text.crop_box;
  InterpretedPage page;
  page.spans = std::move(text.spans);
  page.rulings = std::move(rulings);
  page.invisible_text_ratio = text.invisible_text_ratio;
  page.has_full_page_image = coverage.has_full_page_image;
  page.turn = text.turn;
  page.box = page_box(b);
  page.frame = page_box(frame);
  return page;
}

}  // namespace

backend::PageBox framed_crop_box(const backend::PdfBackend& backend, backend::ObjectId page) {
  const clip::Bounds box = clip::page_frame(backend.crop_box(page)).box;
  return backend::PageBox{box.x0, box.y0, box.x1, box.y1};
}

InterpretedPage LayoutAnalyzer::parse_operations(std::span<const raw::ContentOp> ops,
                                                 backend::ObjectId page) {
  std::vector<vector_graphics::GraphicsLine> lines =
      vector_graphics::graphics_pass(backend, ops, page);
  return interpretation_of(*this, std::move(lines), text_pass(*this, ops, page),
                           shown_turn(backend, page));
}

Result<InterpretedPage> LayoutAnalyzer::interpret_page(backend::ObjectId page) {
  // The page's streams are decoded once, however often they are lexed.
  TAVLO_TRY_ASSIGN(std::unique_ptr<backend::PageContentReader> content,
                   backend.read_page_content(page));
  // The first lexing keeps the page's first piece. Once a second comes, it counts what reading
  // in pieces needs; a page of one piece is interpreted as it is, and counted there.
  size_t shows = 0;
  bool paints_xobject = false;
  page_pieces::FirstPieceKeeper keeper([&](const raw::ContentOps& ops) {
    shows += count_text_shows(ops);
    paints_xobject = paints_xobject || form_xobject::paints_xobjects(ops);
  });
  const size_t lost =
      content->lex(content_piece_ops, [&](raw::ContentOps& piece) { keeper.take(piece); });
  std::optional<raw::ContentOps>& first = keeper.first;
  const size_t pieces = keeper.pieces;
  const size_t own_ops = keeper.ops;

  if (pieces == 1) paints_xobject = form_xobject::paints_xobjects(*first);
  if (paints_xobject) {
    return interpret_expanded_page(page, std::move(content), std::move(first), own_ops, lost);
  }

  if (pieces == 1) {
    // Held whole: the page is its one piece.
    content.reset();
    form_xobject::ExpandedPage expanded = form_xobject::expand_page_operations(
        backend, page, backend::PageContentOps{std::move(*first), lost});
    undecodable_content_streams = expanded.undecodable_content_streams;
    form_op_count = expanded.form_op_count;
    InterpretedPage result = parse_operations(expanded.ops, page);
    expanded.ops = {};
    return result;
  }

  // Lexed again, a piece at a time. The page waits for room for what it will hold: a piece of its
  // operations and a span for each that shows text.
  form_xobject::admit_page_operations(std::min(own_ops, content_piece_ops + shows));
  undecodable_content_streams = lost;
  form_op_count = 0;
  // The two passes share nothing but the operations, so each piece can go to both in turn.
  vector_graphics::PiecewiseGraphicsPass graphics(backend.crop_box(page));
  PiecewiseTextPass text(*this, page, shows);
  content->lex(content_piece_ops, [&](raw::ContentOps& piece) {
    graphics.feed(piece);
    text.feed(piece);
  });
  content.reset();
  return interpretation_of(*this, graphics.finish(), text.finish(), shown_turn(backend, page));
}

InterpretedPage LayoutAnalyzer::interpret_expanded_page(
    backend::ObjectId page, std::unique_ptr<backend::PageContentReader> content,
    std::optional<raw::ContentOps> own, size_t own_ops, size_t lost) {
  page_pieces::PageExpansion expansion(backend, page, std::move(content), std::move(own), own_ops,
                                       lost, content_piece_ops);
  // The first expansion counts what reading in pieces needs once a second piece comes. A page
  // whose expansion is one piece is interpreted as it is.
  size_t shows = 0;
  page_pieces::PageExpansion::Counted counted =
      expansion.count([&](const raw::ContentOps& piece) { shows += count_text_shows(piece); });
  undecodable_content_streams = counted.page.undecodable_content_streams;
  form_op_count = counted.page.form_op_count;
  if (counted.first) {
    expansion.release();
    return parse_operations(*counted.first, page);
  }

  // Expanded again, a piece at a time, for the passes: the page waits for room for a piece of its
  // expanded operations and a span for each that shows text.
  expansion.hold(std::min(counted.ops, content_piece_ops + shows));
  vector_graphics::PiecewiseGraphicsPass graphics(backend.crop_box(page));
  PiecewiseTextPass text(*this, page, shows);
  const form_xobject::PieceTaker feed = [&](raw::ContentOps& piece) {
    graphics.feed(piece);
    text.feed(piece);
  };
  expansion.expand(feed);
  expansion.release();
  return interpretation_of(*this, graphics.finish(), text.finish(), shown_turn(backend, page));
}

Result<PageSpans> LayoutAnalyzer::extract_page_spans_and_lattice_grids(uint32_t page_number) {
  const auto& pages = backend.pages();
  const auto found = pages.find(page_number);
  if (found == pages.end()) return Error::page_out_of_range(page_number, count_u32(pages.size()));
  const backend::ObjectId page = found->second;

  InterpretedPage interpreted;
  if (form_page_reading && form_page_reading->first == page_number) {
    // Read before: what interpreting the same operations again would give. Of what that writes,
    // only ruled_tables has been changed since, by the table detection.
    interpreted = form_page_reading->second;
    ruled_tables = 0;
  } else {
    TAVLO_TRY_ASSIGN(interpreted, interpret_page(page));
    if (form_op_count > 0) form_page_reading.emplace(page_number, interpreted);
  }
  read_frame = ReadFrame{page_number, interpreted.turn, interpreted.box};

  // A page read in parts drops its layer when each part reads as an unreadable one.
  bool unreadable = true;
  for (const PagePart& part : interpreted.parts) {
    unreadable = unreadable && is_unreadable_ocr_layer(
                                   suppress_low_confidence_ocr, interpreted.has_full_page_image,
                                   interpreted.invisible_text_ratio, part.spans);
  }
  if (interpreted.parts.empty()) {
    unreadable =
        is_unreadable_ocr_layer(suppress_low_confidence_ocr, interpreted.has_full_page_image,
                                interpreted.invisible_text_ratio, interpreted.spans);
  }
  if (unreadable) {
    TAVLO_LOG_DEBUG(kPageSpansLogTarget,
                    "Page {}: dropping invisible OCR text layer \u2014 no readable text recognised",
                    page_number);
    ocr_text_suppressed = true;
    return PageSpans{{}, {}, interpreted.turn, interpreted.box, {}, interpreted.frame};
  }
  return PageSpans{std::move(interpreted.spans),
                   std::move(interpreted.rulings),
                   interpreted.turn,
                   interpreted.box,
                   std::move(interpreted.parts),
                   interpreted.frame};
}

}  // namespace tavlo::parser::layout
