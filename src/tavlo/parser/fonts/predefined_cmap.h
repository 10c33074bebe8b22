// Predefined CMaps named by composite fonts: the Unicode CMaps (Uni...-UCS2/UTF16/UTF8/UTF32),
// split by decoding their Unicode form, and five legacy CJK byte encodings, split and mapped
// through built-in tables. Identity-H/V are handled by the CMap module itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlo/parser/fonts/data/predefined_cmap_data.h"

namespace tavlo::parser::predefined_cmap {

using PredefinedTable = data::PredefinedTable;

// One code of a string under a Unicode CMap.
struct UnicodeCode {
  size_t len = 0;
  std::optional<char32_t> unicode;  // none for an ill-formed sequence
  bool operator==(const UnicodeCode&) const = default;
};

// One code of a string under any predefined CMap.
struct PredefinedCode {
  size_t len = 0;
  uint32_t code = 0;                // the code's bytes, most significant first
  uint32_t cid = 0;                 // 0 when unknown
  std::optional<char32_t> unicode;  // Unicode CMaps only
  bool operator==(const PredefinedCode&) const = default;
};

// The codes of `bytes` under the CMap `name`; `ordering` is the font's CIDSystemInfo Ordering
// (possibly empty). None when the name belongs to neither family.
std::optional<std::vector<PredefinedCode>> split(std::string_view name, std::string_view ordering,
                                                 std::span<const uint8_t> bytes);

// The byte table for an ordering (by its beginning) and a base name (exact).
const PredefinedTable* find_table(std::string_view ordering, std::string_view base_name);

// The name without one trailing "-H" or "-V".
std::string_view base_name(std::string_view name);

enum class UnicodeForm { Utf16, Utf8, Utf32 };
// The Unicode form a base name selects: "Uni..." mentioning UCS2 or UTF16, UTF8, or UTF32.
std::optional<UnicodeForm> unicode_form(std::string_view base_name);

// Splitting of the three Unicode forms (big-endian for UTF-16 and UTF-32).
std::vector<UnicodeCode> split_unicode(UnicodeForm form, std::span<const uint8_t> bytes);

}  // namespace tavlo::parser::predefined_cmap
