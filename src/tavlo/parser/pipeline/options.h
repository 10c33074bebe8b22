// What a parse extracts and how it treats failures. The C interface fills the record from the
// caller's options JSON or leaves the defaults; an open document keeps it for its whole life.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "morvel_shared/ai/config.h"
#include "tavlo/render/options.h"

namespace tavlo::parser::options {

// A plain value: copied into the open document, read by every page worker, never changed during
// a parse.
struct ParseOptions {
  // User password of an encrypted document, handed to the loader when the document is opened.
  std::optional<std::string> password;
  // Settings of the AI enrichment step; when present, page images are extracted for it even
  // without extract_resources.
  std::optional<morvel_shared::ai::config::AiConfig> ai;
  render::options::PageSelection pages = render::options::PageSelection::all();
  // Images narrower or lower than this many pixels are left out; 0 keeps every size.
  uint32_t min_image_dimension = 64;
  // true: a failing page is left out and the parse goes on; false (strict): it fails the parse.
  bool lenient = true;
  // false: pages carry size, rotation and images only.
  bool extract_text = true;
  // Return page images as resources, with repeated images kept once.
  bool extract_resources = false;
  // Extract pages on the shared worker pool when at least two are selected.
  bool parallel = true;
  // Drop an invisible OCR text layer that reads as garbage.
  bool suppress_low_confidence_ocr = true;

  bool operator==(const ParseOptions&) const = default;
};

}  // namespace tavlo::parser::options
