/*
 * Splits content-stream bytes into operations in a single forward pass. parse_content_stream looks
 * at the byte at its position and picks a token reader; each reader returns a value and the
 * position after it, and the value waits in a pending list until an operator takes the whole list.
 * Arrays use the same readers and recurse up to a depth limit. Malformed input is skipped or read
 * as a default value, and each step moves forward, so the loops end on whatever bytes they are
 * given.
 */
#include "tavlo/parser/raw/content.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

#include "tavlo/bytes.h"
#include "tavlo/limits.h"
#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::raw {

std::optional<int64_t> PdfValue::as_int() const {
  if (auto* v = std::get_if<int64_t>(&value_)) return *v;
  return std::nullopt;
}

// Strict about the type: "12" was read as an Integer and gives nothing here, while as_number gives
// 12.0.
std::optional<float> PdfValue::as_real() const {
  if (auto* v = std::get_if<float>(&value_)) return *v;
  return std::nullopt;
}

std::optional<float> PdfValue::as_number() const {
  // A float holds whole numbers exactly only up to 2^24, so 16777217 comes back as 16777216.
  if (auto* v = std::get_if<int64_t>(&value_)) return static_cast<float>(*v);
  if (auto* v = std::get_if<float>(&value_)) return *v;
  return std::nullopt;
}

// The pointer leads into this value, so it must not outlive it or be kept across an assignment to
// it.
const std::string* PdfValue::as_name() const {
  auto* v = std::get_if<Name>(&value_);
  return v ? &v->bytes : nullptr;
}

const std::vector<uint8_t>* PdfValue::as_string() const {
  auto* v = std::get_if<String>(&value_);
  return v ? &v->bytes : nullptr;
}

const PdfValue::Array* PdfValue::as_array() const { return std::get_if<Array>(&value_); }

namespace content {
namespace {

bool is_white(uint8_t b) { return tokenizer::is_whitespace(b); }

// A content-stream token also ends at white space.
bool is_delimiter(uint8_t b) { return tokenizer::is_delimiter(b) || tokenizer::is_whitespace(b); }

bool is_letter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
bool starts_number(uint8_t b) { return b == '+' || b == '-' || b == '.' || is_digit(b); }

// Any byte that is not a hexadecimal digit counts as 0.
uint8_t hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return 0;
}

size_t letter_run_end(Bytes data, size_t pos) {
  while (pos < data.size() && is_letter(data[pos])) ++pos;
  return pos;
}

PdfValue read_real(std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts a leading "-" but not a "+".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  float value = 0.0f;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    // The text reads, but not within float range: a non-zero integer part can only overflow,
    // anything else can only underflow.
    bool negative = !digits.empty() && digits.front() == '-';
    bool big = false;
    // Only the digits before the point decide: "-" and fifty 9s with a final "." gives minus
    // infinity, while "0." with sixty zeros and a 1 gives 0.
    for (char c : digits) {
      if (c == '.') break;
      if (c >= '1' && c <= '9') big = true;
    }
    float magnitude = big ? std::numeric_limits<float>::infinity() : 0.0f;
    return PdfValue(negative ? -magnitude : magnitude);
  }
  // The whole text must be used up: "1.2.3" stops at the second point and becomes 0, as does a
  // lone ".".
  if (ec != std::errc() || end != digits.data() + digits.size()) return PdfValue(0.0f);
  return PdfValue(value);
}

PdfValue read_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A lone sign gives 0, and so does a number beyond 64 bits, such as 9223372036854775808; it does
  // not saturate as a real does.
  if (ec != std::errc() || end != digits.data() + digits.size()) return PdfValue(int64_t{0});
  return PdfValue(value);
}

// Steps over an array nested too deep to be read: to its matching "]" or the end of the data.
// Strings are stepped over as strings so that brackets inside them do not count.
size_t skip_array(Bytes data, size_t pos) {
  // The caller must stand on the "[": it raises the count to 1 before any "]" can lower it, and
  // the count is unsigned.
  size_t open = 0;
  while (pos < data.size()) {
    uint8_t b = data[pos];
    if (b == '[') {
      ++open;
      ++pos;
    } else if (b == ']') {
      ++pos;
      if (--open == 0) return pos;
    } else if (b == '(') {
      pos = parse_literal_string(data, pos).second;
    } else if (b == '<' && pos + 1 < data.size() && data[pos + 1] != '<') {
      pos = parse_hex_string(data, pos).second;
    } else {
      ++pos;
    }
  }
  return pos;
}

