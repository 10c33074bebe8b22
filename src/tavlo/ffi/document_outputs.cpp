// Title, author, plain text, page count, document JSON and quality report of a parsed document.
#include <climits>
#include <optional>
#include <string>

#include "morvel_shared/ffi.h"
#include "tavlo/ffi/document.h"
#include "tavlo/ffi/error.h"
#include "tavlo/ffi/export.h"
#include "tavlo/render/json.h"

namespace {

namespace ffi = morvel_shared::ffi;

using tavlo::ffi::document_text;
using tavlo::ffi::null_document;

// An absent text is no failure: NULL with the slot left clear.
ffi::FfiResult<char*> optional_text(const std::optional<std::string>& text) {
  if (!text) return static_cast<char*>(nullptr);
  return ffi::into_c_string(*text);
}

}  // namespace

extern "C" {

char* tavlo_get_title(const TavloDocument* doc) {
  return document_text(doc, [](const tavlo::model::Document& document) {
    return optional_text(document.metadata.title);
  });
}

char* tavlo_get_author(const TavloDocument* doc) {
  return document_text(doc, [](const tavlo::model::Document& document) {
    return optional_text(document.metadata.author);
  });
}

char* tavlo_plain_text(const TavloDocument* doc) {
  return document_text(doc, [](const tavlo::model::Document& document) {
    return ffi::into_c_string(document.plain_text());
  });
}

int32_t tavlo_section_count(const TavloDocument* doc) {
  return ffi::guarded_export<int32_t>(-1, [&]() -> ffi::FfiResult<int32_t> {
    if (doc == nullptr) return null_document();
    // A page list longer than INT32_MAX cannot be told apart from a real count; the parse's own
    // page bound keeps every document far below it, so saturating only guards the conversion.
    const size_t pages = doc->held.document.pages.size();
    return pages > INT32_MAX ? int32_t{INT32_MAX} : static_cast<int32_t>(pages);
  });
}

char* tavlo_to_json(const TavloDocument* doc, int32_t mode) {
  return document_text(doc, [&](const tavlo::model::Document& document) -> ffi::FfiResult<char*> {
    // The paragraphs the other outputs take out as page numbers are left out here too.
    auto json = tavlo::render::json::to_json_text(document, /*compact=*/mode == 1,
                                                  &tavlo::ffi::page_numbers_of(*doc));
    if (!json) return tavlo::ffi::ffi_err(std::move(json).error());
    return ffi::into_c_string(std::move(*json));
  });
}

char* tavlo_get_extraction_quality(const TavloDocument* doc) {
  return document_text(doc, [](const tavlo::model::Document& document) {
    return ffi::into_c_string(tavlo::render::json::quality_to_json(document.extraction_quality));
  });
}

}  // extern "C"
