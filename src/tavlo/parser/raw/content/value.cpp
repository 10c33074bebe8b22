#include "tavlo/parser/raw/content/value.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace tavlo::parser::raw {

// The size the memory budget of a page is planned with.
static_assert(sizeof(PdfValue) == 12 && sizeof(ValueList) == 12);
static_assert(std::is_trivially_copyable_v<PdfValue>);

// ---------------------------------------------------------------------------------------------
// Values

ValueList::ValueList(const PdfValue* data, size_t size)
    : data_(data), size_(static_cast<uint32_t>(size)) {
  if (size > PdfValue::kMaxSize) throw std::length_error("content value list too long");
}

const PdfValue* ValueList::end() const { return data() + size_; }
const PdfValue& ValueList::operator[](size_t i) const { return data()[i]; }

const PdfValue& ValueList::at(size_t i) const {
  if (i >= size_) throw std::out_of_range("content value index out of range");
  return data()[i];
}

bool ValueList::operator==(const ValueList& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

bool PdfValue::String::operator==(const String& o) const {
  return std::equal(bytes.begin(), bytes.end(), o.bytes.begin(), o.bytes.end());
}

PdfValue::PdfValue(int64_t v) {
  std::memcpy(payload_, &v, sizeof v);
  set_kind_and_size(Kind::Integer, 0);
}

PdfValue::PdfValue(float v) {
  std::memcpy(payload_, &v, sizeof v);
  set_kind_and_size(Kind::Real, 0);
}

PdfValue::PdfValue(Name v) {
  set_pointer(v.bytes.data());
  set_kind_and_size(Kind::Name, v.bytes.size());
}

PdfValue::PdfValue(String v) {
  set_pointer(v.bytes.data());
  set_kind_and_size(Kind::String, v.bytes.size());
}

PdfValue::PdfValue(Array v) {
  set_pointer(v.items.data());
  set_kind_and_size(Kind::Array, v.items.size());
}

PdfValue::PdfValue(Keyword) { set_kind_and_size(Kind::Keyword, 0); }

PdfValue PdfValue::string(std::string_view bytes) {
  return string(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void PdfValue::set_kind_and_size(Kind kind, size_t size) {
  if (size > kMaxSize) throw std::length_error("content value too long");
  meta_ = static_cast<uint32_t>(size) << kKindBits | static_cast<uint32_t>(kind);
}

PdfValue::Value PdfValue::value() const {
  switch (kind()) {
    case Kind::Integer:
      return *as_int();
    case Kind::Real:
      return *as_real();
    case Kind::Name:
      return Name{*as_name()};
    case Kind::String:
      return String{*as_string()};
    case Kind::Array:
      return *as_array();
    case Kind::Keyword:
      break;
  }
  return Keyword{};
}

std::optional<int64_t> PdfValue::as_int() const {
  if (kind() != Kind::Integer) return std::nullopt;
  int64_t v = 0;
  std::memcpy(&v, payload_, sizeof v);
  return v;
}

std::optional<float> PdfValue::as_real() const {
  if (kind() != Kind::Real) return std::nullopt;
  float v = 0;
  std::memcpy(&v, payload_, sizeof v);
  return v;
}

std::optional<float> PdfValue::as_number() const {
  if (auto i = as_int()) return static_cast<float>(*i);
  return as_real();
}

std::optional<double> PdfValue::as_wide_number() const {
  if (auto i = as_int()) return static_cast<double>(*i);
  if (auto r = as_real()) return static_cast<double>(*r);
  return std::nullopt;
}

std::optional<std::string_view> PdfValue::as_name() const {
  if (kind() != Kind::Name) return std::nullopt;
  return std::string_view(static_cast<const char*>(pointer()), size());
}

std::optional<std::span<const uint8_t>> PdfValue::as_string() const {
  if (kind() != Kind::String) return std::nullopt;
  return std::span(static_cast<const uint8_t*>(pointer()), size());
}

std::optional<PdfValue::Array> PdfValue::as_array() const {
  if (kind() != Kind::Array) return std::nullopt;
  return Array{ValueList(static_cast<const PdfValue*>(pointer()), size())};
}

bool PdfValue::operator==(const PdfValue& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Integer:
      return *as_int() == *other.as_int();
    case Kind::Real:
      return *as_real() == *other.as_real();
    case Kind::Name:
      return *as_name() == *other.as_name();
    case Kind::String:
      return String{*as_string()} == String{*other.as_string()};
    case Kind::Array:
      return as_array()->items == other.as_array()->items;
    case Kind::Keyword:
      break;
  }
  return true;
}

}  // namespace tavlo::parser::raw
