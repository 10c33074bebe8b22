// Embedded font programs: the built-in encoding a Type 1 or bare CFF program carries, for
// simple fonts whose dictionary gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavlo/parser/encoding.h"

namespace tavlo::parser::backend {

// The clear-text /Encoding of a Type 1 program, glyph names turned into characters (names
// without one are left out); none when the program has no eexec part.
std::optional<encoding::EncodingMap> type1_program_encoding(std::span<const uint8_t> program);

// The encoding of a bare CFF program; none for CID-keyed programs, the expert encoding and
// malformed programs.
std::optional<encoding::EncodingMap> cff_program_encoding(std::span<const uint8_t> program);

}  // namespace tavlo::parser::backend
