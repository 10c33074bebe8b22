// CMaps of composite fonts: how the bytes of a shown string split into codes (codespace ranges)
// and which CID each code selects (CID ranges and single CID mappings), with inheritance from a
// predefined CMap, the identity mapping or another embedded CMap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw {
class RawDocument;
}

namespace tavlo::parser::cmap {

struct Codespace {
  size_t len = 1;                 // 1 to 4
  std::array<uint8_t, 4> low{};   // per-byte lower bounds, most significant first
  std::array<uint8_t, 4> high{};  // per-byte upper bounds
  // True when the `len` bytes each lie within their own bounds.
  bool contains(std::span<const uint8_t> code) const;
  bool operator==(const Codespace&) const = default;
};

// A cidrange entry, or a cidchar entry as a range of one code.
struct CidRange {
  size_t len = 1;  // 1 to 4
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t cid = 0;  // CID of `first`; code c maps to cid + (c - first) modulo 2^32
  bool operator==(const CidRange&) const = default;
};

struct WritingMode {
  bool set = false;
  bool vertical = false;
  bool operator==(const WritingMode&) const = default;
};

// What the text of one CMap defines.
struct CMapDef {
  std::vector<Codespace> codespaces;   // in order of appearance
  std::vector<CidRange> ranges;        // sorted stably by (len, first)
  std::optional<std::string> usecmap;  // name given to usecmap, without its slash
  WritingMode wmode;
  bool operator==(const CMapDef&) const = default;
};

class CMap;

struct NoParent {};
struct IdentityParent {};
struct PredefinedParent {
  std::string name;
};
struct EmbeddedParent {
  std::unique_ptr<const CMap> cmap;
};
using Parent = std::variant<NoParent, IdentityParent, PredefinedParent, EmbeddedParent>;

// One character code of a shown string.
struct Code {
  std::optional<char32_t> unicode;  // decided by a predefined Unicode CMap
  uint32_t cid = 0;                 // 0 when nothing maps the code
  bool single_byte = false;
  uint8_t byte = 0;    // low 8 bits of the code value
  bool space = false;  // the single byte 32
  uint8_t length = 1;  // bytes of the string the code takes, 1 to 4
  bool operator==(const Code&) const = default;
};

// A CMap with its parent; immutable once built.
class CMap {
 public:
  CMap(CMapDef def, Parent parent);
  CMap(const CMap&) = delete;
  CMap& operator=(const CMap&) = delete;
  CMap(CMap&&) = default;
  CMap& operator=(CMap&&) = default;

  const CMapDef& def() const { return def_; }
  const Parent& parent() const { return parent_; }
  // The parent reached by following embedded parents until one is not embedded.
  const Parent& final_parent() const;

  // Own codespace ranges, then those of the embedded parents.
  std::vector<const Codespace*> codespaces() const;
  // CID of a code from the own ranges, else from the embedded parents'.
  std::optional<uint32_t> own_cid(size_t len, uint32_t code) const;
  // Splits a shown string; none when the CMap cannot split it (no codespace and a parent that is
  // neither the identity nor a predefined CMap with a table).
  std::optional<std::vector<Code>> codes(std::string_view ordering,
                                         std::span<const uint8_t> bytes) const;
  // The first stated writing mode along the embedded chain, else the final parent's name.
  bool is_vertical() const;

 private:
  std::optional<uint32_t> lookup_own(size_t len, uint32_t code) const;

  CMapDef def_;
  Parent parent_;
  // The ranges flattened into disjoint pieces, each owned by the entry that a lookup of its codes
  // takes: sorted by (len, first).
  struct Piece {
    size_t len;
    uint32_t first;
    uint32_t last;
    size_t entry;  // index into def_.ranges
  };
  std::vector<Piece> pieces_;
};

// Bodies between each begin keyword and the next end keyword after it; an unterminated block is
// dropped.
std::vector<std::string_view> blocks(std::string_view text, std::string_view begin,
                                     std::string_view end);

// Parses the text of a CMap; none when it defines no codespace, no CID entry and no usecmap.
std::optional<CMapDef> parse(std::string_view text);

// What reading an embedded CMap stream needs from the document.
struct StreamAccess {
  // Follows references (a value that is not a reference is returned as it is); null when a
  // reference leads nowhere.
  std::function<const raw::PdfObject*(const raw::PdfObject&)> resolve;
  // The decoded data of a stream; none when its filters fail.
  std::function<std::optional<std::vector<uint8_t>>(const raw::PdfStream&)> decompress;
};

// Reads an embedded CMap stream with its chain of parents; `depth` is 0 for the font's own CMap.
std::optional<CMap> from_stream(const raw::PdfStream& stream, size_t depth,
                                const StreamAccess& access);

// The CMap a composite font's /Encoding value names once resolved: a stream is read, a name
// other than Identity-H/V becomes a CMap that only names a predefined parent. None otherwise.
std::optional<CMap> from_encoding(const raw::PdfObject& resolved_encoding,
                                  const StreamAccess& access);

// Stream access through a loaded document: its resolution and the strict stream decoder.
StreamAccess document_access(const raw::RawDocument& document);

// An embedded CMap stream object of a document with its parents; none for anything that is not
// a stream. `depth` is 0 for a font's own CMap.
std::optional<CMap> parse_cmap_stream(const raw::RawDocument& document,
                                      const raw::PdfObject& stream, size_t depth);

// The CMap of a composite font dictionary from its /Encoding entry (uncached).
std::optional<CMap> read_font_cmap(const raw::RawDocument& document, const raw::PdfDict& font);

}  // namespace tavlo::parser::cmap
