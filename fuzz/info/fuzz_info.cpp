// Document information from any file that loads: the readers walk outline and form trees that a
// hostile file can make cyclic or deep, and must end on all of them. Every dictionary is also
// read as a simple font's encoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavlo/parser/backend/info_readers.h"
#include "tavlo/parser/backend/simple_encoding.h"
#include "tavlo/parser/raw/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavlo::parser;
  auto doc =
      raw::RawDocument::load_with_password(std::span<const uint8_t>(data, size), std::nullopt);
  if (!doc.ok()) return 0;
  (void)backend::read_metadata(*doc);
  (void)backend::read_outline(*doc);
  (void)backend::read_acroform_fields(*doc);
  (void)backend::read_integrity(*doc);
  for (const auto& [id, object] : doc->objects()) {
    const raw::PdfDict* dict = object.dict_of();
    if (dict == nullptr) continue;
    const auto standard = backend::standard_font_uncached(*doc, *dict);
    (void)backend::encoding_map_uncached(*doc, *dict, {}, standard);
  }
  return 0;
}
