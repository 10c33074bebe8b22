// A ToUnicodeMap laid out for decoding: every shown string of a font is decoded through its map,
// and a tree walk per code cost more than the rest of the decoding.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/parser/fonts/font.h"

namespace tavlo::parser::font {

// The texts of a map's codes in one buffer, in code order: a code below 256 is found through a
// table, a wider one by bisection. Answers exactly as the map it is made from.
class ToUnicodeTable {
 public:
  // None when the map's texts together pass what the table's offsets can address (no real map
  // comes near that); the map decodes by itself then.
  static std::optional<ToUnicodeTable> of(const ToUnicodeMap& map);

  // As ToUnicodeMap::decode, appended to `out`.
  void decode_into(std::span<const uint8_t> bytes, std::string& out) const;
  std::string decode(std::span<const uint8_t> bytes) const;
  // The map it was made from.
  ToUnicodeMap to_map() const;

  // The text of a code below 256, when the map has one.
  std::optional<std::string_view> byte_text(uint8_t code) const {
    if (!narrow_mapped_[code]) return std::nullopt;
    return narrow_text(code);
  }

 private:
  ToUnicodeTable() = default;

  // The text of a code below 256; empty when unmapped.
  std::string_view narrow_text(uint32_t code) const {
    return std::string_view(texts_).substr(narrow_starts_[code],
                                           narrow_starts_[code + 1] - narrow_starts_[code]);
  }
  // The text of any code; empty when unmapped.
  std::string_view text(uint32_t code) const;

  size_t code_length_ = 2;
  std::bitset<256> narrow_mapped_;
  // Where the text of each code below 256 starts in `texts_`, and (last) where the one of 255
  // ends; an unmapped code's text is empty.
  std::array<uint32_t, 257> narrow_starts_{};
  // The mapped codes from 256 up, ascending, and where each one's text ends; the first starts
  // where the text of 255 ends.
  std::vector<uint32_t> wide_codes_;
  std::vector<uint32_t> wide_ends_;
  std::string texts_;
};

}  // namespace tavlo::parser::font
