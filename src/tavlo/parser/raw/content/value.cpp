/*
 * Packs a number, or the address and length of external bytes or items, into a tagged 12-byte
 * value and unpacks it again. Constructors fill the payload first and then the word that joins
 * size and kind; the accessors test the kind before reading the payload, so a mismatch gives
 * nullopt rather than a misread. Reals are stored as doubles and rounded to float on reading, with
 * helpers that make this rounding agree with the float parsed from the text. Nothing here
 * allocates or frees, so views depend on storage kept elsewhere.
 */
#include "tavlo/parser/raw/content/value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace tavlo::parser::raw {

// The size the memory budget of a page is planned with.
static_assert(sizeof(PdfValue) == 12 && sizeof(ValueList) == 12);
// The arena keeps values in plain byte blocks and frees them without running destructors, so a
// value must not need one.
static_assert(std::is_trivially_copyable_v<PdfValue>);

namespace {

// The float nearest the double, rounding as the hardware does; beyond the float range (where the
// conversion itself is undefined) an infinity of its sign.
float narrow(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax || v < -kMax) {
    // Within half a step past the largest float, rounding still gives it.
    const double half_step = std::ldexp(1.0, std::numeric_limits<float>::max_exponent - 25);
    // The largest float is 2^128 - 2^104, so half a step past it is 2^128 - 2^103. Strictly below
    // that the result is the largest float; the tie itself goes to infinity, as ties-to-even would
    // have it.
    if (v < kMax + half_step && v > -kMax - half_step) {
      return static_cast<float>(v > 0 ? kMax : -kMax);
    }
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

// Stricter than == for zeros, since -0 and +0 differ here, and looser for NaN, since any two NaNs
// match.
bool same_float(float a, float b) {
  return a == b ? std::signbit(a) == std::signbit(b) : (std::isnan(a) && std::isnan(b));
}

}  // namespace

double wide_real_of(float narrowed, double wide) {
  if (same_float(narrow(wide), narrowed)) return wide;
  // Say the text lies just above 1 + 2^-24, so its float is 1 + 2^-23, but its double rounds to
  // exactly 1 + 2^-24. That tie narrows to 1, the wrong float; one double step upward narrows to 1
  // + 2^-23 again.
  const double stepped = std::nextafter(wide, static_cast<double>(narrowed));
  if (same_float(narrow(stepped), narrowed)) return stepped;
  // Reached when one step is not enough: for a float saturated at its maximum beside a double of
  // 1e39, both the double and its neighbour narrow to infinity.
  return static_cast<double>(narrowed);
}

// ---------------------------------------------------------------------------------------------
// Values

ValueList::ValueList(const PdfValue* data, size_t size)
    : data_(data), size_(static_cast<uint32_t>(size)) {
  // The limit fits 32 bits, so a size cut short by the cast above never survives in a list.
  if (size > PdfValue::kMaxSize) throw std::length_error("content value list too long");
}

const PdfValue* ValueList::end() const { return data() + size_; }
const PdfValue& ValueList::operator[](size_t i) const { return data()[i]; }

const PdfValue& ValueList::at(size_t i) const {
  if (i >= size_) throw std::out_of_range("content value index out of range");
  return data()[i];
}

// The four-iterator form also compares lengths, so a list never equals its own prefix. Nested
// arrays recurse through PdfValue's operator==.
bool ValueList::operator==(const ValueList& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

bool PdfValue::String::operator==(const String& o) const {
  return std::equal(bytes.begin(), bytes.end(), o.bytes.begin(), o.bytes.end());
}

// The payload is only 4-byte aligned, so 8-byte contents go in and out through memcpy, not a cast
// pointer.
PdfValue::PdfValue(int64_t v) {
  std::memcpy(payload_, &v, sizeof v);
  set_kind_and_size(Kind::Integer, 0);
}

// Widening a float is exact, so as_real gives the same number back.
PdfValue::PdfValue(float v) : PdfValue(wide_real(static_cast<double>(v))) {}

PdfValue PdfValue::real(float narrowed, double wide) {
  return wide_real(wide_real_of(narrowed, wide));
}

PdfValue PdfValue::wide_real(double wide) {
  PdfValue value;
  std::memcpy(value.payload_, &wide, sizeof wide);
  value.set_kind_and_size(Kind::Real, 0);
  return value;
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
  // A Name of 5 bytes becomes 5 << 3 | 2 = 42. The check above keeps the size within 29 bits, so
  // the shift loses none of it.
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
  double v = 0;
  std::memcpy(&v, payload_, sizeof v);
  return narrow(v);
}

// An integer is rounded to float directly, so 16777217 reads as 16777216; as_wide_number keeps it
// exact.
std::optional<float> PdfValue::as_number() const {
  if (auto i = as_int()) return static_cast<float>(*i);
  return as_real();
}

std::optional<double> PdfValue::as_wide_number() const {
  if (auto i = as_int()) return static_cast<double>(*i);
  if (kind() != Kind::Real) return std::nullopt;
  double v = 0;
  std::memcpy(&v, payload_, sizeof v);
  return v;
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
      // Compares the narrowed floats, not the stored doubles: 1000000032.5 and 1000000040 are
      // equal because both narrow to 1000000064. As usual for floats, NaN differs from itself and
      // -0 equals +0.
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
