/*
 * Turns numbers and strings into the exact bytes of JSON tokens, for both output types the writer
 * supports. Float output goes through one template that takes the shortest digits from
 * `std::to_chars` and lays them out again under its own notation rules; the f32 and f64 wrappers
 * differ only in width and exponent limits. The writer's string tokens are copied in runs that are
 * broken only where an escape is needed. Invalid UTF-8 does not stop the output but is kept in
 * `error_`, so a caller has to check `error()` after writing.
 */
#include "morvel_shared/json/writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "morvel_shared/utf8.h"

namespace morvel_shared::json {

namespace {

// Shortest round-trip digits of the value in its own width (a float is not widened first), in
// scientific form so the digits and the exponent can be laid out by our own rules: plain decimal
// notation while the first digit's exponent lies in [min_fixed, max_fixed].
template <class Out, class Float>
void append_shortest(Out& out, Float value, int min_fixed, int max_fixed) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) {  // cannot happen with this buffer size; keep the value readable
    out += "null";
    return;
  }
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  // `signbit` rather than `value < 0` keeps the sign of negative zero, which comes out as "-0.0".
  // The minus from `to_chars` is dropped so that `digits` holds digits only.
  if (std::signbit(value)) {
    out += '-';
    if (!sci.empty() && sci.front() == '-') sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits += ch;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  const bool exp_negative = exp_text.front() == '-';
  // `from_chars` does not accept a leading plus, so the sign is taken off first and applied
  // afterwards.
  exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exp_negative) exponent = -exponent;
  if (digits == "0") exponent = 0;

  // 0.05 has digits "5" and exponent -2, giving "0.05"; 1500 has "15" and 3, giving "1500.0"; 12.5
  // has "125" and 1, giving "12.5".
  if (exponent >= min_fixed && exponent <= max_fixed) {
    const int n = static_cast<int>(digits.size());
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= n) {
      out += digits;
      out.append(static_cast<size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<size_t>(exponent + 1));
    }
    return;
  }
  // As a double, 1e16 is past the limit of 15 and becomes "1e+16"; 1.5e-7 becomes "1.5e-7", the
  // exponent unpadded.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

}  // namespace

void append_f32(std::string& out, float value) { append_shortest(out, value, -6, 12); }

void append_f64(std::string& out, double value) { append_shortest(out, value, -5, 15); }

void append_f32(MallocText& out, float value) { append_shortest(out, value, -6, 12); }

void append_f64(MallocText& out, double value) { append_shortest(out, value, -5, 15); }

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

template <class Out>
void BasicWriter<Out>::uint(uint64_t number) {
  value_prefix();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  (void)ec;
  out_.append(buf, end);
}

template <class Out>
void BasicWriter<Out>::string_token(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const auto seq = utf8::sequence_at(text, i);
      if (!seq.valid) {
        // Only the first fault is kept, its offset counted within this text. The byte stays in the
        // current run and is copied as it is.
        if (!error_) error_ = fmt::format("invalid UTF-8 in a string at byte {}", i);
        ++i;
      } else {
        i += seq.length;
      }
      continue;
    }
    // The pending run must go out before the escape, or the text would change order.
    out_.append(text, run_start, i - run_start);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
    ++i;
    run_start = i;
  }
  out_.append(text, run_start, text.size() - run_start);
  out_ += '"';
}

// The header declares these instantiations extern, and the member bodies above are visible only
// here, so another output type needs its own line.
template class BasicWriter<std::string>;
template class BasicWriter<MallocText>;

}  // namespace morvel_shared::json
