// Recognises the input format from the head of a file before the whole file is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tavlo/error.h"

namespace tavlo::detect {

enum class Format : uint8_t { Pdf };

struct DetectedFormat {
  Format format = Format::Pdf;
  std::string version;  // as written after "%PDF-", such as "1.7"
  bool operator==(const DetectedFormat&) const = default;
};

// Accepts "%PDF-" followed by a digit, a full stop and a digit. Never reads past the first 8
// bytes: fewer than 8, or another start, is UnknownFormat; any other version text is
// UnsupportedVersion with those three bytes decoded (invalid UTF-8 becoming U+FFFD).
Result<DetectedFormat> detect_format_from_bytes(std::span<const uint8_t> head);

// Reads exactly the first 16 bytes of the file and detects from them. A file that cannot be
// opened or read, or that holds fewer than 16 bytes, is an Io error.
Result<DetectedFormat> detect_format_from_path(std::string_view path);

}  // namespace tavlo::detect
