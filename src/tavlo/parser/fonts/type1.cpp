/*
 * Reads a Type 1 program into a Type1Font and draws glyphs from the result. Type1Font::parse
 * splits the program at "eexec", takes the matrix and encoding from the clear part, deciphers the
 * rest and walks its tokens to collect subroutines and charstrings. Interpreter::glyph then sets
 * the origin and calls run, which pushes numbers and hands operators to operate or escape; those
 * draw through move, line and curve into the sink. Subroutines and accented glyphs enter run again
 * one level deeper, sharing the stack, the path state and the token budget.
 */
#include "tavlo/parser/fonts/type1.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/fonts/data/base_encodings.h"

namespace tavlo::parser::type1 {

namespace {

using morvel_shared::floats::saturating_to;

// White space between the tokens of a program's clear text.
bool is_space(uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

// Gives -1 for a byte that is no hexadecimal digit; callers test the sign to tell digits from the
// rest.
int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

size_t find(std::string_view haystack, std::string_view needle, size_t from = 0) {
  return haystack.find(needle, from);
}

// The tokens are views into `text`, so its buffer must outlive them. None of them is empty, and an
// all-blank text gives an empty list.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(static_cast<uint8_t>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !is_space(static_cast<uint8_t>(text[i]))) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// A code of an encoding entry: decimal 0..255 with an optional plus sign.
std::optional<uint8_t> parse_code(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  unsigned value = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(ch - '0');
    // Checked after each digit, so a long run of digits stops here before `value` can wrap: "+65"
    // gives 65, "256" gives none.
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

// Character of a code in the standard encoding, which names the components of accented glyphs.
std::optional<char32_t> standard_char(uint8_t code) {
  const uint32_t ch = data::STANDARD_ENCODING.at(code);
  if (ch == data::NO_CHAR) return std::nullopt;
  return static_cast<char32_t>(ch);
}

}  // namespace

// Looks at the first /Encoding only. Without one, or when the token after it is StandardEncoding,
// the answer is the standard encoding; otherwise it is a list, which stays empty when no entry can
// be read.
BuiltinEncoding builtin_encoding(std::span<const uint8_t> clear_text) {
  const std::string_view text(reinterpret_cast<const char*>(clear_text.data()), clear_text.size());
  constexpr std::string_view kKey = "/Encoding";
  const size_t at = find(text, kKey);
  if (at == std::string_view::npos) return StandardEncoding{};
  const std::string_view rest = text.substr(at + kKey.size());

  size_t i = 0;
  while (i < rest.size() && is_space(static_cast<uint8_t>(rest[i]))) ++i;
  size_t j = i;
  while (j < rest.size() && !is_space(static_cast<uint8_t>(rest[j]))) ++j;
  if (rest.substr(i, j - i) == "StandardEncoding") return StandardEncoding{};

  size_t end = find(rest, "readonly def");
  if (end == std::string_view::npos) end = find(rest, " def");
  if (end == std::string_view::npos) end = rest.size();
  // Glyph names become strings of the model here, so invalid UTF-8 is replaced first. `tokens`
  // points into `region`, which therefore has to stay alive through the loop below.
  const std::string region = morvel_shared::utf8::lossy(rest.substr(0, end));
  const std::vector<std::string_view> tokens = split_tokens(region);

  ExplicitEncoding encoding;
  // Slides a window of four tokens over the region: "dup 65 /A put" sets names[65] to "A". A
  // window that does not fit is passed over, and a later entry for the same code replaces the
  // earlier one. Writing the bound as k + 3 keeps it from wrapping when there are fewer than three
  // tokens.
  for (size_t k = 0; k + 3 < tokens.size(); ++k) {
    if (tokens[k] != "dup" || tokens[k + 3] != "put") continue;
    if (tokens[k + 2].empty() || tokens[k + 2].front() != '/') continue;
    const auto code = parse_code(tokens[k + 1]);
    if (!code) continue;
    encoding.names[*code] = std::string(tokens[k + 2].substr(1));
  }
  return encoding;
}

// Each plain byte is the cipher byte XORed with the high byte of the running key `r`: with key
// 4330 the first XOR value is 4330 >> 8 = 16, so a cipher byte of 16 gives 0.
std::vector<uint8_t> decrypt(std::span<const uint8_t> bytes, uint16_t key, size_t skip) {
  std::vector<uint8_t> plain;
  // Also keeps the subtraction in the reserve below from wrapping.
  if (bytes.size() <= skip) return plain;
  plain.reserve(bytes.size() - skip);
  uint32_t r = key;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t c = bytes[i];
    const auto p = static_cast<uint8_t>(c ^ (r >> 8));
    // The next key depends on the cipher byte, not the plain one, so the skipped leading bytes
    // must run through here too. The product stays within 32 bits, as c + r is at most 65790, and
    // the mask brings the key back to 16 bits.
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
    if (i >= skip) plain.push_back(p);
  }
  return plain;
}

std::optional<int64_t> parse_int(std::span<const uint8_t> token) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  if (i == token.size()) return std::nullopt;
  // Accumulate towards the negative side, which holds one more value than the positive.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < token.size(); ++i) {
    const uint8_t b = token[i];
    if (b < '0' || b > '9') return std::nullopt;
    const int digit = b - '0';
    // Tests before multiplying, since signed overflow is undefined. The division truncates towards
    // zero, which makes the limit exact: after 922337203685477580 a digit 8 still fits, giving the
    // minimum, while a 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so negating it would overflow; it is valid only with
  // a minus sign.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::vector<uint8_t> encrypted_part(std::span<const uint8_t> after_eexec) {
  size_t i = 0;
  while (i < after_eexec.size() && (after_eexec[i] == '\t' || after_eexec[i] == '\n' ||
                                    after_eexec[i] == '\r' || after_eexec[i] == ' ')) {
    ++i;
  }
  const auto rest = after_eexec.subspan(i);
  // Four leading hexadecimal digits decide for the text form; anything else, or fewer than four
  // bytes, is returned unchanged as binary.
  const bool hex = rest.size() >= 4 && std::all_of(rest.begin(), rest.begin() + 4,
                                                   [](uint8_t b) { return hex_value(b) >= 0; });
  if (!hex) return {rest.begin(), rest.end()};

