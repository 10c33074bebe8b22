// The per-document font resolver and the font answers the back end hands out.
//
// For now the resolver keeps no caches and finds no fonts: every font question of the back end
// answers "nothing found" until font resolution is built on top of these declarations.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavlo::parser::backend {

// One font of a resource scope, as the layout analysis sees it.
struct BackendFontInfo {
  std::string resource_name;  // the /Font entry's key, bytes as stored
  std::string base_font;      // /BaseFont as text, "Unknown" when absent or not a name
  bool bold = false;
  bool italic = false;
  bool operator==(const BackendFontInfo&) const = default;
};

// The advance of one character code of a shown string, in thousandths of text space.
struct GlyphAdvance {
  std::optional<std::array<float, 3>> vertical;  // (vx, vy, w1y), vertical fonts only
  float advance = 0;                             // horizontal displacement w0
  bool word_space = false;                       // the single-byte code 32
  bool operator==(const GlyphAdvance&) const = default;
};

// How glyphs of a font program are chosen for its codes.
struct GlyphSelection {
  struct CidToGid {
    std::optional<std::vector<uint16_t>> table;
    bool operator==(const CidToGid&) const = default;
  };
  struct Simple {
    bool symbolic = false;
    std::optional<std::map<uint8_t, char32_t>> encoding;
    std::map<uint8_t, std::string> differences;
    bool operator==(const Simple&) const = default;
  };
  std::variant<CidToGid, Simple> value;
  bool operator==(const GlyphSelection&) const = default;
};

enum class FontProgramKind : uint8_t { TrueType = 0, BareCff = 1, OpenType = 2, Type1 = 3 };

// A font program to paint with: embedded, or one of the built-in substitutes.
struct FontProgram {
  std::vector<uint8_t> bytes;
  GlyphSelection selection;
  bool is_stand_in = false;
  FontProgramKind program_kind = FontProgramKind::BareCff;
  bool operator==(const FontProgram&) const = default;
};

// Per-document font lookups and caches, shared by every page worker.
class RawFontResolver {
 public:
  RawFontResolver() = default;
  RawFontResolver(const RawFontResolver&) = delete;
  RawFontResolver& operator=(const RawFontResolver&) = delete;
};

}  // namespace tavlo::parser::backend
