// Embedded font programs: finding and classifying the program a font descriptor carries, and the
// built-in encoding a Type 1 or bare CFF program gives simple fonts whose dictionary names none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/parser/fonts/encoding.h"
#include "tavlo/parser/raw/document.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::backend {

// How an embedded program is written: /FontFile2, /FontFile3 by its /Subtype, /FontFile.
enum class FontProgramKind : uint8_t { TrueType = 0, BareCff = 1, OpenType = 2, Type1 = 3 };

struct EmbeddedProgram {
  FontProgramKind kind = FontProgramKind::TrueType;
  std::vector<uint8_t> bytes;
  bool operator==(const EmbeddedProgram&) const = default;
};

// The program of `font`'s descriptor (for a composite font, pass its descendant CIDFont
// dictionary). Its bytes are the decoded stream, or the stored bytes when decoding fails.
std::optional<EmbeddedProgram> embedded_font_program(const raw::RawDocument& document,
                                                     const raw::PdfDict& font);

// The built-in encoding of a simple font's embedded Type 1 or bare CFF program, as computed
// for the resolver's program-encoding cache; none for composite fonts, fonts without a
// descriptor or program, and TrueType or OpenType programs.
std::optional<encoding::EncodingMap> program_encoding_uncached(const raw::RawDocument& document,
                                                               const raw::PdfDict& font,
                                                               bool composite);

// The clear-text /Encoding of a Type 1 program, glyph names turned into characters (names
// without one are left out); none when the program has no eexec part.
std::optional<encoding::EncodingMap> type1_program_encoding(std::span<const uint8_t> program);

// The encoding of a bare CFF program; none for CID-keyed programs, the expert encoding and
// malformed programs.
std::optional<encoding::EncodingMap> cff_program_encoding(std::span<const uint8_t> program);

// A decoded /CIDToGIDMap stream: one big-endian glyph index per CID, a trailing odd byte ignored.
std::vector<uint16_t> cid_to_gid_table(std::span<const uint8_t> decoded);
// The table of a /CIDToGIDMap stream; an empty table when the stream cannot be decoded.
std::vector<uint16_t> cid_to_gid_table(const raw::PdfStream& stream);

}  // namespace tavlo::parser::backend
