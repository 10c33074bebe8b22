/*
 * Packs a code-to-text map into one string with 32-bit offsets and decodes byte strings from it.
 * Codes below 256 get a directly indexed table when enough of them are mapped; the remaining codes
 * go into a sorted list searched by halving. Texts are appended in ascending code order, narrow
 * ones first, and both lookups rely on that layout because each text starts where the previous one
 * ends.
 */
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
  const auto narrow_end = map.mappings.lower_bound(256);
  if (static_cast<size_t>(std::distance(it, narrow_end)) >= kNarrowTableCodes) {
    auto narrow = std::make_unique<NarrowTable>();
    // An unmapped code gets the same start as its successor, hence an empty text. With 65 as "A"
    // and 67 as "fi" alone, starts[65..68] are 0, 1, 1, 3. The mapped bit tells an unmapped code
    // from one mapped to an empty text.
    for (uint32_t code = 0; code < 256; ++code) {
      narrow->starts[code] = static_cast<uint32_t>(table.texts_.size());
      if (it != narrow_end && it->first == code) {
        table.texts_ += it->second;
        narrow->mapped.set(code);
        ++it;
      }
    }
    narrow->starts[256] = static_cast<uint32_t>(table.texts_.size());
    table.narrow_ = std::move(narrow);
  }
  // If no narrow table was built, the iterator is still at the beginning and the low codes are
  // listed too.
  const auto listed = static_cast<size_t>(std::distance(it, map.mappings.end()));
  table.codes_.reserve(listed);
  table.ends_.reserve(listed);
  for (; it != map.mappings.end(); ++it) {
    table.texts_ += it->second;
    table.codes_.push_back(it->first);
    table.ends_.push_back(static_cast<uint32_t>(table.texts_.size()));
  }
  return table;
}

std::optional<std::string_view> ToUnicodeTable::listed_text(uint32_t code) const {
  const auto found = std::lower_bound(codes_.begin(), codes_.end(), code);
  if (found == codes_.end() || *found != code) return std::nullopt;
  const auto i = static_cast<size_t>(found - codes_.begin());
  // The first listed text begins where the narrow texts end. With 10 narrow bytes and ends_ of 12
  // and 15, the listed texts span 10..12 and 12..15.
  const uint32_t first = narrow_ != nullptr ? narrow_->starts[256] : 0;
  const uint32_t start = i == 0 ? first : ends_[i - 1];
  return std::string_view(texts_).substr(start, ends_[i] - start);
}

void ToUnicodeTable::decode_into(std::span<const uint8_t> bytes, std::string& out) const {
  if (code_length_ == 2) {
    size_t pos = 0;
    for (; pos + 2 <= bytes.size(); pos += 2) {
      out += text((uint32_t{bytes[pos]} << 8) | bytes[pos + 1]);
    }
    // A last byte left alone is a code of its own.
    if (pos < bytes.size()) out += text(bytes[pos]);
    return;
  }
  if (narrow_ == nullptr) {
    for (const uint8_t b : bytes) out += text(b);
    return;
  }
  // One byte per code through the table: the texts' length first, then each text copied in place.
  const std::array<uint32_t, 257>& starts = narrow_->starts;
  size_t length = 0;
  // The index is computed as int, so byte 255 reads the closing entry starts[256].
  for (const uint8_t b : bytes) length += starts[b + 1] - starts[b];
  size_t at = out.size();
  out.resize(at + length);
  for (const uint8_t b : bytes) {
    const uint32_t start = starts[b];
    const uint32_t size = starts[b + 1] - start;
    // An empty text must not take the direct store: its start may equal the size of texts_, which
    // copy accepts.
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
  // Narrow codes precede all listed ones, so inserting at the end keeps the map's order.
  for (uint32_t code = 0; narrow_ != nullptr && code < 256; ++code) {
    if (narrow_->mapped[code]) {
      map.mappings.emplace_hint(map.mappings.end(), code, narrow_text(code));
    }
  }
  for (const uint32_t code : codes_) {
    map.mappings.emplace_hint(map.mappings.end(), code, *listed_text(code));
  }
  return map;
}

}  // namespace tavlo::parser::font
