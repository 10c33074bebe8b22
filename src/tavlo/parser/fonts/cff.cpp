/*
 * Reads just enough of a CFF font program to tell which glyph names its character codes select and
 * which weight it declares. encoding_names and weight_name both read the opening INDEXes and parse
 * the first Top DICT, whose offsets lead to the encoding, charset and CharStrings. An encoding
 * entry becomes a string identifier, directly or through the charset, and then text. INDEX items
 * are views into the caller's bytes, which must outlive them, while the names returned are copies.
 * Data that does not fit its buffer ends in an empty optional.
 */
#include "tavlo/parser/fonts/cff.h"

#include <algorithm>
#include <string_view>

#include "tavlo/parser/fonts/data/cff_strings.h"

namespace tavlo::parser::cff {

namespace {

// Big-endian unsigned integer of `size` bytes at `at`; none when it does not fit.
std::optional<uint32_t> read_be(Bytes data, size_t at, size_t size) {
  // Testing `at` first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. The result has 32 bits, so size must not exceed 4. The bytes 01 2C give 300.
  if (at > data.size() || data.size() - at < size) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v = v << 8 | data[at + i];
  return v;
}

// Accepts strict UTF-8 only. C0 and C1 could start nothing but overlong forms, so two-byte leads
// begin at C2.
bool is_utf8(Bytes s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = s[i];
    size_t len;
    uint32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (s[i + k] & 0x3F);
    }
    // Rejects surrogates, values above 10FFFF and characters written longer than needed: E0 80 80
    // decodes to 0, which does not need three bytes.
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (len == 4 && (c < 0x10000 || c > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

// The text of a string identifier: a standard string, or an item of the font's String INDEX.
std::optional<std::string> sid_name(uint32_t sid, const std::vector<Bytes>& strings) {
  if (const auto standard = cff_strings::standard_string(sid)) return std::string(*standard);
  // Identifiers continue past the standard strings into the font's own, so STANDARD_STRING_COUNT
  // itself is item 0. Text that is not UTF-8 counts as no name.
  const size_t item = sid - cff_strings::STANDARD_STRING_COUNT;
  if (item >= strings.size() || !is_utf8(strings[item])) return std::nullopt;
  return std::string(strings[item].begin(), strings[item].end());
}

// The Name, Top DICT and String INDEXes that open every program.
struct Header {
  std::vector<Bytes> top_dicts;
  std::vector<Bytes> strings;
};

std::optional<Header> read_header(Bytes program) {
  if (program.size() < 3) return std::nullopt;
  // The third byte is the header's size, where the Name INDEX begins. No directory gives the
  // places of the other two: each starts where the one before ends, so the names are read only to
  // find their end, and one bad INDEX makes the rest unreachable.
  const auto names = index(program, program[2]);
  if (!names) return std::nullopt;
  auto tops = index(program, names->second);
  if (!tops) return std::nullopt;
  auto strings = index(program, tops->second);
  if (!strings) return std::nullopt;
  return Header{std::move(tops->first), std::move(strings->first)};
}

// Glyph index to string identifier through the charset at `offset` (a custom charset).
// The table is built once so that every encoding entry costs one lookup; it holds at most one
// entry per glyph of the CharStrings INDEX.
class CustomCharset {
 public:
  // Format 0 is a plain array and is read on demand; formats 1 and 2 hold ranges, which are
  // expanded here. A truncated range table keeps the glyphs read so far. A bad offset or unknown
  // format leaves nothing, and then only glyph 0 has an identifier.
  CustomCharset(Bytes data, uint32_t offset, size_t glyph_count) {
    if (offset >= data.size()) return;
    const uint8_t format = data[offset];
    if (format == 0) {
      data_ = data;
      array_at_ = offset + 1;
      format0_ = true;
      return;
    }
    if (format != 1 && format != 2) return;
    const size_t count_size = format == 1 ? 1 : 2;
    size_t at = size_t{offset} + 1;
    // Glyph 0 is not stored in a charset, so the table starts with glyph 1.
    size_t glyph = 1;
    while (glyph < glyph_count) {
      const auto first = read_be(data, at, 2);
      const auto left = read_be(data, at + 2, count_size);
      if (!first || !left) return;
      at += 2 + count_size;
      // `left` counts the identifiers after the first: first 10 with left 2 covers 10, 11 and 12.
      // The glyph count cuts off a range that runs too far.
      for (uint32_t k = 0; k <= *left && glyph < glyph_count; ++k, ++glyph) {
        const uint32_t sid = *first + k;
        // The -1 holds the glyph's place, so the following glyphs stay aligned with their index.
        sids_.push_back(sid <= 0xFFFF ? static_cast<int32_t>(sid) : -1);
      }
    }
  }

  std::optional<uint32_t> sid(uint32_t gid) const {
    // Answered without the table, which also keeps gid - 1 from wrapping below.
    if (gid == 0) return 0;
    if (format0_) return read_be(data_, array_at_ + 2 * (size_t{gid} - 1), 2);
    if (gid - 1 >= sids_.size() || sids_[gid - 1] < 0) return std::nullopt;
    return static_cast<uint32_t>(sids_[gid - 1]);
  }

 private:
  bool format0_ = false;
  Bytes data_;
  size_t array_at_ = 0;
  std::vector<int32_t> sids_;  // glyph 1 onwards; -1 for a value beyond 16 bits
};

}  // namespace

// The layout is a two-byte count, a one-byte offset size, count + 1 offsets and the data. Item i
// runs from offset i to offset i + 1.
std::optional<std::pair<std::vector<Bytes>, size_t>> index(Bytes data, size_t offset) {
  const auto count = read_be(data, offset, 2);
  if (!count) return std::nullopt;
  // An empty INDEX is the count alone, so the next structure starts two bytes on.
  if (*count == 0) return std::pair{std::vector<Bytes>{}, offset + 2};
  if (offset + 2 >= data.size()) return std::nullopt;
  const uint8_t off_size = data[offset + 2];
  if (off_size < 1 || off_size > 4) return std::nullopt;
  const size_t offsets_at = offset + 3;
  const size_t table_size = (size_t{*count} + 1) * off_size;
  // offset + 2 lies inside the data at this point, so offsets_at is at most its size and the
  // subtraction cannot wrap.
  if (data.size() - offsets_at < table_size) return std::nullopt;
  const size_t base = offsets_at + table_size;  // data region; offsets count from 1
  std::vector<Bytes> items;
  items.reserve(*count);
  // The dereference relies on the table having been found to fit just above.
  auto off = [&](size_t i) { return *read_be(data, offsets_at + i * off_size, off_size); };
  uint32_t start = off(0);
  for (size_t i = 0; i < *count; ++i) {
    const uint32_t end = off(i + 1);
    // Offsets start at 1 and must not decrease, so start - 1 and end - start cannot wrap below. An
    // empty item, with end equal to start, is allowed.
    if (start < 1 || end < start) return std::nullopt;
    if (end - 1 > data.size() - base) return std::nullopt;
    items.push_back(data.subspan(base + start - 1, end - start));
    start = end;
  }
  // The last offset marks the end of the data: with base 20 and a last offset of 4, the items fill
  // bytes 20 to 22 and the next structure starts at 23.
  return std::pair{std::move(items), base + off(*count) - 1};
}

// Numbers pile up until an operator arrives, which takes the last one and clears the list.
// Unhandled operators clear it too, so their operands cannot leak into the next.
std::optional<Dict> Dict::parse(Bytes d) {
  Dict dict;
  std::vector<int64_t> operands;
  size_t i = 0;
  while (i < d.size()) {
    const uint8_t b = d[i++];
    if (b >= 32 && b <= 246) {
      // One byte covers -107 to 107: byte 139 is 0.
      operands.push_back(int64_t{b} - 139);
    } else if (b >= 247 && b <= 254) {
      if (i >= d.size()) return std::nullopt;
      const int64_t w = d[i++];
      // Two bytes continue on both sides: 247 0 is 108, 250 255 is 1131, 251 0 is -108 and 254 255
      // is -1131.
      operands.push_back(b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108);
    } else if (b == 28) {
      const auto v = read_be(d, i, 2);
      if (!v) return std::nullopt;
      i += 2;
      // The cast restores the sign: FF FF is -1, not 65535.
      operands.push_back(static_cast<int16_t>(*v));
    } else if (b == 29) {
      const auto v = read_be(d, i, 4);
      if (!v) return std::nullopt;
      i += 4;
      operands.push_back(static_cast<int32_t>(*v));
    } else if (b == 30) {
      // Real numbers locate nothing the library reads: skip to the end nibble.
      while (i < d.size()) {
        const uint8_t n = d[i++];
        if ((n >> 4) == 0xF || (n & 0xF) == 0xF) break;
      }
      // A zero takes the real number's place, so that an operator does not pick up the operand
      // before it.
      operands.push_back(0);
    } else if (b == 12) {
      if (i >= d.size()) return std::nullopt;
      // The escaped operator 12 30 (ROS) marks a CID-keyed font; the other escaped ones are
      // ignored.
      if (d[i++] == 30) dict.is_cid = true;
      operands.clear();
    } else {
      std::optional<int64_t> value;
      // Offsets and identifiers cannot be negative, so a negative operand counts as missing.
      if (!operands.empty() && operands.back() >= 0) value = operands.back();
      switch (b) {
        case 4:
          if (value) {
            dict.weight = *value < 65536 ? std::optional<uint16_t>(static_cast<uint16_t>(*value))
                                         : std::nullopt;
          }
          break;
        case 15:
          // Without a usable operand the default 0 would pass for a real choice, so the whole
          // parse fails. A missing CharStrings offset is just left unset and is tested by
          // encoding_names.
          if (!value) return std::nullopt;
          dict.charset = static_cast<uint32_t>(*value);
          break;
        case 16:
          if (!value) return std::nullopt;
          dict.encoding = static_cast<uint32_t>(*value);
          break;
        case 17:
          if (value) dict.charstrings = static_cast<uint32_t>(*value);
          break;
        default:
          break;
      }
      operands.clear();
    }
  }
  return dict;
}

std::optional<std::vector<std::pair<uint8_t, Glyph>>> encoding_codes(Bytes data, size_t offset) {
  if (offset >= data.size()) return std::nullopt;
  const uint8_t format = data[offset];
  size_t at = offset + 1;
  std::vector<std::pair<uint8_t, Glyph>> codes;
  // The low seven bits give the format and the top bit announces a supplement. Each case moves
  // `at` past its table, because the supplement follows directly.
  switch (format & 0x7F) {
    case 0: {
      const auto n = read_be(data, at, 1);
      if (!n || data.size() - at - 1 < *n) return std::nullopt;
      // The list starts with glyph 1, so its first byte is the code of glyph 1.
      for (uint32_t k = 0; k < *n; ++k) codes.emplace_back(data[at + 1 + k], Gid{k + 1});
      at += 1 + *n;
      break;
    }
    case 1: {
      const auto n = read_be(data, at, 1);
      if (!n || data.size() - at - 1 < size_t{*n} * 2) return std::nullopt;
      uint32_t gid = 1;
      for (uint32_t r = 0; r < *n; ++r) {
        // A range holds left + 1 codes: first 65 with left 2 gives 65, 66 and 67 to three
        // successive glyphs.
        const uint32_t first = data[at + 1 + 2 * r];
        const uint32_t left = data[at + 2 + 2 * r];
        // Glyphs keep counting past code 255 so that later ranges name the right glyphs.
        for (uint32_t c = first; c <= first + left; ++c, ++gid) {
          if (c <= 255) codes.emplace_back(static_cast<uint8_t>(c), Gid{gid});
        }
      }
      at += 1 + size_t{*n} * 2;
      break;
    }
    default:
      return std::nullopt;
  }
  // Each supplement entry has three bytes, a code and a two-byte string identifier that bypasses
  // the charset.
  if (format & 0x80) {
    const auto n = read_be(data, at, 1);
    if (!n || data.size() - at - 1 < size_t{*n} * 3) return std::nullopt;
    for (uint32_t k = 0; k < *n; ++k) {
      const size_t e = at + 1 + 3 * size_t{k};
      codes.emplace_back(data[e], Sid{static_cast<uint16_t>(*read_be(data, e + 1, 2))});
    }
  }
  return codes;
}

std::optional<EncodingNames> encoding_names(Bytes program) {
  const auto header = read_header(program);
  if (!header || header->top_dicts.empty()) return std::nullopt;
  const auto dict = Dict::parse(header->top_dicts.front());
  if (!dict || dict->is_cid || !dict->charstrings) return std::nullopt;
  const auto charstrings = index(program, *dict->charstrings);
  if (!charstrings) return std::nullopt;
  const size_t glyph_count = charstrings->first.size();

  // 0 and 1 are predefined encodings and not offsets, so they are settled before encoding_codes
  // could read them as positions.
  if (dict->encoding == 0) return StandardCodes{};
  if (dict->encoding == 1) return std::nullopt;
  const auto codes = encoding_codes(program, dict->encoding);
  if (!codes) return std::nullopt;

  std::optional<CustomCharset> custom;
  // Charset values 0 to 2 are predefined too. `custom` is set exactly when the value is above 2,
  // which the lookup in the loop depends on.
  if (dict->charset > 2) custom.emplace(program, dict->charset, glyph_count);
  NamedCodes names;
  for (const auto& [code, glyph] : *codes) {
    std::optional<uint32_t> sid;
    if (const auto* s = std::get_if<Sid>(&glyph)) {
      sid = s->sid;
    } else {
      const uint32_t g = std::get<Gid>(glyph).gid;
      if (g == 0) {
        sid = 0;
      } else if (dict->charset == 0) {
        if (g <= 228) sid = g;  // the ISOAdobe charset names glyph g with SID g
      } else if (dict->charset > 2) {
        sid = custom->sid(g);
      }
    }
    // An entry without a name is left out instead of failing the encoding. Glyphs other than 0 end
    // here under predefined charsets 1 and 2, which have no branch above.
    if (!sid) continue;
    auto name = sid_name(*sid, header->strings);
    if (!name) continue;
    names.emplace_back(code, std::move(*name));
  }
  return names;
}

// Unlike encoding_names, this also answers for CID-keyed programs and needs no CharStrings.
std::optional<std::string> weight_name(Bytes program) {
  const auto header = read_header(program);
  if (!header || header->top_dicts.empty()) return std::nullopt;
  const auto dict = Dict::parse(header->top_dicts.front());
  if (!dict || !dict->weight) return std::nullopt;
  return sid_name(*dict->weight, header->strings);
}

}  // namespace tavlo::parser::cff
