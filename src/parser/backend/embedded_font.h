// Embedded font programs: the built-in encoding a Type 1 or bare CFF program carries, for
// simple fonts whose dictionary gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/parser/backend/font_resolver.h"
#include "tavlo/parser/encoding.h"
#include "tavlo/parser/raw/document.h"

namespace tavlo::parser::backend {

// The clear-text /Encoding of a Type 1 program, glyph names turned into characters (names
// without one are left out); none when the program has no eexec part.
std::optional<encoding::EncodingMap> type1_program_encoding(std::span<const uint8_t> program);

// The encoding of a bare CFF program; none for CID-keyed programs, the expert encoding and
// malformed programs.
std::optional<encoding::EncodingMap> cff_program_encoding(std::span<const uint8_t> program);

// A decoded /CIDToGIDMap stream: one big-endian glyph index per CID, a trailing odd byte ignored.
std::vector<uint16_t> cid_to_gid_table(std::span<const uint8_t> decoded);

// The program a font descriptor embeds and what kind it is.
struct EmbeddedProgram {
  FontProgramKind kind = FontProgramKind::TrueType;
  std::vector<uint8_t> bytes;  // decoded, or as stored when the filters fail
};

// The program of /FontDescriptor of `font` (for a composite font, pass the descendant font):
// /FontFile2, else /FontFile, else a /FontFile3 of subtype Type1C, CIDFontType0C or OpenType.
std::optional<EmbeddedProgram> embedded_font_program(const raw::RawDocument& doc,
                                                     const raw::PdfDict& font);

}  // namespace tavlo::parser::backend
