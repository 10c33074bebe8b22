/*
 * Cuts a shown string into character codes for a CMap known by name and gives each code its CID.
 * The name loses its direction suffix first; a Unicode name then picks an encoding form to split
 * by, and each decoded character is turned into a CID through the ordering, while any other name
 * must match a built-in table that decides both code lengths and CIDs. Code lengths add up to the
 * input size on either path, so callers can walk the string by them.
 */
#include "tavlo/parser/fonts/predefined_cmap.h"

#include <algorithm>

#include "morvel_shared/utf8.h"
#include "tavlo/bytes.h"
#include "tavlo/parser/fonts/cmap_table.h"

namespace tavlo::parser::predefined_cmap {

namespace {

// Malformed input still yields codes, without a character, so that no byte is dropped: a lone last
// byte becomes a one-byte code.
std::vector<UnicodeCode> split_utf16(std::span<const uint8_t> b) {
  std::vector<UnicodeCode> out;
  size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos == 1) {
      out.push_back({1, std::nullopt});
      break;
    }
    const uint32_t unit = (uint32_t{b[pos]} << 8) | b[pos + 1];
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.push_back({2, static_cast<char32_t>(unit)});
      pos += 2;
      continue;
    }
    if (unit <= 0xDBFF && b.size() - pos >= 4) {
      const uint32_t low = (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, D840 DC0B gives 0x10000 + (0x40 << 10) + 0x0B = 0x2000B.
        out.push_back(
            {4, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00))});
        pos += 4;
        continue;
      }
    }
    // An unpaired surrogate; what follows is read again as the next code.
    out.push_back({2, std::nullopt});
    pos += 2;
  }
  return out;
}

std::vector<UnicodeCode> split_utf8(std::span<const uint8_t> b) {
  std::vector<UnicodeCode> out;
  size_t pos = 0;
  while (pos < b.size()) {
    const morvel_shared::utf8::Chunk chunk = morvel_shared::utf8::chunk_at(as_chars(b), pos);
    out.push_back({chunk.length, chunk.character});
    pos += chunk.length;
  }
  return out;
}

std::vector<UnicodeCode> split_utf32(std::span<const uint8_t> b) {
  std::vector<UnicodeCode> out;
  size_t pos = 0;
  // The subtraction is unsigned and cannot wrap, because pos grows by 4 only when four bytes
  // remain.
  while (b.size() - pos >= 4) {
    const uint32_t v = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) |
                       (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
    const bool scalar = v < 0x110000 && (v < 0xD800 || v > 0xDFFF);
    out.push_back({4, scalar ? std::optional<char32_t>(v) : std::nullopt});
    pos += 4;
  }
  if (pos < b.size()) out.push_back({b.size() - pos, std::nullopt});
  return out;
}

// Big-endian value of the bytes: 81 40 gives 0x8140. Past four bytes the leading ones would be
// shifted out.
uint32_t code_value(std::span<const uint8_t> b) {
  uint32_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

// The binary searches need the table entries sorted by code. One-byte and two-byte codes share
// that key without clashing, since a two-byte code starts at 0x80 or above and so is at least
// 0x8000.
std::vector<PredefinedCode> split_with_table(const PredefinedTable& table,
                                             std::span<const uint8_t> b) {
  std::vector<PredefinedCode> out;
  auto has_single = [&](uint8_t byte) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), uint16_t{byte},
                               [](const data::CodeCid& e, uint16_t v) { return e.code < v; });
    return it != table.entries.end() && it->code == byte;
  };
  size_t pos = 0;
  while (pos < b.size()) {
    const uint8_t lead = b[pos];
    size_t len = 2;
    // The end test also keeps the subspan below in bounds: a lead byte cut off at the end is
    // looked up as a one-byte code.
    if (lead < 0x80 || pos + 1 == b.size()) {
      len = 1;
    } else if (std::find(table.lead_bytes.begin(), table.lead_bytes.end(), lead) !=
               table.lead_bytes.end()) {
      // Lead bytes are tested before single codes, so a byte that is both starts a pair. A byte
      // that is neither also takes two bytes, from the initial value of len.
      len = 2;
    } else if (has_single(lead)) {
      len = 1;
    }
    const uint32_t code = code_value(b.subspan(pos, len));
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), code,
                               [](const data::CodeCid& e, uint32_t v) { return e.code < v; });
    // A code absent from the table keeps its length and gets CID 0.
    const uint32_t cid = (it != table.entries.end() && it->code == code) ? it->cid : 0;
    out.push_back({len, code, cid, std::nullopt});
    pos += len;
  }
  return out;
}

}  // namespace

