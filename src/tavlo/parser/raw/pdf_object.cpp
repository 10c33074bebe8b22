#include "tavlo/parser/raw/pdf_object.h"

#include <fmt/format.h>

namespace tavlo::parser::raw {

std::string ObjectId::to_string() const { return fmt::format("({}, {})", num, gen); }

PdfDictMap PdfDictMap::from_file_order(std::vector<value_type> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const value_type& a, const value_type& b) { return a.first < b.first; });
  // Of each run of equal keys (in file order after the stable sort) the last one stays.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<ptrdiff_t>(kept), entries.end());
  PdfDictMap map;
  map.items_ = std::move(entries);
  return map;
}

PdfObject& PdfDictMap::operator[](std::string_view key) {
  auto it = lower_bound(key);
  if (it != items_.end() && it->first == key) return it->second;
  value_type entry{std::string(key), PdfObject()};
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
  if (auto* v = std::get_if<int64_t>(&value_)) return static_cast<double>(*v);
  if (auto* v = std::get_if<double>(&value_)) return *v;
  return std::nullopt;
}

const std::string* PdfObject::as_name() const {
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
