// The per-page object of content interpretation and layout analysis: its page counters and
// diagnostics, which the page pipeline copies into the page of the document model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/limits.h"
#include "tavlo/model/page.h"
#include "tavlo/model/quality.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/layout/font_statistics.h"
#include "tavlo/parser/layout/page_spans.h"
#include "tavlo/parser/layout/span_list.h"
#include "tavlo/parser/layout/text_block.h"
#include "tavlo/parser/layout/text_line.h"
#include "tavlo/parser/layout/text_pass.h"
#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::layout {

// One analyzer per extracted page, used by the thread that extracts it. Each field is rewritten
// by the operation that owns it every time that operation runs, so a second run leaves its own
// values; the exceptions are font_stats.size_histogram, which callers only add to, and
// ocr_text_suppressed, which is only ever set.
class LayoutAnalyzer {
 public:
  LayoutAnalyzer(const backend::PdfBackend& backend, bool suppress_low_confidence_ocr)
      : backend(backend), suppress_low_confidence_ocr(suppress_low_confidence_ocr) {}

  // Removes the page numbers of page `page_number` (from 1) from its spans, with the page's crop
  // box in their frame (turned as its spans were when they are the last this analyzer extracted);
  // a page the back end does not hold leaves them as they are. Defined with the header and footer
  // filter.
  // Writes number_marks; follows number_verdicts where they are given.
  void filter_spans_for_page(SpanList& spans, uint32_t page_number);

  // The spans as lines in reading order: XY-cut regions one after another, each top to bottom.
  // Writes reading_regions, column_count and ambiguous_layout_regions (not for an empty list).
  // `coalesced`, when given, must be coalesce_runs of all of `spans`: a caller that already
  // holds it spares a page read as one region from merging its runs a second time.
  std::vector<TextLine> group_spans_into_lines(
      std::vector<TextSpan> spans, std::optional<std::vector<TextSpan>> coalesced = std::nullopt);
  // The same from spans held compactly: each region's spans become TextSpans again only as the
  // region is laid out.
  std::vector<TextLine> group_spans_into_lines(
      SpanList spans, std::optional<std::vector<TextSpan>> coalesced = std::nullopt);
  // The spans of one region as lines, top to bottom; touches no analyzer state.
  static std::vector<TextLine> group_spans_into_lines_single_column(std::vector<TextSpan> spans);
  // The same for spans whose runs are already merged by coalesce_runs.
  static std::vector<TextLine> lines_of_coalesced(std::vector<TextSpan> spans);

  // Marks heading lines with levels 1 to 4 from the page's font statistics. Text on the far side
  // of a separator position (the y of a table) is not a neighbour.
  std::vector<TextLine> detect_headings_around(std::vector<TextLine> lines,
                                               const std::vector<float>& separators) const;

  // Cuts the lines into paragraph, heading and list-item blocks, in the lines' order.
  static std::vector<TextBlock> group_lines_into_blocks(std::vector<TextLine> lines);
  // Closes a run of lines as one block, or appends a lone number line to the block before it.
  // `first_text` is the text() of the run's first line.
  static void push_block(std::vector<TextBlock>& blocks, std::vector<TextLine> run,
                         const std::string& first_text, float line_pitch);

  FontStatistics font_stats;
  // Shared with the other pages' analyzers; only read.
  const backend::PdfBackend& backend;
  // Shown strings whose text the back end refused to decode.
  size_t suppressed_text_runs = 0;
  // Fonts whose text could not be decoded, in order of first occurrence.
  std::vector<model::UnreadableFont> unreadable_fonts;
  // Content streams of the page and of its forms that could not be decoded.
  size_t undecodable_content_streams = 0;
  // "q" operations the interpreter ignored, nested deeper than limits::kMaxSavedStateDepth.
  size_t ignored_state_saves = 0;
  // Spans whose position, width or size the text pass clamped to limits::kMaxSpanCoordinate.
  size_t clamped_text_runs = 0;
  // The interpretation of a page that paints forms, kept by its first reading: a second reading
  // of the page (the plain-line road after the structured one) takes it rather than inflating the
  // forms again. Keeping this, not the forms' operations, lets those go once the page is
  // expanded, instead of holding them beside the expanded copy while the page is interpreted.
  std::optional<std::pair<uint32_t, InterpretedPage>> form_page_reading;

  // The spans of a page as its extraction gave them, kept by the structured road when its header
  // and footer filter left nothing (or there was nothing), so that the plain-line road does not
  // read the page again.
  std::optional<std::pair<uint32_t, SpanList>> unfiltered_spans;

