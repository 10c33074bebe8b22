// Undoes the filter chain of a stream (/Filter with its /DecodeParms). Pure functions: each call
// reads one stream and allocates its own result, so page workers call them concurrently. A
// StreamDecoder decodes stream after stream into memory it keeps, for one thread that is done
// with each stream's bytes before it decodes the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
//
// A decode depends on its allowance only where the allowance stops it, so it can be tried under
// one allowance and its outcome carried over to another, R: a decode that drew d <= R gives the
// same result and draws the same d under R when its own allowance was at least R, or when it
// was never refused and drew less than its own allowance (the limit never stopped it).
class OutputBudget {
 public:
  explicit OutputBudget(size_t cap = limits::kMaxStreamOutput) : cap_(cap), remaining_(cap) {}
  size_t remaining() const { return remaining_; }
  // Draws n bytes; false (drawing nothing) when fewer remain.
  bool take(size_t n) {
    if (n > remaining_) {
      refused_ = true;
      return false;
    }
    remaining_ -= n;
    return true;
  }
  // Whether a draw was ever refused.
  bool refused() const { return refused_; }
  Error exceeded() const;

 private:
  size_t cap_;
  size_t remaining_;
  bool refused_ = false;
};

// Decoded bytes. Grows without writing anything into the new room (a std::vector zeroes it
// first, which costs about as much as inflating into it), and keeps its memory when cleared, so
// one buffer can take stream after stream.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  std::span<uint8_t> bytes() { return {data_, size_}; }

  // Keeps the memory.
  void clear() { size_ = 0; }
  // Gives the memory back.
  void release();
  void reserve(size_t capacity);
  // Room for at least `n` bytes after the contents, unwritten: write there, then commit what
  // was written.
  std::span<uint8_t> spare(size_t n);
  // Throws std::length_error past the room.
  void commit(size_t n);
  void append(std::span<const uint8_t> bytes);
  void append(size_t count, uint8_t value);
  void push_back(uint8_t value) { append(1, value); }
  // Keeps the first n bytes (n at most the size).
  void truncate(size_t n);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Applies every filter it can and stops at a trailing image filter. Used by the image reader.
Result<Decoded> decode(const PdfStream& stream);
Result<Decoded> decode(Bytes data, const PdfDict& dict, OutputBudget& budget);

// The fully decoded bytes; a stream that ends in an image filter is an error here.
Result<std::vector<uint8_t>> decompress(const PdfStream& stream);
Result<std::vector<uint8_t>> decompress(Bytes data, const PdfDict& dict, OutputBudget& budget);

// Decodes stream after stream as decompress() does, into memory kept from one stream to the next:
// the result and the output of earlier stages of a chain. For one thread that is done with a
// stream's bytes before it decodes the next one, such as a page worker lexing content streams.
class StreamDecoder {
 public:
  // The fully decoded bytes, valid until the decoder's next use; errors as decompress() gives.
  Result<std::span<const uint8_t>> decompress(Bytes data, const PdfDict& dict,
                                              OutputBudget& budget);
  Result<std::span<const uint8_t>> decompress(const PdfStream& stream);
  // Gives back the memory of any buffer that has grown past `bytes`, so that one huge stream does
  // not stay held.
  void trim(size_t bytes);
  // The buffer that holds the last result, for the caller to keep: the next result goes into
  // fresh memory.
  Buffer take_output() { return std::exchange(out_, Buffer()); }

 private:
  Buffer out_;
  Buffer scratch_[2];
};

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
