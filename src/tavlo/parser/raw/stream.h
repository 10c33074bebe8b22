// Undoes the filter chain of a stream (/Filter with its /DecodeParms). Pure functions: each call
// reads one stream and allocates its own result, so page workers call them concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/bytes.h"
#include "tavlo/error.h"
#include "tavlo/limits.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw::stream {

// The bytes after every filter that was applied; when the chain ends in an image filter, that
// filter's input together with its canonical name ("DCTDecode", "JPXDecode", "JBIG2Decode",
// "CCITTFaxDecode").
struct Decoded {
  std::vector<uint8_t> data;
  std::optional<std::string> image_filter;
};

// How many bytes the filters of one stream may still produce. Every stage and every deflate
// recovery attempt draws from the same allowance, so a decompression bomb fails early instead of
// exhausting memory.
class OutputBudget {
 public:
  explicit OutputBudget(size_t cap = limits::kMaxStreamOutput) : cap_(cap), remaining_(cap) {}
  size_t remaining() const { return remaining_; }
  // Draws n bytes; false (drawing nothing) when fewer remain.
  bool take(size_t n) {
    if (n > remaining_) return false;
    remaining_ -= n;
    return true;
  }
  Error exceeded() const;

 private:
  size_t cap_;
  size_t remaining_;
};

// Applies every filter it can and stops at a trailing image filter. Used by the image reader.
Result<Decoded> decode(const PdfStream& stream);
Result<Decoded> decode(Bytes data, const PdfDict& dict, OutputBudget& budget);

// The fully decoded bytes; a stream that ends in an image filter is an error here.
Result<std::vector<uint8_t>> decompress(const PdfStream& stream);
Result<std::vector<uint8_t>> decompress(Bytes data, const PdfDict& dict, OutputBudget& budget);

// One stage: a filter (by any accepted name other than an image filter) on the current bytes
// with that stage's parameters, then the predictor step for FlateDecode and LZWDecode.
Result<std::vector<uint8_t>> decode_stage(std::string_view name, const PdfDict* params, Bytes input,
                                          OutputBudget& budget);

Result<std::vector<uint8_t>> decode_lzw(Bytes input, bool early_change, OutputBudget& budget);

// Drains a fresh DEFLATE decoder over the input (zlib container, or raw deflate when `raw`) in
// reads of at most 8192 bytes until a read yields nothing or fails, and returns what the
// successful reads produced. Fails only when the output budget runs out.
Result<std::vector<uint8_t>> try_partial_read(Bytes input, bool raw, OutputBudget& budget);

// PNG row filters: rows of (row_length + 1) bytes, the first selecting the filter; a trailing
// partial row is dropped.
std::vector<uint8_t> apply_png_predictor_raw(Bytes data, size_t row_length, size_t bytes_per_pixel);

}  // namespace tavlo::parser::raw::stream
