// Every table of a document as delimited text, and one page's counters: two boundary JSON texts
// written compact with their keys in alphabetical order.
#include <string>

#include "fmt/format.h"
#include "morvel_shared/ffi.h"
#include "morvel_shared/json/writer.h"
#include "tavlo/ffi/document.h"
#include "tavlo/ffi/error.h"
#include "tavlo/ffi/export.h"

namespace {

namespace ffi = morvel_shared::ffi;
using morvel_shared::json::Writer;
using tavlo::model::Page;
using tavlo::model::Table;
using tavlo::model::UnreadableFontReason;

using tavlo::ffi::null_document;

// Call this after the last write: the individual writer calls go unchecked, and a failure in one
// of them is picked up here. The partial text is then dropped. On success the result has to
// outlive out, which is a local of the calling export.
ffi::FfiResult<char*> tables_written(const std::string& out, const Writer& writer) {
  if (writer.error()) return tavlo::ffi::json_err(*writer.error());
  return ffi::into_c_string(out);
}

// Writes one complete object. The key order is kept by hand, so a new counter goes at its
// alphabetical place, not at the end.
void write_page_stats(Writer& w, const Page& page) {
  w.begin_object();
  w.key("ambiguous_layout_regions");
  w.uint(page.ambiguous_layout_regions);
  w.key("column_count");
  w.uint(page.column_count);
  w.key("form_op_count");
  w.uint(page.form_op_count);
  // Widened first: the text is the shortest that reads back as the double, so the float nearest
  // one tenth shows all its digits.
  w.key("image_coverage");
  w.f64(static_cast<double>(page.image_coverage));
  w.key("image_op_count");
  w.uint(page.image_op_count);
  w.key("ocr_text_suppressed");
  w.boolean(page.ocr_text_suppressed);
  w.key("page");
  w.uint(page.number);
  w.key("reading_regions");
  w.uint(page.reading_regions);
  w.key("rotated_text_runs");
  w.uint(page.rotated_text_runs);
  w.key("rotation");
  w.uint(page.rotation);
  w.key("ruled_grids");
  w.uint(page.ruled_grids);
  w.key("ruled_tables");
  w.uint(page.ruled_tables);
  w.key("suppressed_text_runs");
  w.uint(page.suppressed_text_runs);
  w.key("text_op_count");
  w.uint(page.text_op_count);
  w.key("undecodable_content_streams");
  w.uint(page.undecodable_content_streams);
  w.key("unreadable_fonts");
  // Written even when the page has no such fonts, as [], so the key is present for every page.
  w.begin_array();
  for (const auto& font : page.unreadable_fonts) {
    w.begin_object();
    w.key("name");
    w.string(font.name);
    w.key("reason");
    // Any reason other than BinaryDensity takes the second text, so a new enumerator would be
    // reported as composite_unresolved until it gets its own branch.
    w.string(font.reason == UnreadableFontReason::BinaryDensity ? "binary_density"
                                                                : "composite_unresolved");
    w.key("runs");
    w.uint(font.runs);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

extern "C" {

char* tavlo_tables(const TavloDocument* doc, int32_t tsv) {
  return ffi::guarded_export<char*>(nullptr, [&]() -> ffi::FfiResult<char*> {
    if (doc == nullptr) return null_document();
    // Any nonzero value selects tabs, -1 included.
    const char32_t delimiter = tsv != 0 ? U'\t' : U',';
    std::string out;
    Writer writer(out, /*compact=*/true);
    writer.begin_array();
    // The callback writes straight into the array opened above, so closing it must wait until the
    // walk is over. A document without tables gives [].
    doc->held.document.tables([&](uint32_t page, size_t index, const Table& table) {
      writer.begin_object();
      writer.key("index");
      writer.uint(index);
      writer.key("page");
      writer.uint(page);
      writer.key("text");
      // The delimited text becomes one JSON string, in which its tabs, quotes and line ends are
      // escaped; the host gets the real delimiters back after parsing the JSON.
      writer.string(table.to_delimited(delimiter));
      writer.end_object();
    });
    writer.end_array();
    return tables_written(out, writer);
  });
}

char* tavlo_page_stats(const TavloDocument* doc, int32_t page) {
  return ffi::guarded_export<char*>(nullptr, [&]() -> ffi::FfiResult<char*> {
    if (doc == nullptr) return null_document();
    const auto& pages = doc->held.document.pages;
    // By number, never by position; a negative number matches no page.
    for (const Page& candidate : pages) {
      // The sign test comes before the cast because -1 would turn into 4294967295 and be compared
      // as a page number. If two pages shared a number, the first would be reported.
      if (page < 0 || candidate.number != static_cast<uint32_t>(page)) continue;
      std::string out;
      Writer writer(out, /*compact=*/true);
      write_page_stats(writer, candidate);
      return tables_written(out, writer);
    }
    // Reached when no number matched, also for a document with no pages. The count is of pages
    // held, not the highest number: with pages 3 and 4 only, asking for 1 gives "page 1 out of
    // range (document has 2 pages)".
    return ffi::ErrorPair{
        14, fmt::format("page {} out of range (document has {} pages)", page, pages.size())};
  });
}

}  // extern "C"
