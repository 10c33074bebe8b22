// Cross-reference data: where every object of the file lies, and the newest trailer. Follows the
// /Prev chain of an incrementally updated file from the newest section back to the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>

#include "tavlo/bytes.h"
#include "tavlo/error.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw::xref {

// An object stored in place: the byte offset of its "N G obj" wrapper.
struct InUse {
  uint64_t offset = 0;
  bool operator==(const InUse&) const = default;
};

// An object packed in an object stream, at a 0-based position; its generation is always 0.
struct Compressed {
  uint32_t stream = 0;
  uint32_t index = 0;
  bool operator==(const Compressed&) const = default;
};

using XrefEntry = std::variant<InUse, Compressed>;

struct XrefChain {
  std::unordered_map<ObjectId, XrefEntry, ObjectIdHash> entries;
  // The trailer of the newest section; for a cross-reference stream, the stream's dictionary.
  PdfDict trailer;
};

// Offset of the newest section, read after the last "startxref" of the file's final 1024 bytes.
Result<size_t> find_startxref(Bytes data);

// An unsigned decimal number written exactly at the offset; the value and the offset after it.
Result<std::pair<size_t, size_t>> parse_usize(Bytes data, size_t offset);

// Every section of the chain, newest first; the newest entry of an identity wins.
Result<XrefChain> parse_xref_chain(Bytes data);

}  // namespace tavlo::parser::raw::xref
