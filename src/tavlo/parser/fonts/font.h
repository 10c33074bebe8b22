// Character maps carried by fonts: ToUnicode CMap streams and the cmap table of embedded
// TrueType programs, both read into a ToUnicodeMap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw {
class RawDocument;
}

namespace tavlo::parser::font {

// Codes of one font mapped to Unicode text.
struct ToUnicodeMap {
  // Bytes per code: 2 reads two-byte big-endian codes; any other value reads one byte per code.
  size_t code_length = 2;
  // Code -> text (UTF-8, never empty). Only codes that decoding can ask for are kept: at most
  // 0xFFFF.
  std::map<uint32_t, std::string> mappings;

  // The text of the codes in `bytes`; unmapped codes are consumed and give nothing.
  std::string decode(std::span<const uint8_t> bytes) const;

  bool operator==(const ToUnicodeMap&) const = default;
};

// --- ToUnicode CMap text ---

// Reads the mappings of a ToUnicode CMap (UTF-8 text). None when nothing is mapped.
std::optional<ToUnicodeMap> parse_to_unicode_cmap(std::string_view text);

// The decoded bytes of a /ToUnicode stream, read as UTF-8 with replacement, then parsed.
std::optional<ToUnicodeMap> parse_to_unicode_stream_data(std::span<const uint8_t> data);

// The text between the next '<' and the '>' after it, trimmed of white space, and the text after
// that '>'. None when there is no such pair.
std::optional<std::pair<std::string_view, std::string_view>> next_angle_token(
    std::string_view text);

// A destination token as text: two hex digits are one Latin-1 character; otherwise groups of
// four hex digits are UTF-16 units. None when the token is malformed or nothing is left after
// `sanitize_unicode`.
std::optional<std::string> hex_to_unicode(std::string_view token);

// Removes private-use characters and noncharacters; none when nothing remains.
std::optional<std::string> sanitize_unicode(std::string_view text);

// A hexadecimal token as an unsigned 32-bit number: digits 0-9a-fA-F after at most one leading
// '+'. None for anything else, the empty token and values above 0xFFFFFFFF.
std::optional<uint32_t> parse_hex_u32(std::string_view token);

// True when `c`, as a one-character text, survives `sanitize_unicode` and is a Unicode scalar
// value.
bool is_kept_character(uint32_t c);

// --- Embedded TrueType cmap table ---

// Codes `first`..`last` map to glyphs `glyph`, `glyph` + 1, ... (never above 0xFFFF).
struct CodeRun {
  uint32_t first = 0;
  uint32_t last = 0;
  uint16_t glyph = 0;
  bool operator==(const CodeRun&) const = default;
};

// A subtable's code -> glyph map: runs sorted by `first`, never overlapping, glyph 0 never
// mapped.
using CodeToGlyph = std::vector<CodeRun>;

// Reverse map glyph -> character from the best Unicode subtable of a TrueType/OpenType program.
std::optional<ToUnicodeMap> parse_truetype_cmap_table(std::span<const uint8_t> program);

// Subtable readers; `subtable` runs from the subtable's start to the end of the program.
std::optional<CodeToGlyph> parse_cmap_format4(std::span<const uint8_t> subtable);
std::optional<CodeToGlyph> parse_cmap_format12(std::span<const uint8_t> subtable);

// Re-keys a glyph-keyed map by CID through a /CIDToGIDMap table (big-endian glyph per CID), so
// that shown CIDs find the text of the glyph they select. None when no CID reaches a mapped
// glyph.
std::optional<ToUnicodeMap> rekey_by_cid_to_gid_map(const ToUnicodeMap& by_glyph,
                                                    std::span<const uint8_t> cid_to_gid);

// --- Reading the maps of a document's fonts ---

// The /ToUnicode map of a font dictionary: the stream decoded (its stored bytes when its filters
// fail), read as UTF-8 with replacement and parsed.
std::optional<ToUnicodeMap> read_to_unicode(const raw::RawDocument& document,
                                            const raw::PdfDict& font);

// The bytes of the /FontFile2 program of a descendant CIDFont's /FontDescriptor (stored bytes
// when its filters fail).
std::optional<std::vector<uint8_t>> read_truetype_program(const raw::RawDocument& document,
                                                          const raw::PdfDict& cid_font);

// The reverse cmap of a descendant CIDFont's embedded TrueType program, for an Identity-encoded
// font: keyed by glyph id, or by CID when a CIDFontType2 maps CIDs to glyphs through a
// /CIDToGIDMap stream (shown codes are CIDs then).
std::optional<ToUnicodeMap> read_truetype_map(const raw::RawDocument& document,
                                              const raw::PdfDict& cid_font);

// --- Shown bytes without any font information ---

// FE FF and UTF-16BE after it (an unpaired surrogate gives the empty text; a trailing odd byte
// is dropped); otherwise the bytes as UTF-8 when they are valid UTF-8; otherwise ISO 8859-1.
std::string decode_text_simple(std::span<const uint8_t> bytes);

}  // namespace tavlo::parser::font
