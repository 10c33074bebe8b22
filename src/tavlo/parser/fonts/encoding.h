// Encodings of simple fonts: the predefined base encodings, /Differences, and the rule that
// turns a glyph name into a character. Everything here is a pure function of its inputs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::encoding {

// The three predefined encodings a font may name as its base.
class BaseEncoding {
 public:
  enum Value : uint8_t { WinAnsi, MacRoman, Standard };

  constexpr BaseEncoding(Value v) : value_(v) {}  // NOLINT: used like the enumeration itself
  constexpr operator Value() const { return value_; }

  // "WinAnsiEncoding", "MacRomanEncoding" or "StandardEncoding", byte for byte; any other name
  // (MacExpertEncoding and PDFDocEncoding included) is none.
  static std::optional<BaseEncoding> from_name(std::string_view name);

 private:
  Value value_;
};

// A map from a one-byte character code to one Unicode scalar value. Only codes with a
// character have an entry.
class EncodingMap {
 public:
  std::optional<char32_t> get(uint8_t code) const {
    const char32_t c = slots_[code];
    if (c == kNone) return std::nullopt;
    return c;
  }
  void set(uint8_t code, char32_t c) { slots_[code] = c; }
  void erase(uint8_t code) { slots_[code] = kNone; }
  bool contains(uint8_t code) const { return slots_[code] != kNone; }
  // Number of codes that have a character.
  size_t size() const;
  bool empty() const { return size() == 0; }

  bool operator==(const EncodingMap&) const = default;

 private:
  static constexpr char32_t kNone = 0xFFFFFFFF;
  static constexpr std::array<char32_t, 256> all_none() {
    std::array<char32_t, 256> a{};
    a.fill(kNone);
    return a;
  }
  std::array<char32_t, 256> slots_ = all_none();
};

// One /Differences assignment; a later pair for the same code wins.
struct Difference {
  uint8_t code = 0;
  std::string name;
  bool operator==(const Difference&) const = default;
};
using Differences = std::vector<Difference>;

// The base table of `base` (StandardEncoding when none) with `differences` applied. A WinAnsi code
// whose bullet only fills a slot code page 1252 leaves unused loses it when the differences name
// the code at all, so a name there without a character leaves the code empty.
EncodingMap build_encoding_map(std::optional<BaseEncoding> base, const Differences& differences);

// Sets code -> character for every pair whose name gives a character; a name that gives none
// leaves the code's entry as it was.
void apply_differences(EncodingMap& map, const Differences& differences);

// The character a glyph name stands for: uniXXXX, uXXXX[XX] and the Adobe Glyph List, after
// dropping any suffix from the first period on.
std::optional<char32_t> glyph_name_to_unicode(std::string_view name);

// Each byte's character as UTF-8; bytes without a character add nothing.
std::string decode_with_encoding_map(std::span<const uint8_t> bytes, const EncodingMap& map);

// The Differences list of a /Differences array. `resolve` follows a reference (returning its
// argument unchanged otherwise); it is applied to every element. Integers set the current code,
// names take it and advance it, anything else is skipped.
template <typename Resolve>
Differences differences_from_array(const raw::PdfArray& array, Resolve&& resolve);

// Name bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string name_to_utf8_lossy(std::string_view bytes);

template <typename Resolve>
Differences differences_from_array(const raw::PdfArray& array, Resolve&& resolve) {
  Differences out;
  uint32_t code = 0;
  for (const raw::PdfObject& stored : array.items) {
    const raw::PdfObject& item = resolve(stored);
    if (const auto n = item.as_int()) {
      code = static_cast<uint32_t>(static_cast<uint64_t>(*n));
    } else if (const auto* name = item.as_name()) {
      if (code <= 255) out.push_back({static_cast<uint8_t>(code), name_to_utf8_lossy(*name)});
      ++code;  // wraps at 2^32 like the code it counts
    }
  }
  return out;
}

}  // namespace tavlo::parser::encoding
