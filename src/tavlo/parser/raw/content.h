// Lexer for page and form content streams: operands followed by their operator.
//
// It never fails and never looks anything up; it knows just enough syntax to find operators and
// the operands before them. Inline images are only recognised to step over their binary data, and
// dictionaries have no syntax of their own here (see parse_content_stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raw {

// One operand of a content-stream operation.
class PdfValue {
 public:
  // Name bytes without the slash, #xx escapes decoded; not necessarily UTF-8.
  struct Name {
    std::string bytes;
    bool operator==(const Name&) const = default;
  };
  // Bytes of a literal or hexadecimal string.
  struct String {
    std::vector<uint8_t> bytes;
    bool operator==(const String&) const = default;
  };
  struct Array {
    std::vector<PdfValue> items;
    bool operator==(const Array&) const;
  };
  // true, false or null; inside arrays any bare word. Carries nothing.
  struct Keyword {
    bool operator==(const Keyword&) const = default;
  };

  // Alternatives in the declared order: Integer, Real, Name, String, Array, Keyword.
  using Value = std::variant<int64_t, float, Name, String, Array, Keyword>;

  PdfValue() : value_(Keyword{}) {}
  PdfValue(int64_t v) : value_(v) {}
  PdfValue(float v) : value_(v) {}
  PdfValue(Name v) : value_(std::move(v)) {}
  PdfValue(String v) : value_(std::move(v)) {}
  PdfValue(Array v) : value_(std::move(v)) {}
  PdfValue(Keyword v) : value_(v) {}

  static PdfValue name(std::string bytes) { return PdfValue(Name{std::move(bytes)}); }
  static PdfValue string(std::string_view bytes) {
    return PdfValue(String{std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }

  const Value& value() const { return value_; }
  Value& value() { return value_; }

  std::optional<int64_t> as_int() const;
  std::optional<float> as_real() const;
  // An Integer (converted) or a Real.
  std::optional<float> as_number() const;
  const std::string* as_name() const;
  const std::vector<uint8_t>* as_string() const;
  const Array* as_array() const;
  bool is_keyword() const { return std::holds_alternative<Keyword>(value_); }

  bool operator==(const PdfValue&) const = default;

 private:
  Value value_;
};

inline bool PdfValue::Array::operator==(const Array& o) const { return items == o.items; }

// One operation: an operator with the operands that preceded it.
struct ContentOp {
  // A run of ASCII letters with an optional trailing "*", or "'" or "\"" alone.
  std::string op;
  std::vector<PdfValue> operands;
  // The form XObject whose content this operation came from; absent for page content. The lexer
  // never fills it; the form expansion does, so that the form's own resources are searched first.
  std::optional<ObjectId> owner;

  bool operator==(const ContentOp&) const = default;
};

namespace content {

// The operations of decoded content bytes, in stream order. Never fails; malformed input yields
// whatever operations can be found, and operands left without an operator at the end are dropped.
std::vector<ContentOp> parse_content_stream(std::span<const uint8_t> data);

// Token readers, each given the position of the token's first byte ("/", a sign, digit or ".",
// "(", "<", "[") and returning the value and the position just after the token. None fails: a
// token cut short by the end of the data ends there.
std::pair<PdfValue, size_t> parse_name(std::span<const uint8_t> data, size_t pos);
std::pair<PdfValue, size_t> parse_number(std::span<const uint8_t> data, size_t pos);
std::pair<PdfValue, size_t> parse_literal_string(std::span<const uint8_t> data, size_t pos);
std::pair<PdfValue, size_t> parse_hex_string(std::span<const uint8_t> data, size_t pos);
// Arrays nested deeper than limits::kMaxContentArrayDepth are stepped over and left out.
std::pair<PdfValue, size_t> parse_array(std::span<const uint8_t> data, size_t pos);

}  // namespace content
}  // namespace tavlo::parser::raw
