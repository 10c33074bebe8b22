/*
 * Turns a float into positional decimal text by taking the digits and exponent that std::to_chars
 * produces and placing the decimal point by hand, padding with zeros on either side where the
 * digits don't reach it.
 */
#include "tavlo/parser/raster/display.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tavlo::parser::raster {

std::string display_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Scientific form gives the shortest round-trip digits and their exponent; the digits are
  // then laid out in positional notation.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const size_t e_pos = text.find('e');
  std::string digits;
  for (char ch : text.substr(0, e_pos)) {
    if (ch != '.') digits.push_back(ch);
  }
  const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Negative zero keeps its sign and comes out as "-0".
  if (digits == "0") return out + "0";
  // The value is 0.d1d2d3... x 10^(exponent + 1).
  const int point = exponent + 1;
  // 0.0001 arrives as "1e-04": digits "1", point -3, so three zeros go in after "0.". 150 arrives
  // as "1.5e+02": digits "15", point 3, so one zero is appended.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace tavlo::parser::raster
