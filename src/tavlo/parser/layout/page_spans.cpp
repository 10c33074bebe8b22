#include "tavlo/parser/layout/page_spans.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "morvel_shared/log.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/content/lattice.h"
#include "tavlo/parser/content/vector_graphics.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/image_coverage.h"
#include "tavlo/parser/layout/ocr_layer.h"
#include "tavlo/parser/layout/text_pass.h"

namespace tavlo::parser::layout {
namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::layout";

uint32_t count_u32(size_t n) {
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(n);
}

}  // namespace

InterpretedPage LayoutAnalyzer::parse_operations(std::span<const raw::ContentOp> ops,
                                                 backend::ObjectId page) {
  const std::vector<vector_graphics::GraphicsLine> lines =
      vector_graphics::graphics_pass(backend, ops, page);
  ruled_rows::PageRulings rulings;
  rulings.grids = lattice::infer_grids(lines, lattice::LatticeConfig{});
  rulings.rule_stacks = ruled_rows::rule_stacks(lines);
  TAVLO_LOG_DEBUG(kLogTarget,
                  "page has {} painted vector line segments; {} lattice grid(s) inferred",
                  lines.size(), rulings.grids.size());

  TextPassResult text = text_pass(*this, ops, page);
  const ImageCoverage coverage = layout::image_coverage(text.image_rects, text.crop_box);

  image_coverage = coverage.coverage;
  ruled_grids = count_u32(rulings.grids.size());
  ruled_tables = 0;
  return InterpretedPage{std::move(text.spans), std::move(rulings), text.invisible_text_ratio,
                         coverage.has_full_page_image};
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
    auto expanded = form_xobject::page_operations(backend, page);
    if (!expanded) return std::move(expanded).error();
    undecodable_content_streams = expanded->undecodable_content_streams;
    form_op_count = expanded->form_op_count;

    interpreted = parse_operations(expanded->ops, page);
    expanded->ops = {};
    if (form_op_count > 0) form_page_reading.emplace(page_number, interpreted);
  }

  if (is_unreadable_ocr_layer(suppress_low_confidence_ocr, interpreted.has_full_page_image,
                              interpreted.invisible_text_ratio, interpreted.spans)) {
    TAVLO_LOG_DEBUG(kLogTarget,
                    "Page {}: dropping invisible OCR text layer \u2014 no readable text recognised",
                    page_number);
    ocr_text_suppressed = true;
    return PageSpans{};
  }
  return PageSpans{std::move(interpreted.spans), std::move(interpreted.rulings)};
}

}  // namespace tavlo::parser::layout
