#include "tavlo/parser/raw/pdf_object.h"

#include <fmt/format.h>

namespace tavlo::parser::raw {

std::string ObjectId::to_string() const { return fmt::format("({}, {})", num, gen); }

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
const PdfStream* PdfObject::as_stream() const { return std::get_if<PdfStream>(&value_); }

std::optional<ObjectId> PdfObject::as_ref() const {
  if (auto* v = std::get_if<PdfRef>(&value_)) return v->id;
  return std::nullopt;
}

const PdfDict* PdfObject::dict_of() const {
  if (auto* d = std::get_if<PdfDict>(&value_)) return d;
  if (auto* s = std::get_if<PdfStream>(&value_)) return &s->dict;
  return nullptr;
}

}  // namespace tavlo::parser::raw
