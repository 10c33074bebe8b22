/*
 * Reads JSON text with one forward cursor, pos_, each value at the type the caller asks for.
 * peek() skips whitespace and shows the next byte; the other methods choose by it and consume. An
 * array or object is opened by enter() and stepped through with next_element(), or next_key() and
 * object_colon(); the call that consumes the closing bracket gives back the level of depth_. end()
 * then checks that nothing follows. An error ends the reading, as the cursor and depth may be left
 * in the middle of a value.
 */
#include "morvel_shared/json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "morvel_shared/secrets.h"
#include "morvel_shared/utf8.h"

namespace morvel_shared::json {

namespace {

// JSON's four whitespace characters alone: std::isspace would also take a vertical tab and a form
// feed.
bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Characters as a reader of the text counts them: UTF-8 lead bytes.
size_t count_characters(std::string_view text) {
  size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// "1.5", "1000.0", "1e+300": a decimal point or an exponent always shows it is no integer.
std::string format_float(double value) {
  std::string out = fmt::format("{}", value);
  if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string describe_number(const Number& number, Disclosure disclosure) {
  const bool show = disclosure != Disclosure::Nothing;
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return show ? fmt::format("integer `{}`", number.unsigned_value) : "integer";
    case Number::Kind::Negative:
      return show ? fmt::format("integer `{}`", number.negative_value) : "integer";
    case Number::Kind::Float:
      return show ? fmt::format("floating point `{}`", format_float(number.float_value))
                  : "floating point";
  }
  return "number";
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = utf8::decode(text, i);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else if (c == 0xFFFD) {
          out += "\xEF\xBF\xBD";  // also for bytes that are no UTF-8: never copied raw
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "nothing";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

// Counts newlines from the start of the text, a cost paid only when an error is made. The column
// counts bytes, not characters, from the line's start to offset, so an offset just past a byte
// gives that byte's column counted from 1. offset must not exceed the text's size.
ReadError Reader::error_at(size_t offset, std::string_view message) const {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {fmt::format("{} at line {} column {}", message, line, offset - line_start)};
}

namespace {

// The text as the quoting shows it: masked, then cut; and the marker of what the cut left out.
std::pair<std::string, std::string> shown_part(std::string_view text, const Quoting& quoting) {
  // Masking comes before the cut, so that a secret lying across the cut is still whole when the
  // mask looks for it.
  std::string masked =
      quoting.mask_secrets ? secrets::mask(text, quoting.secret) : std::string(text);
  const size_t shown = secrets::shown_prefix(masked, quoting.max_bytes);
  std::string marker = secrets::cut_marker(masked, shown);
  masked.resize(shown);
  return {std::move(masked), std::move(marker)};
}

}  // namespace

// The escapes are added after the cut, so none is cut in half, and the marker stands outside the
// closing quote.
std::string Reader::quoted(std::string_view text) const {
  const auto [shown, marker] = shown_part(text, quoting_);
  return quoted_text(shown) + marker;
}

// Unlike quoted(), this escapes NUL alone and leaves other control characters as they are.
std::string Reader::named(std::string_view name) const {
  const auto [shown, marker] = shown_part(name, quoting_);
  // A message holding a NUL could not be handed out as a C string at all.
  std::string escaped;
  escaped.reserve(shown.size());
  for (const char c : shown) {
    if (c == '\0') {
      escaped += "\\u0000";
    } else {
      escaped += c;
    }
  }
  return "`" + escaped + "`" + marker;
}

// For a fault found after consuming: the column is that of the last byte read.
ReadError Reader::error(std::string_view message) const { return error_at(pos_, message); }

// For a fault in the byte ahead: one is added so that the column names that byte. In "[1 2]" the 2
// at offset 3 is reported at column 4. At the end of the text there is no such byte, and the
// position stays.
ReadError Reader::peek_error(std::string_view message) const {
  return error_at(pos_ < text_.size() ? pos_ + 1 : pos_, message);
}

// Does not consume the byte it returns, so a second call gives the same answer. The cast to
// unsigned char keeps a byte of 0xFF apart from the -1 that marks the end.
int Reader::peek() {
  while (pos_ < text_.size() && is_white(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

ReadResult<void> Reader::end() {
  if (peek() >= 0) return peek_error("trailing characters");
  return {};
}

// Looks no further than the word: after "nullx" the x is left for whatever reads on.
ReadResult<void> Reader::parse_literal(std::string_view word) {
  for (const char expected : word) {
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    if (text_[pos_] != expected) return peek_error("expected ident");
    ++pos_;
  }
  return {};
}

ReadResult<uint32_t> Reader::parse_hex4() {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const char c = text_[pos_];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return peek_error("invalid escape");
    }
    ++pos_;
    value = value * 16 + digit;
  }
  return value;
}

ReadResult<std::string> Reader::parse_string() {
  ++pos_;  // the opening quote
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      return peek_error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const char e = text_[pos_];
    ++pos_;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto unit = parse_hex4();
        if (!unit) return std::move(unit).error();
        char32_t code = *unit;
        if (code >= 0xDC00 && code <= 0xDFFF) return error("lone trailing surrogate in hex escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
          // Both bytes must exist before either is read; a text too short for them is reported as
          // a lone surrogate, not as an early end.
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return error("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          auto low = parse_hex4();
          if (!low) return std::move(low).error();
          if (*low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200, which
          // is 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        utf8::append(out, code);
        break;
      }
      default:
        return error("invalid escape");
    }
  }
}

// Checks the grammar by hand, gathering the integer on the way, and hands the span to from_chars
// only when it must be a float. Integers thus keep all their digits, where a double would round
// many above 2^53. The cursor must be on a '-' or a digit.
ReadResult<Number> Reader::parse_number() {
  const size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  // Past the end this gives a NUL, which matches no part of a number, so the scan stops there
  // without further bounds checks.
  const auto at = [&](size_t i) { return i < text_.size() ? text_[i] : '\0'; };
  if (!is_digit(at(pos_))) return peek_error("invalid number");
  uint64_t magnitude = 0;
  bool overflow = false;
  if (at(pos_) == '0') {
    ++pos_;
    // Only one leading zero.
    if (is_digit(at(pos_))) return peek_error("invalid number");
  } else {
    while (is_digit(at(pos_))) {
      const auto digit = static_cast<uint64_t>(at(pos_) - '0');
      // Tested before multiplying, since the product would wrap. For 18446744073709551616 the
      // magnitude before the last digit is 1844674407370955161, above (max - 6) / 10 =
      // 1844674407370955160, so the number becomes a float; its digits are still consumed.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  }
  bool is_float = overflow;
  bool negative_exponent = false;
  if (at(pos_) == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(at(pos_))) return peek_error("invalid number");
    while (is_digit(at(pos_))) ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_float = true;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') {
      negative_exponent = at(pos_) == '-';
      ++pos_;
    }
    if (!is_digit(at(pos_))) return peek_error("invalid number");
    while (is_digit(at(pos_))) ++pos_;
  }
  Number number;
  // "-0" is no integer of either sign: it reads as the float it is.
  if (negative && magnitude == 0 && !is_float) is_float = true;
  if (!is_float) {
    if (!negative) {
      number.kind = Number::Kind::Unsigned;
      number.unsigned_value = magnitude;
      return number;
    }
    constexpr uint64_t kMostNegative = uint64_t{1} << 63;
    // An int64_t reaches one further below zero than above, so 2^63 has its own case: negating it
    // after the cast would overflow. A larger magnitude falls through to the float.
    if (magnitude <= kMostNegative) {
      number.kind = Number::Kind::Negative;
      number.negative_value = magnitude == kMostNegative ? std::numeric_limits<int64_t>::min()
                                                         : -static_cast<int64_t>(magnitude);
      return number;
    }
  }
  number.kind = Number::Kind::Float;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Too small to tell from zero reads as zero; too large is refused.
    if (!negative_exponent) return error("number out of range");
    // from_chars leaves value untouched when out of range, so the sign is put in here: -1e-400
    // gives -0.0.
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return error("invalid number");
  }
  number.float_value = value;
  return number;
}

// Names the next value for a message and consumes it on the way: a scalar whole, but only the
// opening bracket of an array or object, with no level added to depth_. To pass over a container,
// use skip_value(). A string's text is shown at Disclosure::Full alone, otherwise its length.
ReadResult<std::string> Reader::describe(Disclosure disclosure) {
  const int c = peek();
  const bool show = disclosure != Disclosure::Nothing;
  switch (c) {
    case -1:
      return error("EOF while parsing a value");
    case 'n':
      if (auto read = parse_literal("null"); !read) return std::move(read).error();
      return std::string("null");
    case 't':
      if (auto read = parse_literal("true"); !read) return std::move(read).error();
      return std::string(show ? "boolean `true`" : "boolean");
    case 'f':
      if (auto read = parse_literal("false"); !read) return std::move(read).error();
      return std::string(show ? "boolean `false`" : "boolean");
    case '"': {
      auto text = parse_string();
      if (!text) return std::move(text).error();
      if (disclosure == Disclosure::Full) return "string " + quoted(*text);
      return fmt::format("string of {} characters", count_characters(*text));
    }
    case '[':
      ++pos_;
      return std::string("sequence");
    case '{':
      ++pos_;
      return std::string("map");
    default:
      if (c == '-' || is_digit(c)) {
        auto number = parse_number();
        if (!number) return std::move(number).error();
        return describe_number(*number, disclosure);
      }
      return peek_error("expected value");
  }
}

// Reading the value first puts the position behind it, and a malformed value gives its own syntax
// error in place of this one.
ReadError Reader::invalid_type(Disclosure disclosure, std::string_view expected) {
  auto found = describe(disclosure);
  if (!found) return std::move(found).error();
  return error(fmt::format("invalid type: {}, expected {}", *found, expected));
}

// Checks the syntax of all it passes over, not only the brackets. It calls itself for nested
// values, and the limit in enter() bounds how deep that goes.
ReadResult<void> Reader::skip_value() {
  const int c = peek();
  if (c == '[') {
    if (auto entered = enter(); !entered) return entered;
    for (bool first = true;; first = false) {
      auto more = next_element(first);
      if (!more) return std::move(more).error();
      if (!*more) return {};
      if (auto skipped = skip_value(); !skipped) return skipped;
    }
  }
  if (c == '{') {
    if (auto entered = enter(); !entered) return entered;
    for (bool first = true;; first = false) {
      auto key = next_key(first);
      if (!key) return std::move(key).error();
      if (!*key) return {};
      if (auto colon = object_colon(); !colon) return colon;
      if (auto skipped = skip_value(); !skipped) return skipped;
    }
  }
  auto scalar = describe(Disclosure::Nothing);
  if (!scalar) return std::move(scalar).error();
  return {};
}

// The level counted here is given back by next_key(), next_element(), end_array() or
// end_variant_object() at the closing bracket. With max_depth_ at 2, "[[[" fails at its third
// bracket.
ReadResult<void> Reader::enter() {
  ++pos_;
  if (depth_ >= max_depth_) return error("recursion limit exceeded");
  ++depth_;
  return {};
}

// Gives nullopt once the closing brace is consumed. first must be true only right after enter(),
// where no comma is due. Keys are not compared, so a repeated one comes back again. After a key
// the caller has to call object_colon() before reading the value.
ReadResult<std::optional<std::string>> Reader::next_key(bool first) {
  int c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return std::nullopt;
  }
  if (c < 0) return peek_error("EOF while parsing an object");
  if (!first) {
    if (c != ',') return peek_error("expected `,` or `}`");
    ++pos_;
    c = peek();
  }
  if (c == '"') {
    auto key = parse_string();
    if (!key) return std::move(key).error();
    return std::optional<std::string>(std::move(*key));
  }
  if (c == '}') return peek_error("trailing comma");
  if (c < 0) return peek_error("EOF while parsing a value");
  return peek_error("key must be a string");
}

ReadResult<void> Reader::object_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c < 0) return peek_error("EOF while parsing an object");
  return peek_error("expected `:`");
}

// True leaves the cursor on the element's first byte, for the caller to read; false means the
// closing bracket is consumed. In "[,1]" the comma passes here and fails when the element is read.
ReadResult<bool> Reader::next_element(bool first) {
  int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (c < 0) return peek_error("EOF while parsing a list");
  if (!first) {
    if (c != ',') return peek_error("expected `,` or `]`");
    ++pos_;
    c = peek();
  }
  if (c == ']') return peek_error("trailing comma");
  if (c < 0) return peek_error("EOF while parsing a value");
  return true;
}

// For an array whose expected elements have all been read. With two read from "[1,2,3]", the comma
// is consumed so that the error points at the 3.
ReadResult<void> Reader::end_array() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c < 0) return peek_error("EOF while parsing a list");
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return peek_error("trailing comma");
  }
  return peek_error("trailing characters");
}

