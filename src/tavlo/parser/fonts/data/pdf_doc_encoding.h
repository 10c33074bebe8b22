// PDFDocEncoding: the character of every byte of a text string written in it.
// Generated data (pdf_doc_encoding.cpp, by scripts/datagen/gen_pdf_doc_encoding.py); see README.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavlo::parser::data {

// Codes the encoding leaves undefined (0x00-0x17, 0x7F, 0x9F, 0xAD) stand for the character with
// the same number, as in Latin-1, so every byte decodes.
extern const std::array<uint16_t, 256> PDF_DOC_ENCODING;

}  // namespace tavlo::parser::data
