/*
 * Builds the errors that need more than a text, and turns a stored variant into its number and its
 * message. The payload is kept raw and the prefix is added only when the message is asked for, so
 * a payload should not bring its own prefix.
 */
#include "tavlo/error.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace tavlo {

Error Error::io_os(int os_code) {
  // strerror_r's GNU form returns the text it chose; it may not use the buffer.
  char buffer[256];
  const char* description = strerror_r(os_code, buffer, sizeof buffer);
  return Error(Variant::Io, fmt::format("{} (os error {})", description, os_code));
}

Error Error::page_out_of_range(uint32_t page, uint32_t page_count) {
  // The text stays empty; message() formats the two numbers, as in "Page 9 is out of range
  // (document has 4 pages)".
  Error e(Variant::PageOutOfRange, {});
  e.page_ = page;
  e.page_count_ = page_count;
  return e;
}

int Error::kind() const {
  // Indexed by the variant's position, so it must follow the enum's order: Io at 0 gives 2,
  // Encoding at 15 gives 17, and Other at 16 gives 1.
  static constexpr std::array<uint8_t, kVariantCount> kKinds = {2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                                11, 12, 13, 14, 15, 16, 17, 1};
  return kKinds.at(static_cast<size_t>(variant_));
}

std::string Error::message() const {
  switch (variant_) {
    case Variant::Io:
      return "I/O error: " + text_;
    case Variant::UnknownFormat:
      return "Unknown file format: not a valid PDF";
    case Variant::UnsupportedVersion:
      return "Unsupported PDF version: " + text_;
    case Variant::Parse:
      return "PDF parsing error: " + text_;
    case Variant::Encrypted:
      return "Document is encrypted";
    case Variant::InvalidPassword:
      return "Invalid password";
    case Variant::CorruptedStructure:
      return "Corrupted PDF structure: " + text_;
    case Variant::MissingObject:
      return "Missing required object: " + text_;
    case Variant::FontDecoding:
      return "Font decoding error: " + text_;
    case Variant::ImageExtraction:
      return "Image extraction error: " + text_;
    case Variant::Rendering:
      return "Rendering error: " + text_;
    case Variant::TextExtraction:
      return "Text extraction error: " + text_;
    case Variant::PageOutOfRange:
      return fmt::format("Page {} is out of range (document has {} pages)", page_, page_count_);
    case Variant::InvalidPageRange:
      return "Invalid page range: " + text_;
    case Variant::ResourceNotFound:
      return "Resource not found: " + text_;
    case Variant::Encoding:
      return "Encoding error: " + text_;
    case Variant::Other:
      return text_;
  }
  // Reached only if the variant holds a value outside the enum.
  return text_;
}

}  // namespace tavlo
