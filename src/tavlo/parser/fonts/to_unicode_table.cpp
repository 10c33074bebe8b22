#include "tavlo/parser/fonts/to_unicode_table.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace tavlo::parser::font {

std::optional<ToUnicodeTable> ToUnicodeTable::of(const ToUnicodeMap& map) {
  size_t total = 0;
  for (const auto& [code, text] : map.mappings) total += text.size();
  if (total > std::numeric_limits<uint32_t>::max()) return std::nullopt;

  ToUnicodeTable table;
  table.code_length_ = map.code_length;
  table.texts_.reserve(total);
  auto it = map.mappings.begin();
  for (uint32_t code = 0; code < 256; ++code) {
    table.narrow_starts_[code] = static_cast<uint32_t>(table.texts_.size());
    if (it != map.mappings.end() && it->first == code) {
      table.texts_ += it->second;
      table.narrow_mapped_.set(code);
      ++it;
    }
  }
  table.narrow_starts_[256] = static_cast<uint32_t>(table.texts_.size());
  const auto wide = static_cast<size_t>(std::distance(it, map.mappings.end()));
  table.wide_codes_.reserve(wide);
  table.wide_ends_.reserve(wide);
  for (; it != map.mappings.end(); ++it) {
    table.texts_ += it->second;
    table.wide_codes_.push_back(it->first);
    table.wide_ends_.push_back(static_cast<uint32_t>(table.texts_.size()));
  }
  return table;
}

std::string_view ToUnicodeTable::text(uint32_t code) const {
  if (code < 256) return narrow_text(code);
  const auto found = std::lower_bound(wide_codes_.begin(), wide_codes_.end(), code);
  if (found == wide_codes_.end() || *found != code) return {};
  const auto i = static_cast<size_t>(found - wide_codes_.begin());
  const uint32_t start = i == 0 ? narrow_starts_[256] : wide_ends_[i - 1];
  return std::string_view(texts_).substr(start, wide_ends_[i] - start);
}

void ToUnicodeTable::decode_into(std::span<const uint8_t> bytes, std::string& out) const {
  if (code_length_ == 2) {
    size_t pos = 0;
    for (; pos + 2 <= bytes.size(); pos += 2) {
      out += text((uint32_t{bytes[pos]} << 8) | bytes[pos + 1]);
    }
    // A last byte left alone is a code of its own.
    if (pos < bytes.size()) out += narrow_text(bytes[pos]);
    return;
  }
  // One byte per code: the texts' length first, then each text copied in place.
  size_t length = 0;
  for (const uint8_t b : bytes) length += narrow_starts_[b + 1] - narrow_starts_[b];
  size_t at = out.size();
  out.resize(at + length);
  for (const uint8_t b : bytes) {
    const uint32_t start = narrow_starts_[b];
    const uint32_t size = narrow_starts_[b + 1] - start;
    if (size == 1) {
      out[at] = texts_[start];
    } else {
      texts_.copy(out.data() + at, size, start);
    }
    at += size;
  }
}

std::string ToUnicodeTable::decode(std::span<const uint8_t> bytes) const {
  std::string out;
  decode_into(bytes, out);
  return out;
}

ToUnicodeMap ToUnicodeTable::to_map() const {
  ToUnicodeMap map;
  map.code_length = code_length_;
  for (uint32_t code = 0; code < 256; ++code) {
    if (narrow_mapped_[code])
      map.mappings.emplace_hint(map.mappings.end(), code, narrow_text(code));
  }
  for (size_t i = 0; i < wide_codes_.size(); ++i) {
    map.mappings.emplace_hint(map.mappings.end(), wide_codes_[i], text(wide_codes_[i]));
  }
  return map;
}

}  // namespace tavlo::parser::font
