// An open document and the parse that turns it into the document model: opening from a path or
// from bytes, the extraction of one page, the assembly of the whole document, and the readers of
// dates and outline items used for its header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/model/datetime.h"
#include "tavlo/model/document.h"
#include "tavlo/model/page.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/backend/info_readers.h"
#include "tavlo/parser/pipeline/options.h"
#include "tavlo/parser/pipeline/stream.h"
#include "tavlo/parser/raster/options.h"
#include "tavlo/parser/raster/rastered_page.h"

namespace tavlo::parser::pdf_parser {

// A loaded document with the settings it was opened with. Neither changes after opening; during
// a parse the back end is read by many page workers at once.
class PdfParser {
 public:
  // Detects the format from the file's head, then reads and loads the whole file. Detection and
  // loader errors are returned unchanged; nothing of the file or the options is kept on failure.
  static Result<PdfParser> open_with_options(std::string_view path, options::ParseOptions options);
  // Loads the caller's bytes (read only during the call) with no detection of its own: the
  // loader's header checks are the only ones.
  static Result<PdfParser> from_bytes_with_options(std::span<const uint8_t> bytes,
                                                   options::ParseOptions options);

  PdfParser(PdfParser&&) noexcept = default;
  PdfParser& operator=(PdfParser&&) noexcept = default;

  // A fresh document from the selected pages, each extracted by parse_single_page. May be called
  // more than once.
  Result<model::Document> parse() const;
  // The same with another extraction of one page.
  Result<model::Document> parse_with(const stream::PageExtractor& extract_page) const;

  // Paints page `page` (1-based, in page-tree order, whether or not the parse selected it) on
  // the calling thread; several pages may be painted at once.
  Result<raster::RasteredPage> render_page(uint32_t page,
                                           const raster::RasterOptions& options) const;

  const options::ParseOptions& options() const { return options_; }
  const backend::PdfBackend& backend() const { return *backend_; }

 private:
  PdfParser(options::ParseOptions options, std::unique_ptr<const backend::PdfBackend> backend)
      : options_(std::move(options)), backend_(std::move(backend)) {}

  options::ParseOptions options_;
  std::unique_ptr<const backend::PdfBackend> backend_;
};

// One page of the document model from one page of the PDF. Fails with PageOutOfRange when the
// page tree has no such page.
Result<model::Page> parse_single_page(const backend::PdfBackend& backend, uint32_t page_number,
                                      const options::ParseOptions& options);

// Lays the text of a page that parse_single_page made out again, its numbers where page numbers
// stand going or staying as `verdicts` (its marks as the document judged them) say; its size,
// turn and images stay. Given the page's own marks, the page reads as it did. A failed reading
// leaves the page as it was.
Result<void> lay_out_again(const backend::PdfBackend& backend, const options::ParseOptions& options,
                           const std::vector<model::PageNumberMark>& verdicts, model::Page& page);

// A PDF date text "D:YYYYMMDDHHmmSS" with its time-zone suffix ("Z", or "+HH'mm'" / "-HH'mm'"),
// the fields after the year optional, as a UTC time. None without the "D:" prefix, with an
// unreadable year, or for a date or time that does not exist. Unreadable later fields take their
// defaults; a malformed zone is taken as UTC.
std::optional<model::UtcDateTime> parse_pdf_date_pub(std::string_view text);

// The back end's outline item as the model's, children converted in order.
model::OutlineItem convert_outline_item_pub(backend::RawOutlineItem item);

// Keeps each image that occurs more than once (same MD5 digest and same bytes) only where it
// first occurs: later copies are removed from the pages' images and the image blocks that showed
// them name the first occurrence. Images without bytes are never merged.
void remove_repeated_images(std::vector<model::Page>& pages);

}  // namespace tavlo::parser::pdf_parser
