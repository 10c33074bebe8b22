// A ToUnicodeMap laid out for decoding: every shown string of a font is decoded through its map,
// and a tree walk per code cost more than the rest of the decoding.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/parser/fonts/font.h"

namespace tavlo::parser::font {

// The texts of a map's codes in one buffer, in code order, each code found by bisection; a map
// with many codes below 256 finds those through a table instead. Answers exactly as the map it is
// made from.
class ToUnicodeTable {
 public:
  // Codes below 256 a map needs for them to get a table: the table's 1 kB costs less than the tree
  // of the map it is made from from about this many codes on, and below it a bisection takes at
  // most a few steps. A document caches a map per font, and small maps are the common ones.
  static constexpr size_t kNarrowTableCodes = 16;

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
    if (narrow_ == nullptr) return listed_text(code);
    if (!narrow_->mapped[code]) return std::nullopt;
    return narrow_text(code);
  }

 private:
  ToUnicodeTable() = default;

  struct NarrowTable {
    std::bitset<256> mapped;
    // Where the text of each code below 256 starts in `texts_`, and (last) where the one of 255
    // ends; an unmapped code's text is empty.
    std::array<uint32_t, 257> starts{};
  };

  // The text of a code below 256 through the table; empty when unmapped.
  std::string_view narrow_text(uint32_t code) const {
    return std::string_view(texts_).substr(narrow_->starts[code],
                                           narrow_->starts[code + 1] - narrow_->starts[code]);
  }
  // The text of a code of `codes_`, when it is there.
  std::optional<std::string_view> listed_text(uint32_t code) const;
  // The text of any code; empty when unmapped.
  std::string_view text(uint32_t code) const {
    if (narrow_ != nullptr && code < 256) return narrow_text(code);
    return listed_text(code).value_or(std::string_view());
  }

  size_t code_length_ = 2;
  // Only for a map of kNarrowTableCodes codes below 256 or more.
  std::unique_ptr<const NarrowTable> narrow_;
  // The mapped codes the table leaves out (all of them without one), ascending, and where each
  // one's text ends; the first starts where the table's texts end.
  std::vector<uint32_t> codes_;
  std::vector<uint32_t> ends_;
  std::string texts_;
};

}  // namespace tavlo::parser::font
