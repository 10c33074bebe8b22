/*
 * Locates every object of a PDF by following its cross-reference sections from the end of the file
 * backwards. parse_xref_chain takes the first offset from find_startxref, reads the section there
 * with read_classic when the word "xref" stands at it and with read_stream otherwise, then moves
 * to the offset in that section's /Prev. Both readers yield the same Section, so merging does not
 * depend on the form. Sections come newest first, hence the first entry seen for an id and the
 * first trailer win. An error in one section fails the whole chain.
 */
#include "tavlo/parser/raw/xref.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/raw/stream.h"
#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::raw::xref {
namespace {

using Entry = std::pair<ObjectId, XrefEntry>;

// What one section gives, in either form: its entries in file order, and the dictionary holding
// /Prev, which for a stream section is the stream's own.
struct Section {
  std::vector<Entry> entries;
  PdfDict trailer;
};

Error parse_error(std::string text) { return Error::parse(std::move(text)); }

bool is_space(uint8_t b) { return tokenizer::is_whitespace(b); }

// Unlike tokenizer::skip_whitespace, this does not pass over '%' comments.
size_t skip_space(Bytes data, size_t p) {
  while (p < data.size() && is_space(data[p])) ++p;
  return p;
}

bool starts_with(Bytes data, size_t p, std::string_view word) {
  // The bound on p comes first: the unsigned subtraction would wrap for a p past the end.
  return p <= data.size() && data.size() - p >= word.size() &&
         std::memcmp(data.data() + p, word.data(), word.size()) == 0;
}

// Expects p just past the word "xref". Numbers are read as tokens separated by white space, not
// from lines of fixed width, so entries with unusual padding or line ends still read.
Result<Section> read_classic(Bytes data, size_t p) {
  Section section;
  p = skip_space(data, p);
  if (p >= data.size()) return parse_error("unexpected end of xref table");
  for (;;) {
    p = skip_space(data, p);
    if (p >= data.size()) return parse_error("unexpected end of xref table");
    // The table does not say how many subsections it has: the word "trailer" ends them, and
    // anything else here must be the number opening another one.
    if (starts_with(data, p, "trailer")) {
      p = skip_space(data, p + 7);
      TAVLO_TRY_ASSIGN(auto parsed, tokenizer::parse_object(data, p));
      const PdfDict* trailer = parsed.object.as_dict();
      if (trailer == nullptr) return parse_error("trailer is not a dictionary");
      section.trailer = *trailer;
      return section;
    }
    TAVLO_TRY_ASSIGN(auto first, parse_usize(data, p));
    p = skip_space(data, first.second);
    TAVLO_TRY_ASSIGN(auto count, parse_usize(data, p));
    p = skip_space(data, count.second);
    // Every entry consumes bytes or fails, so a huge count ends with the data.
    for (size_t i = 0; i < count.first; ++i) {
      p = skip_space(data, p);
      TAVLO_TRY_ASSIGN(auto offset, parse_usize(data, p));
      p = skip_space(data, offset.second);
      TAVLO_TRY_ASSIGN(auto generation, parse_usize(data, p));
      p = skip_space(data, generation.second);
      if (p >= data.size()) return parse_error("unexpected end in xref entry");
      const uint8_t type = data[p++];
      while (p < data.size() && (data[p] == '\n' || data[p] == '\r' || data[p] == ' ')) ++p;
      // Entries carry no object number; it follows from the position. In a subsection headed "5
      // 2", the second entry (i = 1) is object 6. Free entries add nothing but still take up a
      // number.
      const size_t number = first.first + i;
      if (type == 'n') {
        ObjectId id{static_cast<uint32_t>(number), static_cast<uint16_t>(generation.first)};
        section.entries.emplace_back(id, InUse{offset.first});
      } else if (type != 'f') {
        return parse_error(fmt::format("invalid xref entry type '{}' for object {}",
                                       morvel_shared::utf8::encode(type), number));
      }
    }
  }
}

// Big-endian: the bytes 01 2C give 1 * 256 + 44 = 300. A width of zero reads nothing and gives 0.
uint64_t read_field(const uint8_t* p, uint64_t width) {
  uint64_t value = 0;
  for (uint64_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

Result<Section> read_stream(Bytes data, size_t p) {
  TAVLO_TRY_ASSIGN(auto parsed, tokenizer::parse_object(data, p));
  const PdfStream* stream = parsed.object.as_stream();
  if (stream == nullptr) return parse_error("expected xref stream object");
  Section section;
  section.trailer = stream->dict;
  const PdfDict& dict = stream->dict;

  const PdfObject* w = dict.get("W");
  const PdfArray* widths = w ? w->as_array() : nullptr;
  if (widths == nullptr) return parse_error("xref stream missing /W");
  if (widths->items.size() < 3) return parse_error("xref stream /W must have 3 entries");
  // Every entry is cut by the widths: one that is not a byte count the writer could have meant
  // (a null standing for a bad token, a real, an integer too large) would cut every entry wrong,
  // so the section cannot be read, rather than read as whatever the cuts give.
  uint64_t width[3];
  for (int i = 0; i < 3; ++i) {
    const auto value = widths->items[i].as_int();
    if (!value) return parse_error("xref stream /W has a width that is not an integer");
    if (*value < 0) return parse_error("xref stream /W has a negative width");
    if (static_cast<uint64_t>(*value) > limits::kMaxXrefFieldWidth) {
      return parse_error(
          fmt::format("xref stream /W has a width above {} bytes", limits::kMaxXrefFieldWidth));
    }
    width[i] = static_cast<uint64_t>(*value);
  }
  const uint64_t entry_size = width[0] + width[1] + width[2];
  // Also keeps the division by entry_size below from dividing by zero.
  if (entry_size == 0) return parse_error("xref stream entry size is 0");

  const PdfObject* size_obj = dict.get("Size");
  const int64_t size = size_obj ? size_obj->as_int().value_or(0) : 0;
  std::vector<std::pair<int64_t, int64_t>> subsections;
  const PdfObject* index = dict.get("Index");
  if (const PdfArray* pairs = index ? index->as_array() : nullptr) {
    for (size_t i = 0; i + 1 < pairs->items.size(); i += 2) {
      auto first = pairs->items[i].as_int();
      auto count = pairs->items[i + 1].as_int();
      if (first && count) subsections.emplace_back(*first, *count);
    }
  } else {
    // Without an /Index array there is one run from object 0 to /Size; a /Size that is absent or
    // not an integer counts as 0 and yields no entries.
    subsections.emplace_back(0, size);
  }

  TAVLO_TRY_ASSIGN(auto bytes, stream::decompress(*stream));
  uint64_t pos = 0;
  for (const auto& [first, count] : subsections) {
    if (count <= 0) continue;
    // pos runs on across subsections and never passes the end, so the subtraction cannot wrap. The
    // division drops a partial last entry: with 10 bytes left and entries of 4, a count of 100 is
    // cut to 2.
    const uint64_t available = (bytes.size() - pos) / entry_size;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), available);
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = bytes.data() + pos;
      pos += entry_size;
      // A type field of width zero means type 1, an object in use. With /W [1 2 1], the bytes 01
      // 00 10 00 are type 1, offset 16, generation 0.
      const uint64_t type = width[0] == 0 ? 1 : read_field(e, width[0]);
      const uint64_t f2 = read_field(e + width[0], width[1]);
      const uint64_t f3 = read_field(e + width[0] + width[1], width[2]);
      const auto number = static_cast<uint32_t>(static_cast<uint64_t>(first) + i);
      if (type == 1) {
        section.entries.emplace_back(ObjectId{number, static_cast<uint16_t>(f3)}, InUse{f2});
      } else if (type == 2) {
        // For type 2 the second field is the number of the object stream holding the object and
        // the third its index there; the generation is 0 by definition. Other types, free entries
        // among them, are dropped.
        section.entries.emplace_back(
            ObjectId{number, 0}, Compressed{static_cast<uint32_t>(f2), static_cast<uint32_t>(f3)});
      }
    }
  }
  return section;
}

}  // namespace

