/*
 * Stores and reads the values a PDF object can hold. Names of up to 15 bytes stay in place and
 * longer ones own a heap block; dictionaries are vectors sorted by key, an order that
 * from_file_order sets up in one step and operator[] keeps by inserting at the key's place. The
 * typed accessors answer null or nullopt when the object holds another type, and none of them
 * follows a reference.
 */
#include "tavlo/parser/raw/pdf_object.h"

#include <fmt/format.h>

#include <numeric>
#include <stdexcept>

namespace tavlo::parser::raw {

std::string ObjectId::to_string() const { return fmt::format("({}, {})", num, gen); }

// A 4-byte name held in place ends in 15 - 4 = 11, so the size is 15 - 11. A heap size is put
// together from byte 14 down to byte 8, lowest byte first in memory.
size_t NameBytes::size() const {
  if (!on_heap()) return kInlineMax - static_cast<unsigned char>(raw_[15]);
  uint64_t n = 0;
  for (int i = 6; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(raw_[8 + i]);
  return static_cast<size_t>(n);
}

// Overwrites raw_ without freeing a block it may point to, so it is for objects under
// construction.
void NameBytes::assign(std::string_view bytes) {
  const size_t n = bytes.size();
  if (n <= kInlineMax) {
    // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
    if (n > 0) std::memcpy(raw_, bytes.data(), n);
    set_inline_size(n);
    return;
  }
  // The size has seven bytes, since the eighth is the marker that on_heap reads.
  if (n >= (uint64_t{1} << 56)) throw std::length_error("name longer than 2^56 bytes");
  char* p = new char[n];
  std::memcpy(p, bytes.data(), n);
  std::memcpy(raw_, &p, sizeof p);
  for (int i = 0; i < 7; ++i) raw_[8 + i] = static_cast<char>((uint64_t{n} >> (8 * i)) & 0xFF);
  raw_[15] = static_cast<char>(kOnHeap);
}

PdfDictMap PdfDictMap::from_file_order(std::span<value_type> entries) {
  // Positions are sorted, not entries: each entry then moves once, straight to its place. The
  // position breaks ties, so a repeated key's occurrences stay in file order.
  const size_t n = entries.size();
  constexpr size_t kInline = 32;
  size_t inline_order[kInline];
  std::vector<size_t> heap_order;
  size_t* order = inline_order;
  if (n > kInline) {
    heap_order.resize(n);
    order = heap_order.data();
  }
  std::iota(order, order + n, size_t{0});
  std::sort(order, order + n, [&](size_t a, size_t b) {
    const int c = entries[a].first.compare(entries[b].first);
    return c < 0 || (c == 0 && a < b);
  });
  // Of each run of equal keys the last occurrence stays.
  auto last_of_run = [&](size_t i) {
    return i + 1 == n || entries[order[i + 1]].first != entries[order[i]].first;
  };
  size_t kept = 0;
  // Counted first so that the vector is allocated once at its exact size. Keys B, A, B sort to
  // positions 1, 0, 2; positions 1 and 2 stay, giving A and the second B.
  for (size_t i = 0; i < n; ++i) kept += last_of_run(i) ? 1 : 0;
  PdfDictMap map;
  map.items_.reserve(kept);
  for (size_t i = 0; i < n; ++i) {
    // The test looks at sorted places i and i + 1, so an entry already moved out is not compared
    // again.
    if (last_of_run(i)) map.items_.push_back(std::move(entries[order[i]]));
  }
  return map;
}

PdfObject& PdfDictMap::operator[](std::string_view key) {
  auto it = lower_bound(key);
  if (it != items_.end() && it->first == key) return it->second;
  value_type entry{NameBytes(key), PdfObject()};
  return items_.insert(it, std::move(entry))->second;
}

const PdfObject* PdfDict::get(std::string_view key) const {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

std::optional<bool> PdfObject::as_bool() const {
  if (auto* v = std::get_if<bool>(&value_)) return *v;
  return std::nullopt;
}

std::optional<int64_t> PdfObject::as_int() const {
  if (auto* v = std::get_if<int64_t>(&value_)) return *v;
  return std::nullopt;
}

std::optional<double> PdfObject::as_number() const {
  // Integers beyond 2^53 may be rounded by the conversion.
  if (auto* v = std::get_if<int64_t>(&value_)) return static_cast<double>(*v);
  if (auto* v = std::get_if<double>(&value_)) return *v;
  return std::nullopt;
}

const NameBytes* PdfObject::as_name() const {
  auto* v = std::get_if<PdfName>(&value_);
  return v ? &v->bytes : nullptr;
}

const std::vector<uint8_t>* PdfObject::as_string() const {
  auto* v = std::get_if<PdfString>(&value_);
  return v ? &v->bytes : nullptr;
}

const PdfArray* PdfObject::as_array() const { return std::get_if<PdfArray>(&value_); }
const PdfDict* PdfObject::as_dict() const { return std::get_if<PdfDict>(&value_); }
const PdfStream* PdfObject::as_stream() const {
  auto* box = std::get_if<StreamBox>(&value_);
  // Null for a moved-from box too, not just for another type.
  return box ? box->get() : nullptr;
}

std::optional<ObjectId> PdfObject::as_ref() const {
  if (auto* v = std::get_if<PdfRef>(&value_)) return v->id;
  return std::nullopt;
}

const PdfDict* PdfObject::dict_of() const {
  if (auto* d = std::get_if<PdfDict>(&value_)) return d;
  if (const PdfStream* s = as_stream()) return &s->dict;
  return nullptr;
}

}  // namespace tavlo::parser::raw
