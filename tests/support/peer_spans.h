// Test helper: the text spans of one PDF page as mutool (mupdf-tools) reads them, standing in
// for page span extraction where a test needs the spans of a real page: every run of glyphs of
// one font and size that follow each other without a gap becomes one span, with its baseline
// origin in PDF coordinates (y up), its size and its measured width. Synthetic spaces are not
// inserted (mutool's inhibit-spaces), so words set apart by positioning alone are separate spans,
// as a content stream shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tavlo/parser/layout/text_span.h"

namespace tavlo_test {

// Spans of page `page_number` of `pdf`, in mutool's reading order; none when mutool fails.
std::optional<std::vector<tavlo::parser::layout::TextSpan>> peer_spans(
    const std::filesystem::path& pdf, uint32_t page_number = 1);

}  // namespace tavlo_test