Result<size_t> find_startxref(Bytes data) {
  constexpr std::string_view kKeyword = "startxref";
  const size_t window = std::min<size_t>(data.size(), 1024);
  const size_t start = data.size() - window;
  // Must precede the loop, whose starting value would wrap for data shorter than the keyword.
  if (window < kKeyword.size()) return parse_error("startxref not found");
  std::optional<size_t> found;
  // Runs backwards so that the last keyword wins. The decrement follows the comparison, so start
  // itself is tested and a start of 0 ends the loop: for 2000 bytes, p goes from 1991 down to 976.
  for (size_t p = data.size() - kKeyword.size() + 1; p-- > start;) {
    if (starts_with(data, p, kKeyword)) {
      found = p;
      break;
    }
  }
  if (!found) return parse_error("startxref not found");
  size_t p = skip_space(data, *found + kKeyword.size());
  if (p >= data.size() || data[p] < '0' || data[p] > '9') {
    return parse_error("no offset after startxref");
  }
  size_t value = 0;
  for (; p < data.size() && data[p] >= '0' && data[p] <= '9'; ++p) {
    if (__builtin_mul_overflow(value, size_t{10}, &value) ||
        __builtin_add_overflow(value, size_t(data[p] - '0'), &value)) {
      return parse_error("invalid startxref offset");
    }
  }
  return value;
}

