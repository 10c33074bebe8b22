// The document handle the host holds between a parse and tavlo_free_document.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "morvel_shared/ffi.h"
#include "tavlo/error.h"
#include "tavlo/model/document.h"
#include "tavlo/parser/pipeline/pdf_parser.h"
#include "tavlo/render/margins.h"

namespace tavlo::ffi {

// The parsed document with the parser that produced it, kept so that pages can later be rendered
// from the same loaded file and font caches. Members are released in reverse order: the document
// before the parser.
struct HeldDocument {
  // Parses with the given parser and keeps both; on failure the parser is released here.
  static Result<HeldDocument> parsed(parser::pdf_parser::PdfParser parser);

  std::optional<parser::pdf_parser::PdfParser> parser;  // always present from a parse export
  model::Document document;                             // never changed after the parse
};

}  // namespace tavlo::ffi

// The opaque type of the public header: one allocation per parse.
struct TavloDocument {
  tavlo::ffi::HeldDocument held;
  // The document's page numbers, judged across all its pages by the first call that needs them
  // and kept for the handle's life, so that a host writing its pages one at a time does not have
  // every page judge the whole document again.
  mutable std::atomic<const tavlo::render::margins::PageNumbers*> page_numbers{nullptr};

  ~TavloDocument() { delete page_numbers.load(std::memory_order_acquire); }
};

namespace tavlo::ffi {

// The page numbers of the handle's document, judged once. Two first callers may both judge; the
// judgement published first is kept and is the same.
inline const tavlo::render::margins::PageNumbers& page_numbers_of(const TavloDocument& doc) {
  using tavlo::render::margins::PageNumbers;
  if (const PageNumbers* judged = doc.page_numbers.load(std::memory_order_acquire)) return *judged;
  auto made = std::make_unique<const PageNumbers>(doc.held.document.pages);
  const PageNumbers* published = nullptr;
  if (doc.page_numbers.compare_exchange_strong(published, made.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
    return *made.release();
  }
  return *published;
}

// The failure of an export handed a NULL document.
inline morvel_shared::ffi::ErrorPair null_document() {
  return morvel_shared::ffi::invalid_argument("document is null");
}

// A text the caller owns, from a guarded body that reads the held document; NULL with the
// thread's error set when the handle is NULL or the body fails.
template <class Body>
char* document_text(const TavloDocument* doc, Body&& body) {
  return morvel_shared::ffi::guarded_export<char*>(nullptr,
                                                   [&]() -> morvel_shared::ffi::FfiResult<char*> {
                                                     if (doc == nullptr) return null_document();
                                                     return body(doc->held.document);
                                                   });
}

}  // namespace tavlo::ffi
