// The document JSON: a whole Document as one JSON text, compact or pretty (two-space indent),
// with a fixed key order, fixed omission rules and fixed forms for numbers, texts and dates. It
// is an external format, so its output is defined byte for byte and written by our own streaming
// writer straight into one string.
#pragma once

#include <string>

#include "morvel_shared/malloc_text.h"
#include "tavlo/error.h"
#include "tavlo/model/datetime.h"
#include "tavlo/model/document.h"
#include "tavlo/model/quality.h"
#include "tavlo/render/margins.h"

namespace tavlo::render::json {

// compact: no white space between tokens; otherwise the pretty form. Fails with a rendering
// error (and no partial text) when a text of the model is not valid UTF-8.
Result<std::string> to_json(const model::Document& document, bool compact);
// The same text in a buffer from malloc, which the C boundary hands to the caller as it is: a
// document's JSON can run to tens of megabytes, and a copy would double them.
// Given the document's page numbers, the paragraphs the other writers take out as page numbers
// (PageNumbers::page_number_blocks) are left out of the pages' elements.
Result<morvel_shared::MallocText> to_json_text(const model::Document& document, bool compact,
                                               const margins::PageNumbers* page_numbers = nullptr);

// The quality report alone, compact, as it appears under "extraction_quality".
std::string quality_to_json(const model::ExtractionQuality& quality);

// A 32-bit float as the shortest text that reads back as the same float: without exponent and
// with a fraction part when the first digit's exponent is from -6 to 12, in "d.ddde+X" form
// otherwise; "null" when not finite.
std::string format_f32(float value);

// RFC 3339 in UTC: YYYY-MM-DDTHH:MM:SS, a 3-, 6- or 9-digit fraction only when the nanoseconds
// are not zero, then "Z".
std::string format_datetime(const model::UtcDateTime& value);

}  // namespace tavlo::render::json
