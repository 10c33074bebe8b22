// A small recursive-descent JSON reader that records are read with directly, one typed value at
// a time, so each failure is named by what was expected where it happened ("invalid type: string
// \"x\", expected u32") and carries the line and column at which reading stopped. The option
// texts of the C interface and the replies of the AI endpoint are read with it.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_shared/expected.h"

namespace morvel_shared::json {

// A failed reading: the whole message, " at line L column C" included.
struct ReadError {
  std::string message;
};

template <class T>
using ReadResult = Expected<T, ReadError>;

// How much of a value found in the text a message may show. Option texts carry secrets (a
// password, API keys), and hosts log error texts.
enum class Disclosure : uint8_t {
  // Strings quoted, numbers and booleans with their values.
  Full,
  // Strings by their length only. Used inside the array forms, where one missing element shifts
  // a secret into the place of another field.
  StringLength,
  // No value at all: under a key that holds a secret.
  Nothing,
};

// A JSON number as written: a non-negative integer, a negative one, or anything else.
struct Number {
  enum class Kind : uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double float_value = 0;
};

// The text between double quotes with a backslash before an inner quote or backslash, \t, \r
// and \n for those three, and \u{hex} for other control characters.
std::string quoted_text(std::string_view text);

// The expected names of a message: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// How the messages of a reader show a text found in its input (a string, an unknown key or
// variant name). The option texts of the C interface are shown whole; the replies of an AI
// endpoint may be megabytes long and may echo the request, so their texts are masked and cut.
struct Quoting {
  // At most this many bytes of one text, cut at a character boundary and followed by
  // "… (N more bytes)".
  size_t max_bytes = std::numeric_limits<size_t>::max();
  // Bearer credentials and `secret` (unless empty) masked before the cut.
  bool mask_secrets = false;
  std::string_view secret;
};

class Reader {
 public:
  // The text must stay alive while it is read. It is expected to be UTF-8; other bytes are
  // carried through strings as they are. Arrays and objects nested deeper than max_depth are
  // refused ("recursion limit exceeded"): each level is a stack frame of the reader.
  Reader(std::string_view text, size_t max_depth, Quoting quoting = {})
      : text_(text), max_depth_(max_depth), quoting_(quoting) {}

  // A text of the input as messages show it: between double quotes with escapes (quoted_text),
  // or as a name between backquotes with a NUL written "\u0000"; masked and cut as the reader's
  // Quoting says.
  std::string quoted(std::string_view text) const;
  std::string named(std::string_view name) const;

  // A failure at the current position (after the last byte consumed).
  ReadError error(std::string_view message) const;
  // A failure at the byte under the cursor, counted as read.
  ReadError peek_error(std::string_view message) const;

  // Skips white space and returns the next byte without consuming it, or -1 at the end.
  int peek();
  void bump() { ++pos_; }

  // Only white space may follow the value.
  ReadResult<void> end();

  // Scalars, the cursor on their first byte.
  ReadResult<std::string> parse_string();
  ReadResult<Number> parse_number();
  ReadResult<void> parse_literal(std::string_view word);

  // The value under the cursor as an "invalid type" message names it: a scalar is consumed, of a
  // container only its opening bracket.
  ReadResult<std::string> describe(Disclosure disclosure);
  // "invalid type: <found>, expected <expected>" for the value under the cursor.
  ReadError invalid_type(Disclosure disclosure, std::string_view expected);
  // Consumes one value of any form, within the nesting limit.
  ReadResult<void> skip_value();

  // Containers. `enter` consumes the opening bracket under the cursor and fails past the nesting
  // limit; the closing bracket is consumed by `next_key`, `next_element` or `end_array`.
  ReadResult<void> enter();
  // The next member's key, or nullopt at the end of the object.
  ReadResult<std::optional<std::string>> next_key(bool first);
  ReadResult<void> object_colon();
  // Whether another element follows; false at the end of the array.
  ReadResult<bool> next_element(bool first);
  // The array must end after the elements already read.
  ReadResult<void> end_array();

  // Typed values; JSON null reads as absent.
  ReadResult<std::optional<bool>> optional_bool(Disclosure disclosure);
  ReadResult<std::optional<std::string>> optional_string(Disclosure disclosure);
  // An integer from 0 to max; `type` names it in messages ("u8", "u32").
  ReadResult<std::optional<uint64_t>> optional_unsigned(uint64_t max, std::string_view type,
                                                        Disclosure disclosure);
  // The same, with null refused.
  ReadResult<uint64_t> unsigned_value(uint64_t max, std::string_view type, Disclosure disclosure);
  // Any number, as f32 (beyond f32's range: infinity of that sign).
  ReadResult<std::optional<float>> optional_f32(Disclosure disclosure);

