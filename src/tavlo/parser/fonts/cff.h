// The few parts of a Compact Font Format program the library reads without painting it: INDEX
// structures, the Top DICT entries that locate the glyphs, the encoding and the charset, and the
// weight name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavlo/bytes.h"

namespace tavlo::parser::cff {

// The items of the INDEX at `offset` and the offset just after it; none when it does not fit.
std::optional<std::pair<std::vector<Bytes>, size_t>> index(Bytes data, size_t offset);

// What the library keeps of a Top DICT.
struct Dict {
  std::optional<uint32_t> charstrings;
  uint32_t charset = 0;   // 0 ISOAdobe, 1 Expert, 2 ExpertSubset, else an offset
  uint32_t encoding = 0;  // 0 Standard, 1 Expert, else an offset
  std::optional<uint16_t> weight;
  bool is_cid = false;

  static std::optional<Dict> parse(Bytes dict);
  bool operator==(const Dict&) const = default;
};

// What an encoding entry selects: a glyph (named through the charset) or a string directly.
struct Gid {
  uint32_t gid = 0;
  bool operator==(const Gid&) const = default;
};
struct Sid {
  uint16_t sid = 0;
  bool operator==(const Sid&) const = default;
};
using Glyph = std::variant<Gid, Sid>;

// The (code, glyph) entries of the custom encoding at `offset`, supplements last.
std::optional<std::vector<std::pair<uint8_t, Glyph>>> encoding_codes(Bytes data, size_t offset);

// The program uses the standard encoding.
struct StandardCodes {
  bool operator==(const StandardCodes&) const = default;
};
// Codes and the glyph names they select, in encoding order; a later entry for a code wins.
using NamedCodes = std::vector<std::pair<uint8_t, std::string>>;
using EncodingNames = std::variant<StandardCodes, NamedCodes>;

// The built-in encoding of a bare (not CID-keyed) program; none for the expert encoding and
// for anything malformed.
std::optional<EncodingNames> encoding_names(Bytes program);

// The Weight string of the program's first Top DICT (e.g. "Bold"); none when absent.
std::optional<std::string> weight_name(Bytes program);

}  // namespace tavlo::parser::cff