std::string_view base_name(std::string_view name) {
  if (name.ends_with("-H") || name.ends_with("-V")) name.remove_suffix(2);
  return name;
}

std::optional<UnicodeForm> unicode_form(std::string_view base) {
  if (base.size() < 3 || !base.starts_with("Uni")) return std::nullopt;
  // UCS2 names are split as UTF-16 too, so surrogate pairs in them are joined into one four-byte
  // code.
  if (base.find("UCS2") != std::string_view::npos || base.find("UTF16") != std::string_view::npos) {
    return UnicodeForm::Utf16;
  }
  if (base.find("UTF8") != std::string_view::npos) return UnicodeForm::Utf8;
  if (base.find("UTF32") != std::string_view::npos) return UnicodeForm::Utf32;
  return std::nullopt;
}

std::vector<UnicodeCode> split_unicode(UnicodeForm form, std::span<const uint8_t> bytes) {
  switch (form) {
    case UnicodeForm::Utf16:
      return split_utf16(bytes);
    case UnicodeForm::Utf8:
      return split_utf8(bytes);
    case UnicodeForm::Utf32:
      break;
  }
  return split_utf32(bytes);
}

const PredefinedTable* find_table(std::string_view ordering, std::string_view base) {
  struct Row {
    std::string_view ordering_prefix;
    std::string_view name;
    const PredefinedTable& (*table)();
  };
  static constexpr Row rows[] = {
      {"Korea1", "KSC-EUC", data::ksc_euc},     {"Korea1", "KSCms-UHC", data::kscms_uhc},
      {"Japan1", "90ms-RKSJ", data::rksj_90ms}, {"GB1", "GBK-EUC", data::gbk_euc},
      {"CNS1", "ETen-B5", data::eten_b5},
  };
  for (const Row& row : rows) {
    // The ordering needs only to begin with the prefix, but the name must match exactly, and both
    // must agree: GBK-EUC with a Japan1 ordering finds nothing.
    if (ordering.starts_with(row.ordering_prefix) && base == row.name) return &row.table();
  }
  return nullptr;
}

// None means the name is not handled for this ordering; an empty string under a handled name gives
// an empty list instead.
std::optional<std::vector<PredefinedCode>> split(std::string_view name, std::string_view ordering,
                                                 std::span<const uint8_t> bytes) {
  const std::string_view base = base_name(name);
  if (auto form = unicode_form(base)) {
    std::vector<PredefinedCode> out;
    size_t pos = 0;
    for (const UnicodeCode& u : split_unicode(*form, bytes)) {
      PredefinedCode code;
      code.len = u.len;
      // The code is the raw bytes, not the character: E3 81 82 in UTF-8 gives 0xE38182. The cap
      // keeps the value within 32 bits, while pos still moves by the full length.
      code.code = code_value(bytes.subspan(pos, std::min<size_t>(u.len, 4)));
      code.unicode = u.unicode;
      if (u.unicode) code.cid = cmap_table::cid_of_char(ordering, *u.unicode).value_or(0);
      out.push_back(code);
      pos += u.len;
    }
    return out;
  }
  const PredefinedTable* table = find_table(ordering, base);
  if (!table) return std::nullopt;
  return split_with_table(*table, bytes);
}

}  // namespace tavlo::parser::predefined_cmap