  // Enumerations. A variant is written as its name, or as an object whose one key is the name
  // and whose value is the variant's content. `bare` tells the two apart; after an object-form
  // tag the cursor stands before the content, and `end_variant_object` closes the object.
  struct VariantTag {
    size_t index = 0;
    bool bare = true;
  };
  ReadResult<std::optional<VariantTag>> optional_variant_tag(
      std::span<const std::string_view> names, Disclosure disclosure);
  ReadResult<void> end_variant_object();
  // An enumeration whose variants have no content ({"name": null} in object form).
  ReadResult<std::optional<size_t>> optional_unit_variant(std::span<const std::string_view> names,
                                                          Disclosure disclosure);

  // A record, written as an object of its fields or as an array of their values in order.
  struct StructShape {
    std::string_view name;  // as messages name it: "struct FfiParseOptions"
    std::span<const std::string_view> fields;
    bool skip_unknown_fields = false;  // else an unknown key fails
    bool short_array_ok = false;       // else an array must hold every field
  };
  // Reads the record, calling read_field(index, disclosure) with the cursor on each field's
  // value; in the array form the disclosure drops to StringLength. Missing fields are the
  // caller's to check, after this returns.
  template <class ReadField>
  ReadResult<void> read_struct(const StructShape& shape, Disclosure disclosure,
                               ReadField&& read_field);

 private:
  ReadError error_at(size_t offset, std::string_view message) const;
  ReadResult<uint32_t> parse_hex4();
  ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names,
                            Disclosure disclosure) const;

  std::string_view text_;
  size_t max_depth_;
  Quoting quoting_;
  size_t pos_ = 0;
  size_t depth_ = 0;
};

template <class ReadField>
ReadResult<void> Reader::read_struct(const StructShape& shape, Disclosure disclosure,
                                     ReadField&& read_field) {
  const int c = peek();
  if (c == '{') {
    if (auto entered = enter(); !entered) return std::move(entered).error();
    std::vector<bool> seen(shape.fields.size(), false);
    for (bool first = true;; first = false) {
      auto key = next_key(first);
      if (!key) return std::move(key).error();
      if (!*key) return {};
      size_t index = 0;
      while (index < shape.fields.size() && shape.fields[index] != **key) ++index;
      if (index == shape.fields.size()) {
        if (!shape.skip_unknown_fields) {
          return error(fmt::format("unknown field {}, expected {}", named(**key),
                                   expected_names(shape.fields)));
        }
        if (auto colon = object_colon(); !colon) return std::move(colon).error();
        if (auto skipped = skip_value(); !skipped) return std::move(skipped).error();
        continue;
      }
      // A null value counts as absent but still as given.
      if (seen[index]) return error(fmt::format("duplicate field `{}`", **key));
      seen[index] = true;
      if (auto colon = object_colon(); !colon) return std::move(colon).error();
      if (auto read = read_field(index, disclosure); !read) return std::move(read).error();
    }
  }
  if (c == '[') {
    if (auto entered = enter(); !entered) return std::move(entered).error();
    const Disclosure element =
        disclosure == Disclosure::Full ? Disclosure::StringLength : disclosure;
    for (size_t index = 0; index < shape.fields.size(); ++index) {
      auto more = next_element(index == 0);
      if (!more) return std::move(more).error();
      if (!*more) {
        if (shape.short_array_ok) return {};
        return error(fmt::format("invalid length {}, expected {} with {} elements", index,
                                 shape.name, shape.fields.size()));
      }
      if (auto read = read_field(index, element); !read) return std::move(read).error();
    }
    return end_array();
  }
  if (c < 0) return error("EOF while parsing a value");
  return invalid_type(disclosure, shape.name);
}

// Stores a successfully read optional value.
template <class T>
ReadResult<void> read_into(ReadResult<std::optional<T>> read, std::optional<T>& out) {
  if (!read) return std::move(read).error();
  out = std::move(*read);
  return {};
}

// Reads an enumeration of content-free variants into the enum whose values follow `names`.
template <class Enum>
ReadResult<void> read_unit_enum(Reader& reader, std::span<const std::string_view> names,
                                Disclosure disclosure, std::optional<Enum>& out) {
  auto index = reader.optional_unit_variant(names, disclosure);
  if (!index) return std::move(index).error();
  out = *index ? std::optional<Enum>(static_cast<Enum>(**index)) : std::nullopt;
  return {};
}

}  // namespace morvel_shared::json