// depth is 0 for the outermost array and grows by one with each level, which bounds the recursion
// on hostile nesting.
std::pair<PdfValue, size_t> parse_array_at(Bytes data, size_t pos, size_t depth) {
  PdfValue::Array array;
  ++pos;  // "["
  while (pos < data.size()) {
    uint8_t b = data[pos];
    if (b == ']') return {PdfValue(std::move(array)), pos + 1};
    if (b == '(') {
      auto [v, next] = parse_literal_string(data, pos);
      array.items.push_back(std::move(v));
      pos = next;
    } else if (b == '<') {
      // Steps over the first "<" of "<<", or over a "<" that is the last byte and has nothing to
      // open.
      if (pos + 1 >= data.size() || data[pos + 1] == '<') {
        ++pos;
        continue;
      }
      auto [v, next] = parse_hex_string(data, pos);
      array.items.push_back(std::move(v));
      pos = next;
    } else if (b == '/') {
      auto [v, next] = parse_name(data, pos);
      array.items.push_back(std::move(v));
      pos = next;
    } else if (starts_number(b)) {
      auto [v, next] = parse_number(data, pos);
      array.items.push_back(std::move(v));
      pos = next;
    } else if (b == '[') {
      // The array that is too deep adds no item, so the items after it move up by one place.
      if (depth + 1 >= limits::kMaxContentArrayDepth) {
        pos = skip_array(data, pos);
        continue;
      }
      auto [v, next] = parse_array_at(data, pos, depth + 1);
      array.items.push_back(std::move(v));
      pos = next;
    } else if (is_letter(b)) {
      // A word still takes a place, so "[1 foo 2]" has three items and the 2 keeps index 2.
      array.items.emplace_back(PdfValue::Keyword{});
      pos = letter_run_end(data, pos);
    } else {
      ++pos;  // comments are not recognised inside arrays: "%" is skipped like any other byte
    }
  }
  // Without a closing "]" the array runs to the end of the data and is returned with what it has
  // gathered.
  return {PdfValue(std::move(array)), pos};
}

// Finds "ab" at or after `from` whose preceding byte is white space; returns its position.
std::optional<size_t> find_keyword_after_white(Bytes data, size_t from, uint8_t a, uint8_t b) {
  // Starts at 1 at the earliest, because the byte before the match is read.
  for (size_t i = from < 1 ? 1 : from; i + 1 < data.size(); ++i) {
    if (data[i] == a && data[i + 1] == b && is_white(data[i - 1])) return i;
  }
  return std::nullopt;
}

// Steps over an inline image whose "BI" ends just before `pos`; returns where lexing goes on.
size_t skip_inline_image(Bytes data, size_t pos) {
  auto id = find_keyword_after_white(data, pos, 'I', 'D');
  // Without an "ID" there is no telling where the data starts, so the rest of the stream is
  // skipped.
  if (!id) return data.size();
  size_t start = *id + 2;
  // One white-space byte separates "ID" from the data; any further ones belong to the image.
  if (start < data.size() && is_white(data[start])) ++start;
  for (size_t i = start; i + 1 < data.size(); ++i) {
    i = find_keyword_after_white(data, i, 'E', 'I').value_or(data.size());
    if (i + 1 >= data.size()) break;
    // Image bytes can contain "EI" by chance, so it must also be followed by a delimiter or the
    // end: " EIx" is passed over, while " EI Q" ends the image and lexing goes on at " Q".
    if (i + 2 == data.size() || is_delimiter(data[i + 2])) return i + 2;
  }
  return data.size();
}

}  // namespace

std::pair<PdfValue, size_t> parse_name(Bytes data, size_t pos) {
  std::string name;
  ++pos;  // "/"
  while (pos < data.size() && !is_delimiter(data[pos])) {
    // "/A#42" gives "AB". A "#" with fewer than two bytes after it is kept as it is.
    if (data[pos] == '#' && pos + 2 < data.size()) {
      name.push_back(static_cast<char>(hex_value(data[pos + 1]) << 4 | hex_value(data[pos + 2])));
      pos += 3;
    } else {
      name.push_back(static_cast<char>(data[pos]));
      ++pos;
    }
  }
  return {PdfValue::name(std::move(name)), pos};
}

std::pair<PdfValue, size_t> parse_number(Bytes data, size_t pos) {
  size_t start = pos;
  // A sign counts only in front, so "1-2" reads as 1 and then -2, and "--5" as 0 and then -5.
  if (pos < data.size() && (data[pos] == '+' || data[pos] == '-')) ++pos;
  bool has_point = false;
  while (pos < data.size() && (is_digit(data[pos]) || data[pos] == '.')) {
    has_point = has_point || data[pos] == '.';
    ++pos;
  }
  std::string_view text(reinterpret_cast<const char*>(data.data()) + start, pos - start);
  return {has_point ? read_real(text) : read_integer(text), pos};
}

