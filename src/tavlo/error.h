// The library's one error type. The order of the variants and their messages are part of the
// C interface: the variant gives the numeric kind stored in the caller's last-error slot.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "morvel_shared/expected.h"

namespace tavlo {

class Error {
 public:
  enum class Variant : uint8_t {
    Io,
    UnknownFormat,
    UnsupportedVersion,
    Parse,
    Encrypted,
    InvalidPassword,
    CorruptedStructure,
    MissingObject,
    FontDecoding,
    ImageExtraction,
    Rendering,
    TextExtraction,
    PageOutOfRange,
    InvalidPageRange,
    ResourceNotFound,
    Encoding,
    Other,
  };
  static constexpr int kVariantCount = 17;

  Error() = default;

  // An I/O failure with an operating-system error code: "<description> (os error N)".
  static Error io_os(int os_code);
  // An I/O failure raised by the library's own input handling, e.g. "failed to fill whole buffer".
  static Error io(std::string description) { return Error(Variant::Io, std::move(description)); }
  static Error unknown_format() { return Error(Variant::UnknownFormat, {}); }
  static Error unsupported_version(std::string t) {
    return {Variant::UnsupportedVersion, std::move(t)};
  }
  static Error parse(std::string t) { return {Variant::Parse, std::move(t)}; }
  static Error encrypted() { return Error(Variant::Encrypted, {}); }
  static Error invalid_password() { return Error(Variant::InvalidPassword, {}); }
  static Error corrupted_structure(std::string t) {
    return {Variant::CorruptedStructure, std::move(t)};
  }
  static Error missing_object(std::string t) { return {Variant::MissingObject, std::move(t)}; }
  static Error font_decoding(std::string t) { return {Variant::FontDecoding, std::move(t)}; }
  static Error image_extraction(std::string t) { return {Variant::ImageExtraction, std::move(t)}; }
  static Error rendering(std::string t) { return {Variant::Rendering, std::move(t)}; }
  static Error text_extraction(std::string t) { return {Variant::TextExtraction, std::move(t)}; }
  static Error page_out_of_range(uint32_t page, uint32_t page_count);
  static Error invalid_page_range(std::string t) {
    return {Variant::InvalidPageRange, std::move(t)};
  }
  static Error resource_not_found(std::string t) {
    return {Variant::ResourceNotFound, std::move(t)};
  }
  static Error encoding(std::string t) { return {Variant::Encoding, std::move(t)}; }
  static Error other(std::string t) { return {Variant::Other, std::move(t)}; }

  Variant variant() const { return variant_; }
  // The numeric kind reported through the C interface: 2..17 for Io..Encoding, 1 for Other.
  int kind() const;
  // The display message.
  std::string message() const;
  // The payload text (the I/O description for Io, empty for variants without text).
  const std::string& text() const { return text_; }
  // Payload of PageOutOfRange.
  uint32_t page() const { return page_; }
  uint32_t page_count() const { return page_count_; }

  // Conversion for the C interface: (kind, message).
  std::pair<int, std::string> into_kind_and_message() && { return {kind(), message()}; }

  bool operator==(const Error&) const = default;

 private:
  Error(Variant v, std::string text) : variant_(v), text_(std::move(text)) {}

  Variant variant_ = Variant::Other;
  std::string text_;
  uint32_t page_ = 0;
  uint32_t page_count_ = 0;
};

template <class T>
using Result = morvel_shared::Expected<T, Error>;

}  // namespace tavlo

#define TAVLO_TRY_ASSIGN(lhs, expr) MORVEL_TRY_ASSIGN(lhs, expr)
#define TAVLO_TRY(expr) MORVEL_TRY(expr)
