// The fourteen standard fonts: recognising them by BaseFont name, their widths by character code
// and their built-in encodings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavlo/parser/fonts/data/core14_data.h"
#include "tavlo/parser/fonts/encoding.h"

namespace tavlo::parser::core14 {

class StandardFont {
 public:
  enum class Kind : uint8_t { Latin, Symbol, ZapfDingbats };

  static StandardFont latin(const core14_data::WidthTable& widths) {
    return StandardFont(Kind::Latin, &widths);
  }
  static StandardFont symbol() { return StandardFont(Kind::Symbol, nullptr); }
  static StandardFont zapf_dingbats() { return StandardFont(Kind::ZapfDingbats, nullptr); }

  Kind kind() const { return kind_; }
  // The width table of a Latin font (one of the twelve in core14_data); null otherwise.
  const core14_data::WidthTable* latin_widths() const { return widths_; }

  // Recognises a standard font from its BaseFont bytes, with a subset prefix (ABCDEF+) dropped
  // and the common aliases (Arial, TimesNewRoman, CourierNew, their PS/MT forms) accepted.
  static std::optional<StandardFont> from_base_font(std::string_view base_font);

  // Width by code in thousandths of text space. Latin fonts look each code's character up in
  // `map`; Symbol and ZapfDingbats have fixed widths by code and ignore it.
  std::array<float, 256> widths_by_code(const encoding::EncodingMap& map) const;

  // The font's own encoding: StandardEncoding for the Latin fonts.
  const encoding::EncodingMap& builtin_encoding() const;

  bool operator==(const StandardFont&) const = default;

 private:
  StandardFont(Kind kind, const core14_data::WidthTable* widths) : kind_(kind), widths_(widths) {}

  Kind kind_;
  const core14_data::WidthTable* widths_;
};

// The built-in encodings, each built once per process on first use and shared read-only.
namespace builtin_encoding {
const encoding::EncodingMap& standard();
const encoding::EncodingMap& symbol();
const encoding::EncodingMap& zapf_dingbats();
}  // namespace builtin_encoding

enum class Family : uint8_t { Courier, Helvetica, Times };

struct FamilySplit {
  Family family;
  std::string_view rest;  // what follows the family prefix, separator included
  bool operator==(const FamilySplit&) const = default;
};

// The family of a name without subset prefix, when it starts with a known family prefix that is
// followed by nothing, "," , "-", "MT" or "PS".
std::optional<FamilySplit> split_family(std::string_view name);

// An encoding map from a table of Unicode values by code (0: no character); entries that are not
// Unicode scalar values are left out.
encoding::EncodingMap from_unicode_table(const std::array<uint32_t, 256>& table);

}  // namespace tavlo::parser::core14