// Returns the value and the offset after its last digit. Neither white space nor a sign is
// accepted at offset, so callers skip space first.
Result<std::pair<size_t, size_t>> parse_usize(Bytes data, size_t offset) {
  if (offset >= data.size() || data[offset] < '0' || data[offset] > '9') {
    return parse_error(fmt::format("expected number at offset {}", offset));
  }
  size_t value = 0;
  size_t p = offset;
  bool overflow = false;
  for (; p < data.size() && data[p] >= '0' && data[p] <= '9'; ++p) {
    if (__builtin_mul_overflow(value, size_t{10}, &value) ||
        __builtin_add_overflow(value, size_t(data[p] - '0'), &value)) {
      // The flag stays set, since later digits work on a wrapped value that may fit again.
      overflow = true;
    }
  }
  if (overflow) return parse_error(fmt::format("invalid number at offset {}", offset));
  return std::pair<size_t, size_t>{value, p};
}

Result<XrefChain> parse_xref_chain(Bytes data) {
  TAVLO_TRY_ASSIGN(size_t offset, find_startxref(data));
  XrefChain chain;
  bool have_trailer = false;
  // A /Prev that leads back to a section already read would loop forever: the chain ends there,
  // keeping what it gathered, as it does after the last section the bound allows.
  std::unordered_set<size_t> seen;
  for (size_t sections = 0; sections < limits::kMaxXrefSections; ++sections) {
    if (offset >= data.size()) {
      return parse_error(fmt::format("xref offset {} beyond file size", offset));
    }
    if (!seen.insert(offset).second) break;
    const size_t p = skip_space(data, offset);
    Section section;
    if (starts_with(data, p, "xref")) {
      TAVLO_TRY_ASSIGN(section, read_classic(data, p + 4));
    } else {
      TAVLO_TRY_ASSIGN(section, read_stream(data, p));
    }
    // try_emplace leaves an existing entry alone, which lets newer sections override older ones.
    for (auto& [id, entry] : section.entries) chain.entries.try_emplace(id, entry);
    const PdfObject* prev = section.trailer.get("Prev");
    // Taken before the trailer is moved out below, because prev points into it.
    std::optional<int64_t> next = prev ? prev->as_int() : std::nullopt;
    if (!have_trailer) {
      chain.trailer = std::move(section.trailer);
      have_trailer = true;
    }
    if (!next) break;
    // A negative /Prev becomes a huge offset, which the size check at the top of the loop turns
    // into an error.
    offset = static_cast<size_t>(static_cast<uint64_t>(*next));
  }
  return chain;
}

}  // namespace tavlo::parser::raw::xref
