/*
 * Recognises a standard font from its name and answers questions about its widths and encoding.
 * The name is stripped of its subset tag, compared with the two symbolic names, then split into a
 * family and a remainder whose style words select one of the static width tables. The resulting
 * value holds just a kind and a pointer to that table, so it is cheap to copy. Latin widths go
 * from code to character through the caller's map, then from character to a position in the glyph
 * order, while the symbolic fonts bypass both steps.
 */
#include "tavlo/parser/fonts/core14.h"

#include <algorithm>
#include <memory>
#include <string>

#include "morvel_shared/first_use.h"

namespace tavlo::parser::core14 {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string_view drop_subset_prefix(std::string_view name) {
  const size_t plus = name.find('+');
  // Also covers a name without a plus, since npos is not 6. Past this line the name has at least
  // seven characters, so the ranges below are valid. "ABCDEF+Arial" becomes "Arial";
  // "Abcdef+Arial" is kept whole.
  if (plus != 6) return name;
  const bool tag =
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
  return tag ? name.substr(7) : name;
}

const core14_data::WidthTable& latin_table(Family family, bool bold, bool slanted) {
  using namespace core14_data;
  switch (family) {
    case Family::Courier:
      return bold ? (slanted ? COURIER_BOLD_OBLIQUE : COURIER_BOLD)
                  : (slanted ? COURIER_OBLIQUE : COURIER);
    case Family::Helvetica:
      return bold ? (slanted ? HELVETICA_BOLD_OBLIQUE : HELVETICA_BOLD)
                  : (slanted ? HELVETICA_OBLIQUE : HELVETICA);
    case Family::Times:
      break;
  }
  return bold ? (slanted ? TIMES_BOLD_ITALIC : TIMES_BOLD) : (slanted ? TIMES_ITALIC : TIMES_ROMAN);
}

}  // namespace

// The returned remainder is a view into `name` and must not outlive its characters.
std::optional<FamilySplit> split_family(std::string_view name) {
  struct Prefix {
    std::string_view text;
    Family family;
  };
  static constexpr Prefix kPrefixes[] = {
      {"CourierNew", Family::Courier},  {"Courier", Family::Courier},
      {"Helvetica", Family::Helvetica}, {"Arial", Family::Helvetica},
      {"TimesNewRoman", Family::Times}, {"Times", Family::Times},
  };
  for (const Prefix& p : kPrefixes) {
    if (!name.starts_with(p.text)) continue;
    const std::string_view rest = name.substr(p.text.size());
    // An unsuitable remainder does not end the search: "CourierNew" would fail under "Courier" but
    // can still match its own entry. "ArialNarrow" leaves "Narrow", fits no entry and gives none.
    if (rest.empty() || rest[0] == ',' || rest[0] == '-' || rest.starts_with("MT") ||
        rest.starts_with("PS")) {
      return FamilySplit{p.family, rest};
    }
  }
  return std::nullopt;
}

std::optional<StandardFont> StandardFont::from_base_font(std::string_view base_font) {
  // Only valid UTF-8 names count; the lossy decoding changes exactly the invalid ones.
  if (encoding::name_to_utf8_lossy(base_font) != base_font) return std::nullopt;
  const std::string_view name = drop_subset_prefix(base_font);
  // The symbolic names must match exactly; "Symbol,Bold" falls through to the family split and
  // gives none.
  if (name == "ZapfDingbats") return zapf_dingbats();
  if (name == "Symbol") return symbol();
  const auto split = split_family(name);
  if (!split) return std::nullopt;
  // Copied because the view cannot be modified. Lowering ASCII letters makes the style search
  // case-insensitive: "Arial,BoldItalic" leaves ",bolditalic", which selects
  // HELVETICA_BOLD_OBLIQUE.
  std::string rest(split->rest);
  for (char& c : rest) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool bold = contains(rest, "bold");
  const bool slanted = contains(rest, "italic") || contains(rest, "oblique");
  return latin(latin_table(split->family, bold, slanted));
}

std::array<float, 256> StandardFont::widths_by_code(const encoding::EncodingMap& map) const {
  switch (kind_) {
    case Kind::Symbol:
      return core14_data::SYMBOL_WIDTHS;
    case Kind::ZapfDingbats:
      return core14_data::ZAPF_DINGBATS_WIDTHS;
    case Kind::Latin:
      break;
  }
  // Starts at zero, which remains the width of codes without a character or whose character is not
  // in the glyph order.
  std::array<float, 256> widths{};
  const auto& order = core14_data::GLYPH_ORDER;
  for (size_t code = 0; code < widths.size(); ++code) {
    const auto c = map.get(static_cast<uint8_t>(code));
    if (!c) continue;
    // GLYPH_ORDER must be ascending for this search and parallel to the width tables: a character
    // found at position 40 takes width 40.
    const auto it = std::lower_bound(order.begin(), order.end(), static_cast<uint32_t>(*c));
    if (it == order.end() || *it != *c) continue;
    // `widths_` is non-null here, because only Latin fonts get this far and latin() always stores
    // a table address.
    widths[code] = static_cast<float>(widths_->at(static_cast<size_t>(it - order.begin())));
  }
  return widths;
}

const encoding::EncodingMap& StandardFont::builtin_encoding() const {
  switch (kind_) {
    case Kind::Symbol:
      // Before `::` only namespaces and types are considered, so this names the namespace and not
      // the member function of the same name.
      return builtin_encoding::symbol();
    case Kind::ZapfDingbats:
      return builtin_encoding::zapf_dingbats();
    case Kind::Latin:
      break;
  }
  return builtin_encoding::standard();
}

namespace builtin_encoding {

const encoding::EncodingMap& standard() {
  static constinit morvel_shared::FirstUse<const encoding::EncodingMap> map;
  return *map.get([] {
    return std::make_unique<const encoding::EncodingMap>(
        encoding::build_encoding_map(encoding::BaseEncoding::Standard, {}));
  });
}

const encoding::EncodingMap& symbol() {
  static constinit morvel_shared::FirstUse<const encoding::EncodingMap> map;
  return *map.get([] {
    return std::make_unique<const encoding::EncodingMap>(
        from_unicode_table(core14_data::SYMBOL_UNICODE));
  });
}

const encoding::EncodingMap& zapf_dingbats() {
  static constinit morvel_shared::FirstUse<const encoding::EncodingMap> map;
  return *map.get([] {
    return std::make_unique<const encoding::EncodingMap>(
        from_unicode_table(core14_data::ZAPF_DINGBATS_UNICODE));
  });
}

}  // namespace builtin_encoding

encoding::EncodingMap from_unicode_table(const std::array<uint32_t, 256>& table) {
  encoding::EncodingMap map;
  for (size_t code = 0; code < table.size(); ++code) {
    const uint32_t c = table[code];
    // Skipped codes stay unset in the map: an entry of 0x391 at index 65 is stored under code 65,
    // while 0 or 0xD83D there stores nothing.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    map.set(static_cast<uint8_t>(code), c);
  }
  return map;
}

}  // namespace tavlo::parser::core14