std::pair<PdfValue, size_t> parse_literal_string(Bytes data, size_t pos) {
  std::vector<uint8_t> out;
  // Counts open parentheses; inner pairs stay in the text, so "(a(b)c)" gives "a(b)c".
  size_t depth = 1;
  ++pos;  // "("
  while (pos < data.size()) {
    uint8_t b = data[pos];
    if (b == '\\') {
      if (pos + 1 >= data.size()) {
        out.push_back('\\');
        ++pos;
        break;
      }
      // Escapes are taken before parentheses are counted, so an escaped one neither nests nor
      // closes the string.
      pos = tokenizer::decode_string_escape(data, pos + 1, out);
      continue;
    }
    ++pos;
    if (b == '(') {
      ++depth;
    } else if (b == ')') {
      if (--depth == 0) break;
    }
    out.push_back(b);
  }
  return {PdfValue(PdfValue::String{std::move(out)}), pos};
}

std::pair<PdfValue, size_t> parse_hex_string(Bytes data, size_t pos) {
  std::vector<uint8_t> digits;
  ++pos;  // "<"
  while (pos < data.size() && data[pos] != '>') {
    if (!is_white(data[pos])) digits.push_back(data[pos]);
    ++pos;
  }
  if (pos < data.size()) ++pos;  // ">"
  // A missing last digit counts as 0: "<414>" gives the bytes 41 40.
  if (digits.size() % 2 != 0) digits.push_back('0');
  std::vector<uint8_t> out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
  }
  return {PdfValue(PdfValue::String{std::move(out)}), pos};
}

std::pair<PdfValue, size_t> parse_array(Bytes data, size_t pos) {
  return parse_array_at(data, pos, 0);
}

std::vector<ContentOp> parse_content_stream(Bytes data) {
  std::vector<ContentOp> ops;
  std::vector<PdfValue> pending;
  // Gives the operator all the operands gathered so far and leaves the next one with none: "1 0 0
  // rg" becomes one operation with three operands.
  auto emit = [&](std::string op) {
    ops.push_back(ContentOp{std::move(op), std::move(pending), std::nullopt});
    pending = {};
  };

  size_t pos = 0;
  while (pos < data.size()) {
    uint8_t b = data[pos];
    if (is_white(b)) {
      ++pos;
    } else if (b == '%') {
      while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
    } else if (b == '(') {
      auto [v, next] = parse_literal_string(data, pos);
      pending.push_back(std::move(v));
      pos = next;
    } else if (starts_number(b)) {
      auto [v, next] = parse_number(data, pos);
      pending.push_back(std::move(v));
      pos = next;
    } else if (b == '/') {
      auto [v, next] = parse_name(data, pos);
      pending.push_back(std::move(v));
      pos = next;
    } else if (b == '<') {
      // In "/P <</MCID 0>> BDC" the string runs to the first ">", its non-hexadecimal characters
      // count as 0, and BDC gets two operands: the name and a string of three bytes.
      if (pos + 1 >= data.size()) break;
      if (data[pos + 1] == '<') {
        // "<<" has no syntax here: the second "<" opens a hexadecimal string.
        ++pos;
        continue;
      }
      auto [v, next] = parse_hex_string(data, pos);
      pending.push_back(std::move(v));
      pos = next;
    } else if (b == '[') {
      auto [v, next] = parse_array(data, pos);
      pending.push_back(std::move(v));
      pos = next;
    } else if (is_letter(b)) {
      size_t end = letter_run_end(data, pos);
      // The star is part of the operator, which keeps "f*" apart from "f".
      if (end < data.size() && data[end] == '*') ++end;
      std::string_view word(reinterpret_cast<const char*>(data.data()) + pos, end - pos);
      pos = end;
      // These are operands, not operators; emitting them would cut the list of the operator that
      // follows.
      if (word == "true" || word == "false" || word == "null") {
        pending.emplace_back(PdfValue::Keyword{});
      } else if (word == "BI") {
        // The image is stepped over first so that its binary data is never lexed; the "BI"
        // operation still marks its place, without the image's own keys.
        pos = skip_inline_image(data, pos);
        emit("BI");
      } else {
        emit(std::string(word));
      }
    } else if (b == '\'' || b == '"') {
      // These two are complete operators by themselves, so letters right after them start a new
      // word.
      ++pos;
      emit(std::string(1, static_cast<char>(b)));
    } else {
      // Stray bytes such as ")", "]" or ">" are dropped and leave the pending operands as they
      // are.
      ++pos;
    }
  }
  return ops;
}

}  // namespace content
}  // namespace tavlo::parser::raw
