// Text strings and glyph names straight from a file: decoding must never fail hard, and what it
// hands out must be valid UTF-8 that the sanitiser leaves free of control characters.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavlo/parser/fonts/core14.h"
#include "tavlo/parser/fonts/encoding.h"
#include "tavlo/parser/fonts/sanitize.h"
#include "tavlo/parser/fonts/text_string.h"

namespace {

void check_utf8(const std::string& text) {
  if (tavlo::parser::encoding::name_to_utf8_lossy(text) != text) {
    throw std::logic_error("decoded text is not valid UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavlo::parser;
  const std::span<const uint8_t> bytes(data, size);
  if (auto text = text_string::decode_text_string(bytes)) {
    check_utf8(*text);
    const std::string clean = sanitize::sanitize_extracted_text(std::move(*text));
    check_utf8(clean);
    for (const char c : clean) {
      const auto b = static_cast<uint8_t>(c);
      if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) {
        throw std::logic_error("control character survived sanitising");
      }
    }
  }
  check_utf8(text_string::decode_pdf_doc_encoding(bytes));

  const std::string_view name(reinterpret_cast<const char*>(data), size);
  (void)encoding::glyph_name_to_unicode(name);
  (void)core14::StandardFont::from_base_font(name);
  return 0;
}
