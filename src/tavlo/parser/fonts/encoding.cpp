#include "tavlo/parser/fonts/encoding.h"

#include <algorithm>

#include "morvel_shared/utf8.h"
#include "tavlo/parser/fonts/data/agl_data.h"
#include "tavlo/parser/fonts/data/base_encodings.h"

namespace tavlo::parser::encoding {

namespace {

// The codes above 0x20 that code page 1252 leaves unused, which the WinAnsi table fills with the
// bullet. The bullet only stands in for a slot the code page leaves empty: a font that names such
// a code in /Differences has said what the code is, and a name without a character leaves the
// code without one, as it would be had the slot stayed empty.
constexpr std::array<uint8_t, 6> kWinAnsiBulletFills = {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D};

bool is_win_ansi_bullet_fill(uint8_t code) {
  return std::find(kWinAnsiBulletFills.begin(), kWinAnsiBulletFills.end(), code) !=
         kWinAnsiBulletFills.end();
}

bool is_scalar_value(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::optional<uint32_t> parse_hex(std::string_view digits) {
  uint32_t value = 0;
  for (const char ch : digits) {
    uint32_t d = 0;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<uint32_t>(ch - '0');
    } else if (ch >= 'A' && ch <= 'F') {
      d = static_cast<uint32_t>(ch - 'A' + 10);
    } else if (ch >= 'a' && ch <= 'f') {
      d = static_cast<uint32_t>(ch - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + d;  // at most six digits: no overflow
  }
  return value;
}

}  // namespace

std::optional<BaseEncoding> BaseEncoding::from_name(std::string_view name) {
  if (name == "WinAnsiEncoding") return BaseEncoding(WinAnsi);
  if (name == "MacRomanEncoding") return BaseEncoding(MacRoman);
  if (name == "StandardEncoding") return BaseEncoding(Standard);
  return std::nullopt;
}

size_t EncodingMap::size() const {
  return static_cast<size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](char32_t c) { return c != kNone; }));
}

EncodingMap build_encoding_map(std::optional<BaseEncoding> base, const Differences& differences) {
  const data::BaseTable* table = &data::STANDARD_ENCODING;
  if (base == BaseEncoding::WinAnsi) table = &data::WIN_ANSI_ENCODING;
  if (base == BaseEncoding::MacRoman) table = &data::MAC_ROMAN_ENCODING;
  EncodingMap map;
  for (size_t code = 0; code < table->size(); ++code) {
    if ((*table)[code] != data::NO_CHAR) map.set(static_cast<uint8_t>(code), (*table)[code]);
  }
  if (base == BaseEncoding::WinAnsi) {
    for (const Difference& d : differences) {
      if (is_win_ansi_bullet_fill(d.code)) map.erase(d.code);
    }
  }
  apply_differences(map, differences);
  return map;
}

void apply_differences(EncodingMap& map, const Differences& differences) {
  for (const Difference& d : differences) {
    if (const auto c = glyph_name_to_unicode(d.name)) map.set(d.code, *c);
  }
}

std::optional<char32_t> glyph_name_to_unicode(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  if (base.empty()) return std::nullopt;

  if (base.size() == 7 && base.starts_with("uni")) {
    if (const auto v = parse_hex(base.substr(3))) {
      if (!is_scalar_value(*v)) return std::nullopt;
      return static_cast<char32_t>(*v);
    }
  }
  if (base.size() >= 5 && base.size() <= 7 && base[0] == 'u') {
    if (const auto v = parse_hex(base.substr(1))) {
      if (!is_scalar_value(*v)) return std::nullopt;
      return static_cast<char32_t>(*v);
    }
  }
  if (const auto v = agl_data::find(base)) return static_cast<char32_t>(*v);
  return std::nullopt;
}

std::string decode_with_encoding_map(std::span<const uint8_t> bytes, const EncodingMap& map) {
  std::string out;
  out.reserve(bytes.size());
  for (const uint8_t b : bytes) {
    if (const auto c = map.get(b)) morvel_shared::utf8::append(out, *c);
  }
  return out;
}

std::string name_to_utf8_lossy(std::string_view bytes) { return morvel_shared::utf8::lossy(bytes); }

}  // namespace tavlo::parser::encoding