// null gives an empty optional. A word that only begins like one of the three, such as "no", fails
// as a bad literal, not as a wrong type.
ReadResult<std::optional<bool>> Reader::optional_bool(Disclosure disclosure) {
  const int c = peek();
  if (c == 'n' || c == 't' || c == 'f') {
    const std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
    if (auto read = parse_literal(word); !read) return std::move(read).error();
    if (c == 'n') return std::optional<bool>();
    return std::optional<bool>(c == 't');
  }
  if (c < 0) return error("EOF while parsing a value");
  return invalid_type(disclosure, "a boolean");
}

ReadResult<std::optional<std::string>> Reader::optional_string(Disclosure disclosure) {
  const int c = peek();
  if (c == '"') {
    auto text = parse_string();
    if (!text) return std::move(text).error();
    return std::optional<std::string>(std::move(*text));
  }
  if (c == 'n') {
    if (auto read = parse_literal("null"); !read) return std::move(read).error();
    return std::optional<std::string>();
  }
  if (c < 0) return error("EOF while parsing a value");
  return invalid_type(disclosure, "a string");
}

// With max at 255, 256 and -5 are invalid values, while 3.0 is an invalid type. So are -0 and
// integers above the range of uint64_t, which parse_number() returns as floats. type is the text
// shown as expected.
ReadResult<uint64_t> Reader::unsigned_value(uint64_t max, std::string_view type,
                                            Disclosure disclosure) {
  const int c = peek();
  if (c < 0) return error("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type(disclosure, type);
  auto number = parse_number();
  if (!number) return std::move(number).error();
  if (number->kind == Number::Kind::Float) {
    return error(
        fmt::format("invalid type: {}, expected {}", describe_number(*number, disclosure), type));
  }
  if (number->kind == Number::Kind::Negative || number->unsigned_value > max) {
    return error(
        fmt::format("invalid value: {}, expected {}", describe_number(*number, disclosure), type));
  }
  return number->unsigned_value;
}

ReadResult<std::optional<uint64_t>> Reader::optional_unsigned(uint64_t max, std::string_view type,
                                                              Disclosure disclosure) {
  if (peek() == 'n') {
    if (auto read = parse_literal("null"); !read) return std::move(read).error();
    return std::optional<uint64_t>();
  }
  auto value = unsigned_value(max, type, disclosure);
  if (!value) return std::move(value).error();
  return std::optional<uint64_t>(*value);
}

ReadResult<std::optional<float>> Reader::optional_f32(Disclosure disclosure) {
  const int c = peek();
  if (c == 'n') {
    if (auto read = parse_literal("null"); !read) return std::move(read).error();
    return std::optional<float>();
  }
  if (c < 0) return error("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type(disclosure, "f32");
  auto number = parse_number();
  if (!number) return std::move(number).error();
  switch (number->kind) {
    case Number::Kind::Unsigned:
      return std::optional<float>(static_cast<float>(number->unsigned_value));
    case Number::Kind::Negative:
      return std::optional<float>(static_cast<float>(number->negative_value));
    case Number::Kind::Float:
      break;
  }
  // Converting a double beyond float's range is undefined behaviour, not infinity.
  const double value = number->float_value;
  constexpr double kMax = std::numeric_limits<float>::max();
  // 1e39 becomes infinity, while 1e400 never gets here: parse_number() has refused it.
  if (value > kMax) return std::optional<float>(std::numeric_limits<float>::infinity());
  if (value < -kMax) return std::optional<float>(-std::numeric_limits<float>::infinity());
  return std::optional<float>(static_cast<float>(value));
}

// The name read is shown at Disclosure::Full only, otherwise its length; the accepted names are
// listed either way.
ReadError Reader::unknown_variant(std::string_view name, std::span<const std::string_view> names,
                                  Disclosure disclosure) const {
  if (disclosure == Disclosure::Full) {
    return error(
        fmt::format("unknown variant {}, expected {}", named(name), expected_names(names)));
  }
  return error(fmt::format("unknown variant of {} characters, expected {}", count_characters(name),
                           expected_names(names)));
}

// Accepts null, a bare name, or an object whose key is the name. For the object it stops behind
// the colon with a level of depth_ open: the caller must read the value, then call
// end_variant_object().
ReadResult<std::optional<Reader::VariantTag>> Reader::optional_variant_tag(
    std::span<const std::string_view> names, Disclosure disclosure) {
  const auto find = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  const int c = peek();
  if (c == 'n') {
    if (auto read = parse_literal("null"); !read) return std::move(read).error();
    return std::optional<VariantTag>();
  }
  if (c == '"') {
    auto name = parse_string();
    if (!name) return std::move(name).error();
    const auto index = find(*name);
    if (!index) return unknown_variant(*name, names, disclosure);
    return std::optional<VariantTag>(VariantTag{*index, true});
  }
  if (c == '{') {
    if (auto entered = enter(); !entered) return std::move(entered).error();
    const int k = peek();
    if (k == '"') {
      auto name = parse_string();
      if (!name) return std::move(name).error();
      const auto index = find(*name);
      if (!index) return unknown_variant(*name, names, disclosure);
      if (auto colon = object_colon(); !colon) return std::move(colon).error();
      return std::optional<VariantTag>(VariantTag{*index, false});
    }
    if (k == '}') return peek_error("expected value");
    return invalid_type(disclosure, "variant identifier");
  }
  if (c < 0) return error("EOF while parsing a value");
  return peek_error("expected value");
}

// A comma is refused like anything else but the brace, so a second key cannot follow.
ReadResult<void> Reader::end_variant_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c < 0) return peek_error("EOF while parsing an object");
  return peek_error("expected value");
}

// For variants that carry no value: "a" and {"a":null} give the same index, and null alone gives
// an empty optional.
ReadResult<std::optional<size_t>> Reader::optional_unit_variant(
    std::span<const std::string_view> names, Disclosure disclosure) {
  auto tag = optional_variant_tag(names, disclosure);
  if (!tag) return std::move(tag).error();
  if (!*tag) return std::optional<size_t>();
  // The object form still owes its value and closing brace; a bare name is already complete.
  if (!(*tag)->bare) {
    if (peek() != 'n') {
      if (peek() < 0) return error("EOF while parsing a value");
      return invalid_type(disclosure, "unit");
    }
    if (auto read = parse_literal("null"); !read) return std::move(read).error();
    if (auto closed = end_variant_object(); !closed) return std::move(closed).error();
  }
  return std::optional<size_t>((*tag)->index);
}

}  // namespace morvel_shared::json