  std::vector<uint8_t> bytes;
  bytes.reserve(rest.size() / 2);
  // Holds the first digit of a pair until the second arrives, with -1 meaning none is waiting: 'D'
  // then '9' gives 13 << 4 | 9 = 217. White space may stand between the two, the first other
  // non-digit ends the data, and a digit left without a partner is dropped.
  int high = -1;
  for (uint8_t b : rest) {
    if (is_space(b)) continue;
    const int v = hex_value(b);
    if (v < 0) break;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return bytes;
}

std::optional<std::string> weight_name(std::span<const uint8_t> program) {
  const std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
  if (text.size() < 5) return std::nullopt;
  const size_t eexec = find(text, "eexec");
  if (eexec == std::string_view::npos) return std::nullopt;
  const std::string_view clear = text.substr(0, eexec);
  const size_t key = find(clear, "/Weight");
  if (key == std::string_view::npos) return std::nullopt;
  // Each search starts from the previous hit, so the parentheses found belong after /Weight and in
  // order: "/Weight (Bold)" gives "Bold".
  const size_t open = find(clear, "(", key);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = find(clear, ")", open);
  if (close == std::string_view::npos) return std::nullopt;
  if (clear.substr(key, open - key).find('\n') != std::string_view::npos) return std::nullopt;
  return morvel_shared::utf8::lossy(clear.substr(open + 1, close - open - 1));
}

namespace {

// The six numbers between the brackets after /FontMatrix, or the default.
std::array<float, 6> read_font_matrix(std::string_view clear) {
  const size_t key = find(clear, "/FontMatrix");
  if (key == std::string_view::npos) return Type1Font::kDefaultFontMatrix;
  // Either kind of bracket is accepted, since a PostScript array may be written as [...] or as a
  // procedure {...}.
  const size_t open = clear.find_first_of("[{", key);
  if (open == std::string_view::npos) return Type1Font::kDefaultFontMatrix;
  const size_t close = clear.find_first_of("]}", open);
  if (close == std::string_view::npos) return Type1Font::kDefaultFontMatrix;
  const std::string_view inside = clear.substr(open + 1, close - open - 1);
  // Text that changes under the lossy conversion was not valid UTF-8, and the default matrix is
  // used instead.
  if (morvel_shared::utf8::lossy(inside) != inside) return Type1Font::kDefaultFontMatrix;
  std::vector<float> numbers;
  for (std::string_view token : split_tokens(inside)) {
    float v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // A token counts only when it is consumed to its end as a number; others are left out, and the
    // count of six below then decides.
    if (ec == std::errc() && end == token.data() + token.size()) numbers.push_back(v);
  }
  if (numbers.size() != 6 || (numbers[0] == 0 && numbers[1] == 0)) {
    return Type1Font::kDefaultFontMatrix;
  }
  return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

std::optional<int64_t> token_int(std::string_view token) {
  return parse_int(std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
}

}  // namespace

// Fails only when there is no "eexec" to split at. A damaged encrypted part still yields a font,
// with whatever entries were read before the damage.
std::optional<Type1Font> Type1Font::parse(std::span<const uint8_t> program) {
  const std::string_view text(reinterpret_cast<const char*>(program.data()), program.size());
  if (text.size() < 5) return std::nullopt;
  const size_t eexec = find(text, "eexec");
  if (eexec == std::string_view::npos) return std::nullopt;
  const std::string_view clear = text.substr(0, eexec);

  Type1Font font;
  font.font_matrix = read_font_matrix(clear);
  font.encoding = builtin_encoding(program.first(eexec));

  size_t start = eexec + 5;
  while (start < program.size() && is_space(program[start])) ++start;
  const auto rest = program.subspan(start);
  const bool hex = rest.size() >= 4 && std::all_of(rest.begin(), rest.begin() + 4,
                                                   [](uint8_t b) { return hex_value(b) >= 0; });
  const std::vector<uint8_t> cipher =
      hex ? encrypted_part(rest) : std::vector<uint8_t>(rest.begin(), rest.end());
  // The first layer of encryption covers the whole private part; `body` and the tokens cut from it
  // are views into `plain`, while what goes into the font is copied.
  const std::vector<uint8_t> plain = decrypt(cipher, kEexecKey, 4);
  const std::string_view body(reinterpret_cast<const char*>(plain.data()), plain.size());

  int64_t len_iv = 4;
  if (const size_t at = find(body, "/lenIV"); at != std::string_view::npos) {
    size_t i = at + 6;
    while (i < body.size() && is_space(static_cast<uint8_t>(body[i]))) ++i;
    size_t j = i;
    while (j < body.size() && !is_space(static_cast<uint8_t>(body[j]))) ++j;
    // A missing or unreadable number falls back to 4, the usual count of leading bytes in a
    // charstring.
    len_iv = token_int(body.substr(i, j - i)).value_or(4);
  }
  auto charstring = [len_iv](std::string_view data) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()),
                                         data.size());
    // A negative lenIV means the charstrings are not encrypted, so the bytes are taken as they
    // stand.
    if (len_iv < 0) return std::vector<uint8_t>(bytes.begin(), bytes.end());
    return decrypt(bytes, kCharstringKey, static_cast<size_t>(len_iv));
  };