  // The numbers the last filtered page shows where page numbers stand, for the document to judge;
  // and, on a second reading, the document's verdicts on them.
  std::vector<model::PageNumberMark> number_marks;
  const std::vector<model::PageNumberMark>* number_verdicts = nullptr;

  // The frame the last extracted page's spans were placed in: the quarter turn that made its text
  // read upright (0 when it already did) and its crop box in that frame, against which its blocks'
  // places are measured.
  struct ReadFrame {
    uint32_t page_number = 0;
    uint16_t turn = 0;
    backend::PageBox box;
  };
  std::optional<ReadFrame> read_frame;

  // The ten page counters; the model's Page has fields of the same names.
  uint32_t text_op_count = 0;
  uint32_t image_op_count = 0;
  // Set once a text pass has counted the two above over the page's operations.
  bool content_counted = false;
  uint32_t form_op_count = 0;
  float image_coverage = 0.0f;  // 0..1 of the crop box
  uint32_t rotated_text_runs = 0;
  uint32_t ruled_grids = 0;
  uint32_t ruled_tables = 0;  // filled by the page pipeline
  uint32_t reading_regions = 0;
  uint32_t column_count = 0;
  uint32_t ambiguous_layout_regions = 0;

  // Operations of the page held at once, its forms expanded: a page with more is lexed and
  // expanded again and interpreted a piece of this many at a time; a form of more is never held
  // whole but lexed a piece at a time as it is painted.
  size_t content_piece_ops = limits::kContentPieceOps;
  // Whether the text pass reads a glyph drawn again in place inside a run, or at a run's start
  // over the end of another, once; off only to measure what the check costs.
  bool weigh_redrawn_glyphs = true;

  // Option: drop an invisible OCR text layer that reads as garbage.
  bool suppress_low_confidence_ocr = false;
  // Result: this page's invisible OCR layer was dropped.
  bool ocr_text_suppressed = false;

  // The page's positioned text and ruling material: the page is looked up (PageOutOfRange when
  // the back end has no such page number), its forms expanded (the back end's error when its
  // content cannot be read), its operations interpreted, and an invisible OCR layer that reads
  // as garbage dropped when the option asks for it. Writes undecodable_content_streams,
  // form_op_count and what parse_operations writes; sets ocr_text_suppressed on a drop. A page
  // that paints forms is interpreted once per analyzer (see form_page_reading).
  Result<PageSpans> extract_page_spans_and_lattice_grids(uint32_t page_number);

  // The interpreter over one page's expanded operations: the graphics pass and the rulings
  // inferred from its lines, then the text pass and the image coverage. Writes the text pass's
  // counters, image_coverage, ruled_grids and ruled_tables (0). Never fails.
  InterpretedPage parse_operations(std::span<const raw::ContentOp> ops, backend::ObjectId page);

  // The page's blocks in reading order, with headings and list items marked, for a page read
  // without table detection: PageOutOfRange when the back end has no such page number, the span
  // extraction's error unchanged (font statistics and segmentation counters then untouched).
  // Adds the page's spans to font_stats.size_histogram before analysing it.
  Result<std::vector<TextBlock>> extract_page_blocks(uint32_t page_number);
  // What extract_page_blocks does once it holds the page's spans, its headers and footers
  // already removed: the same blocks from the same spans, without reading the page again.
  // `coalesced` is as for group_spans_into_lines.
  std::vector<TextBlock> blocks_of_page_spans(
      std::vector<TextSpan> spans, std::optional<std::vector<TextSpan>> coalesced = std::nullopt);
  // The same from spans held compactly, as the table road keeps them through the detection.
  std::vector<TextBlock> blocks_of_page_spans(
      SpanList spans, std::optional<std::vector<TextSpan>> coalesced = std::nullopt);

  // The page's operations read and interpreted, with undecodable_content_streams, form_op_count
  // and what parse_operations writes: the page is held whole and its forms expanded, unless it
  // has more than content_piece_ops operations once expanded; its decoded streams are then lexed
  // again, its forms expanded again, and the whole interpreted a piece at a time, with the same
  // result.
  Result<InterpretedPage> interpret_page(backend::ObjectId page);
  // interpret_page for a page that paints XObjects: `own` is its one piece of own operations, or
  // none when it has several, `own_ops` how many it has in all and `lost` its lost streams.
  InterpretedPage interpret_expanded_page(backend::ObjectId page,
                                          std::unique_ptr<backend::PageContentReader> content,
                                          std::optional<raw::ContentOps> own, size_t own_ops,
                                          size_t lost);

  // The fonts a resource scope lists, by resource name (a later duplicate replaces an earlier
  // one); empty when the back end cannot list them.
  FontNames font_names(const backend::ResourceScope& scope) const;
};

}  // namespace tavlo::parser::layout
