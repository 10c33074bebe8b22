// Reads one PDF object from the file buffer at a byte offset and says where it ends. Pure
// functions over the buffer: safe to call from any number of threads on the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlo/bytes.h"
#include "tavlo/error.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw::tokenizer {

// A value and the offset just past it.
struct Parsed {
  PdfObject object;
  size_t next = 0;
};

// The body of a stream found by searching for its end marker, and the offset after the marker.
struct StreamBody {
  std::vector<uint8_t> data;
  size_t next = 0;
};

// The six white-space bytes of PDF syntax.
inline bool is_whitespace(uint8_t b) {
  return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

inline bool is_delimiter(uint8_t b) {
  switch (b) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Decodes the escape of a literal string whose backslash stands just before `offset` (which must
// be inside the data), appends its bytes to `out` and returns the offset after the escape. Shared
// by object and content-stream strings; each caller handles a backslash that ends the data.
size_t decode_string_escape(Bytes data, size_t offset, std::vector<uint8_t>& out);

// Offset of the first byte that is neither white space nor inside a comment (data.size() when
// the data ends first).
size_t skip_whitespace(Bytes data, size_t offset);

// One object, an indirect reference "N G R" or an indirect-object wrapper "N G obj ... endobj".
// An integer beyond the 64-bit range reads as a real. A token that reads as no value (a misspelt
// keyword, a malformed number such as "1e30" or "+-5", a word like "inf", a hex string with a
// bad digit) fails the call when it is the whole object, and stands as null when it is an array
// element or a dictionary value. A value where a dictionary's key belongs is passed over. A
// wrapper is read only as the whole object (or a wrapper's body), and a number may have the
// "endobj" closing it glued to it only as a wrapper's body.
Result<Parsed> parse_object(Bytes data, size_t offset);

// A dictionary at "<<", with the stream body when the keyword "stream" follows it.
Result<Parsed> parse_dict(Bytes data, size_t offset);

// A name at '/'; never fails. The terminating byte is not consumed.
Parsed parse_name(Bytes data, size_t offset);

// Fallback for a stream whose /Length cannot be used: the body runs to the first "endstream".
Result<StreamBody> find_endstream(Bytes data, size_t start);

// Plain lookup of a key (without its slash); no reference is followed.
const PdfObject* dict_get(const PdfDict& dict, std::string_view key);

}  // namespace tavlo::parser::raw::tokenizer