  // Tokens run to white space or a slash; "RD" and "-|" announce binary data whose length is the
  // token before them.
  bool in_charstrings = false;
  std::string_view before2, before1;
  size_t i = 0;
  while (i < body.size()) {
    if (is_space(static_cast<uint8_t>(body[i]))) {
      ++i;
      continue;
    }
    // Stepping past the first byte before looking for the end keeps a leading slash in its token
    // and guarantees progress when two slashes stand together.
    const size_t begin = i++;
    while (i < body.size() && !is_space(static_cast<uint8_t>(body[i])) && body[i] != '/') ++i;
    const std::string_view token = body.substr(begin, i - begin);
    if (token == "/CharStrings") in_charstrings = true;
    if (token == "RD" || token == "-|") {
      const auto length = token_int(before1);
      if (length && *length >= 0) {
        // Exactly one separator byte follows RD; after it the data is binary and may contain
        // spaces or slashes, so it must be skipped by length, not tokenized.
        const size_t data_at = i + 1;
        // The first test protects the subtraction in the second. Data running past the end stops
        // the walk and keeps the entries already read.
        if (data_at > body.size() || body.size() - data_at < static_cast<uint64_t>(*length)) {
          break;
        }
        const std::string_view data = body.substr(data_at, static_cast<size_t>(*length));
        i = data_at + data.size();
        // Before /CharStrings the entry is a subroutine: in "dup 5 23 RD", before2 is the index 5
        // and before1 the length 23. After it the entry is a glyph, as in "/A 120 RD", and before2
        // is the name.
        if (!in_charstrings) {
          const auto index = token_int(before2);
          // The index comes from the font and sizes the list below, so the limit bounds the
          // allocation. Data under an index out of range is still stepped over.
          if (index && *index >= 0 && *index < limits::kType1MaxSubrs) {
            if (font.subrs.size() <= static_cast<size_t>(*index)) {
              // Indices that are never filled stay as empty subroutines, which run as no
              // operation, so the others keep their numbers.
              font.subrs.resize(static_cast<size_t>(*index) + 1);
            }
            font.subrs[static_cast<size_t>(*index)] = charstring(data);
          }
        } else if (!before2.empty() && before2.front() == '/') {
          font.charstrings.emplace_back(morvel_shared::utf8::lossy(before2.substr(1)),
                                        charstring(data));
        }
        // Tokens from before the data must not pair with an RD that comes after it.
        before2 = before1 = {};
        continue;
      }
    }
    before2 = before1;
    before1 = token;
  }
  return font;
}

// ---------------------------------------------------------------------------------------------

bool Interpreter::run(std::span<const uint8_t> cs, uint32_t depth) {
  if (depth >= limits::kType1MaxCallDepth) return false;
  size_t i = 0;
  while (i < cs.size() && !finished) {
    if (++tokens_executed > limits::kType1MaxTokensPerGlyph) return false;
    const uint8_t v = cs[i++];
    if (v >= 32) {
      // One byte covers -107 to 107: 139 is 0 and 239 is 100.
      if (v <= 246) {
        stack.push_back(static_cast<float>(static_cast<int>(v) - 139));
      } else if (v <= 254) {
        if (i >= cs.size()) return false;
        const int w = cs[i++];
        // Two bytes continue where one byte stops: 247 followed by 0 is 108, 250 followed by 255
        // is 1131, and 251 to 254 mirror this from -108 to -1131.
        const int n = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
        stack.push_back(static_cast<float>(n));
      } else {
        if (cs.size() - i < 4) return false;
        const uint32_t u = static_cast<uint32_t>(cs[i]) << 24 |
                           static_cast<uint32_t>(cs[i + 1]) << 16 |
                           static_cast<uint32_t>(cs[i + 2]) << 8 | cs[i + 3];
        i += 4;
        // Byte 255 introduces a big-endian 32-bit integer; the cast through int32_t restores its
        // sign.
        stack.push_back(static_cast<float>(static_cast<int32_t>(u)));
      }
      continue;
    }
    Step step;
    if (v == 12) {
      if (i >= cs.size()) return false;
      step = escape(cs[i++], depth);
    } else {
      step = operate(v, depth);
    }
    if (step == Step::Fail) return false;
    if (step == Step::Return) return true;
  }
  return true;
}

bool Interpreter::glyph(uint16_t gid, uint32_t depth, float x, float y) {
  if (gid >= font.charstrings.size()) return false;
  // Components of an accented glyph come in at a greater depth and go on spending the budget of
  // the glyph that holds them.
  if (depth == 0) tokens_executed = 0;
  origin = {x, y};
  current = origin;
  stack.clear();
  // Cleared before running, as an earlier glyph's endchar would otherwise stop this one at once.
  finished = false;
  if (!run(font.charstrings[gid].second, depth)) return false;
  close_open_contour();
  return true;
}

// Routines 1, 2 and 0 together draw a flex. Routine 1 starts collecting points, move records them
// in place of opening contours, 2 needs no work because the point is already recorded, and 0 turns
// the points into two curves.
void Interpreter::other_subr(int32_t number, std::span<const float> args) {
  switch (number) {
    case 1:
      flex.emplace();
      return;
    case 2:
      return;
    case 0: {
      std::vector<Point> points = flex ? std::move(*flex) : std::vector<Point>{};
      flex.reset();
      if (points.size() > 6) {
        if (!path_open) {
          sink.move_to(current.x, current.y);
          path_open = true;
        }
        // Point 0 is the reference point; the two curves run through points 1 to 6.
        sink.curve_to(points[1].x, points[1].y, points[2].x, points[2].y, points[3].x, points[3].y);
        sink.curve_to(points[4].x, points[4].y, points[5].x, points[5].y, points[6].x, points[6].y);
        current.x = points[6].x;
      }
      // y goes first so that x is on top: two pops then put x and y on the operand stack in the
      // order setcurrentpoint reads them.
      ps_stack.push_back(current.y);
      ps_stack.push_back(current.x);
      return;
    }
    default:
      // Hint replacement and unknown routines: hand the arguments back to pop in order.
      for (auto it = args.rbegin(); it != args.rend(); ++it) ps_stack.push_back(*it);
      return;
  }
}

Interpreter::Step Interpreter::operate(uint8_t op, uint32_t depth) {
  // Operands are counted from the bottom of the stack, and a missing one reads as 0, so a short
  // operand list does not fail the glyph.
  auto arg = [this](size_t k) { return k < stack.size() ? stack[k] : 0.0f; };
  switch (op) {
    case 21:  // rmoveto
      move({current.x + arg(0), current.y + arg(1)});
      break;
    case 22:  // hmoveto
      move({current.x + arg(0), current.y});
      break;
    case 4:  // vmoveto
      move({current.x, current.y + arg(0)});
      break;
    case 5:  // rlineto
      line({current.x + arg(0), current.y + arg(1)});
      break;
    case 6:  // hlineto
      line({current.x + arg(0), current.y});
      break;
    case 7:  // vlineto
      line({current.x, current.y + arg(0)});
      break;
    case 8: {  // rrcurveto
      const Point c1{current.x + arg(0), current.y + arg(1)};
      const Point c2{c1.x + arg(2), c1.y + arg(3)};
      curve(c1, c2, {c2.x + arg(4), c2.y + arg(5)});
      break;
    }
    case 30: {  // vhcurveto
      const Point c1{current.x, current.y + arg(0)};
      const Point c2{c1.x + arg(1), c1.y + arg(2)};
      curve(c1, c2, {c2.x + arg(3), c2.y});
      break;
    }
    case 31: {  // hvcurveto
      const Point c1{current.x + arg(0), current.y};
      const Point c2{c1.x + arg(1), c1.y + arg(2)};
      curve(c1, c2, {c2.x, c2.y + arg(3)});
      break;
    }
    case 9:  // closepath
      close_open_contour();
      break;
    case 13:  // hsbw
      // Places the start point at the side bearing without opening a contour: with the origin at x
      // = 100 and a bearing of 20, drawing starts from x = 120.
      current = {origin.x + arg(0), origin.y};
      // The first width stands, so a component's own hsbw cannot replace the one of the accented
      // glyph around it.
      if (!width) width = arg(1);
      break;
    case 14:  // endchar
      close_open_contour();
      finished = true;
      break;
    case 10: {  // callsubr
      if (stack.empty()) return Step::Fail;
      const auto index = saturating_to<uint32_t>(stack.back());
      stack.pop_back();  // the other operands are the subroutine's
      if (index >= font.subrs.size()) return Step::Fail;
      // Returns without clearing the stack, because operands pass to the subroutine and its
      // results come back on the same stack.
      if (!run(font.subrs[index], depth + 1)) return Step::Fail;
      return Step::Next;
    }
    case 11:  // return: the operands go back to the caller
      return Step::Return;
    default:  // hints and reserved codes
      break;
  }
  stack.clear();
  return Step::Next;
}

Interpreter::Step Interpreter::escape(uint8_t op, uint32_t depth) {
  auto arg = [this](size_t k) { return k < stack.size() ? stack[k] : 0.0f; };
  switch (op) {
    case 6:  // seac
      return seac(depth) ? Step::Next : Step::Fail;
    case 7:  // sbw
      // Unlike hsbw, this gives the side bearing both coordinates, which moves the width to the
      // third operand.
      current = {origin.x + arg(0), origin.y + arg(1)};
      if (!width) width = arg(2);
      break;
    case 12: {  // div
      if (stack.size() < 2) return Step::Fail;
      const float b = stack.back();
      stack.pop_back();
      const float a = stack.back();
      // Replaces both operands by the quotient, so 300 2 div leaves 150; a zero divisor gives 0,
      // which keeps infinities and NaN out of the outline.
      stack.back() = b == 0.0f ? 0.0f : a / b;
      return Step::Next;
    }
    case 16: {  // callothersubr
      if (stack.size() < 2) return Step::Fail;
      const auto number = saturating_to<int32_t>(stack.back());
      const auto count = saturating_to<uint32_t>(stack[stack.size() - 2]);
      const size_t rest = stack.size() - 2;
      // The count is the font's claim, so it is cut to what the stack holds. With 3 1 3 on the
      // stack, the number is 3, the count 1 and the only argument 3; it goes to ps_stack, and a
      // following pop brings it back for callsubr.
      const size_t take = std::min<size_t>(count, rest);
      other_subr(number, std::span<const float>(stack).subspan(rest - take, take));
      // Shrinks only after the call, since the arguments are a view into this stack.
      stack.resize(rest - take);
      return Step::Next;
    }
    case 17: {  // pop
      float value = 0.0f;
      if (!ps_stack.empty()) {
        value = ps_stack.back();
        ps_stack.pop_back();
      }
      stack.push_back(value);
      return Step::Next;
    }
    case 33:  // setcurrentpoint
      // Taken as absolute, without adding the origin: the coordinates that the end of a flex
      // leaves for pop already contain it.
      current = {arg(0), arg(1)};
      break;
    default:  // dotsection, vstem3, hstem3 and reserved codes
      break;
  }
  stack.clear();
  return Step::Next;
}

// Draws an accented glyph from two others, named by their codes in the standard encoding. Both are
// looked up before anything is drawn, so an unknown component fails without leaving half a glyph
// in the sink.
bool Interpreter::seac(uint32_t depth) {
  auto arg = [this](size_t k) { return k < stack.size() ? stack[k] : 0.0f; };
  const float asb = arg(0);
  const float adx = arg(1);
  const float ady = arg(2);
  auto component = [this](float code) -> std::optional<uint16_t> {
    const auto c = saturating_to<uint32_t>(code);
    // Must come before the narrowing to eight bits, which would turn 321 into 65 and pick another
    // character.
    if (c > 255) return std::nullopt;
    const auto ch = standard_char(static_cast<uint8_t>(c));
    if (!ch) return std::nullopt;
    const auto it = glyph_of.find(*ch);
    if (it == glyph_of.end()) return std::nullopt;
    return it->second;
  };
  const auto base = component(arg(3));
  const auto accent = component(arg(4));
  if (!base || !accent) return false;

  stack.clear();
  close_open_contour();
  // The nested glyph calls overwrite origin and may set the width, so both are kept here and put
  // back after the accent.
  const std::optional<float> saved_width = width;
  const Point at = origin;
  if (!glyph(*base, depth + 1, at.x, at.y)) return false;
  // The accent's own hsbw adds its side bearing again, so asb is taken off first: with asb 50 and
  // adx 200 its origin moves by 150, and its outline starts at 200.
  if (!glyph(*accent, depth + 1, at.x + (adx - asb), at.y + ady)) return false;
  width = saved_width;
  origin = at;
  // The operator ends the whole glyph, even when a component ran out of bytes without an endchar.
  finished = true;
  return true;
}

void Interpreter::move(Point to) {
  if (flex) {
    // Flex moves are relative to one another, so current has to advance although the sink sees
    // nothing.
    flex->push_back(to);
    current = to;
    return;
  }
  // Closes the previous contour first, so a charstring that leaves out closepath still gives
  // closed shapes.
  close_open_contour();
  current = to;
  sink.move_to(to.x, to.y);
  path_open = true;
}

void Interpreter::line(Point to) {
  // After a closepath, drawing may go on without a move; the contour then opens at the current
  // point, so the sink gets a move_to before its first segment.
  if (!path_open) {
    sink.move_to(current.x, current.y);
    path_open = true;
  }
  sink.line_to(to.x, to.y);
  current = to;
}

void Interpreter::curve(Point c1, Point c2, Point to) {
  if (!path_open) {
    sink.move_to(current.x, current.y);
    path_open = true;
  }
  sink.curve_to(c1.x, c1.y, c2.x, c2.y, to.x, to.y);
  current = to;
}

// Does nothing when no contour is open, so callers need not check and the sink gets one close per
// contour. The current point stays, because a following relative move starts from it.
void Interpreter::close_open_contour() {
  if (path_open) sink.close();
  path_open = false;
}

}  // namespace tavlo::parser::type1
