// How far a caller can trust an extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavlo::model {

// Plain tallies and flags that start at zero, false or absent. An absent declared_page_count
// differs from a declared zero, and equality compares every field.
struct ExtractionQuality {
  size_t char_count = 0;
  size_t word_count = 0;
  size_t replacement_char_count = 0;
  bool encrypted = false;
  bool is_scan_pdf = false;
  size_t suppressed_ocr_pages = 0;
  size_t suppressed_text_runs = 0;
  size_t undecodable_content_streams = 0;
  bool pages_incomplete = false;
  std::optional<uint32_t> declared_page_count;
  size_t unresolved_page_nodes = 0;
  size_t skipped_object_count = 0;
  size_t unsupported_image_count = 0;
  size_t ai_fallback_count = 0;
  bool operator==(const ExtractionQuality&) const = default;
};

// Has the same names and numeric values as TextSuppression in the back end's interface.
enum class UnreadableFontReason : uint8_t { CompositeUnresolved = 0, BinaryDensity = 1 };

// Two entries with the same name and reason still compare unequal when their runs differ.
struct UnreadableFont {
  std::string name;
  UnreadableFontReason reason = UnreadableFontReason::CompositeUnresolved;
  size_t runs = 0;
  bool operator==(const UnreadableFont&) const = default;
};

}  // namespace tavlo::model
