// Decoding of PDF text strings (document information entries, outline titles, form-field names
// and values) into UTF-8. Besides the marked and standard forms (UTF-16BE, UTF-8,
// PDFDocEncoding) producers often write such strings in a legacy East Asian encoding with no
// marker at all; those are recognised by a trial of the candidate encodings backed by a
// statistical charset detector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavlo::parser::text_string {

// Decodes a text string. Absent only for a string marked as UTF-16BE (FE FF) whose payload is not
// valid UTF-16, and for one marked as UTF-8 (EF BB BF) whose rest is not valid UTF-8; any other
// input yields some text (legacy or unrecognised bytes end in PDFDocEncoding).
std::optional<std::string> decode_text_string(std::span<const uint8_t> bytes);

// The text of big-endian 16-bit units; absent for an odd length or an unpaired surrogate.
std::optional<std::string> decode_utf16be_payload(std::span<const uint8_t> bytes);

// One character per byte by the PDFDocEncoding table; never fails.
std::string decode_pdf_doc_encoding(std::span<const uint8_t> bytes);

// Byte tests of the legacy trial: which bytes may stand alone and which byte pairs may form a
// double-byte unit in each candidate encoding.
bool ascii(uint8_t b);
bool ascii_or_halfwidth_kana(uint8_t b);
bool euc_pair(uint8_t lead, uint8_t trail);
bool gb2312_pair(uint8_t lead, uint8_t trail);
bool big5_pair(uint8_t lead, uint8_t trail);
bool shift_jis_pair(uint8_t lead, uint8_t trail);

}  // namespace tavlo::parser::text_string
