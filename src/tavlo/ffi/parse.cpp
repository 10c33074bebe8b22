// The parse exports: arguments and options are checked before any file is touched, then the
// document is opened, parsed and boxed with its parser into a new handle.
#include <memory>
#include <span>
#include <utility>

#include "morvel_shared/ffi.h"
#include "tavlo/ffi/document.h"
#include "tavlo/ffi/error.h"
#include "tavlo/ffi/export.h"
#include "tavlo/ffi/parse_options.h"

namespace tavlo::ffi {

// The parse runs on the parameter itself, so it has to finish before the parser is moved into the
// result. The document comes back as a value of its own and is stored beside the parser.
Result<HeldDocument> HeldDocument::parsed(parser::pdf_parser::PdfParser parser) {
  Result<model::Document> document = parser.parse();
  if (!document) return std::move(document).error();
  HeldDocument held;
  held.parser.emplace(std::move(parser));
  held.document = std::move(*document);
  return held;
}

}  // namespace tavlo::ffi

namespace {

namespace ffi = morvel_shared::ffi;
using tavlo::ffi::HeldDocument;
using tavlo::parser::pdf_parser::PdfParser;

// Takes the outcome of opening, so both parse exports share one path from there on. A failure to
// open and a failure to parse each keep the library's own kind, unlike the refused arguments
// reported before this point.
ffi::FfiResult<TavloDocument*> into_handle(tavlo::Result<PdfParser> opened) {
  if (!opened) return tavlo::ffi::ffi_err(std::move(opened).error());
  tavlo::Result<HeldDocument> held = HeldDocument::parsed(std::move(*opened));
  if (!held) return tavlo::ffi::ffi_err(std::move(held).error());
  // The handle is built in place because its atomic member can be neither copied nor moved. That
  // member starts null and is filled by the first page_numbers_of call. The caller owns the
  // allocation and gives it back through tavlo_free_document.
  return new TavloDocument{std::move(*held)};
}

}  // namespace

extern "C" {

// The first fault found is the one reported: a null path together with malformed options gives
// "path is null". The file is opened once the path has been read as UTF-8 and the options have
// been converted.
TavloDocument* tavlo_parse_file_with_options(const char* path, const char* options_json) {
  return ffi::guarded_export<TavloDocument*>(nullptr, [&]() -> ffi::FfiResult<TavloDocument*> {
    if (path == nullptr) return ffi::invalid_argument("path is null");
    auto path_text = ffi::c_str_utf8(path);
    if (!path_text) return path_text.error();
    auto options = tavlo::ffi::parse_options_from_json(options_json);
    if (!options) return options.error();
    return into_handle(PdfParser::open_with_options(*path_text, std::move(*options)));
  });
}

// Null options stand for the default ParseOptions.
TavloDocument* tavlo_parse_file(const char* path) {
  return tavlo_parse_file_with_options(path, nullptr);
}

// A null pointer is refused even when len is 0, while a non-null pointer with len 0 goes on to the
// loader.
TavloDocument* tavlo_parse_bytes_with_options(const uint8_t* data, size_t len,
                                              const char* options_json) {
  return ffi::guarded_export<TavloDocument*>(nullptr, [&]() -> ffi::FfiResult<TavloDocument*> {
    if (data == nullptr) return ffi::invalid_argument("data is null");
    auto options = tavlo::ffi::parse_options_from_json(options_json);
    if (!options) return options.error();
    // Any length, 0 included, is the loader's to judge.
    return into_handle(PdfParser::from_bytes_with_options(std::span<const uint8_t>(data, len),
                                                          std::move(*options)));
  });
}

TavloDocument* tavlo_parse_bytes(const uint8_t* data, size_t len) {
  return tavlo_parse_bytes_with_options(data, len, nullptr);
}

}  // extern "C"
