// Type 1 font programs: the clear-text encoding, the eexec and charstring ciphers, and the
// charstring interpreter that turns a glyph into an outline and an advance width.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tavlo::parser::type1 {

// ---------------------------------------------------------------------------------------------
// Program text

// The program's /Encoding is the standard one.
struct StandardEncoding {
  bool operator==(const StandardEncoding&) const = default;
};

// The program's /Encoding lists its codes: code -> glyph name.
struct ExplicitEncoding {
  std::map<uint8_t, std::string> names;
  bool operator==(const ExplicitEncoding&) const = default;
};

using BuiltinEncoding = std::variant<StandardEncoding, ExplicitEncoding>;

// Key of the eexec-encrypted portion of a program (four leading bytes to drop).
inline constexpr uint16_t kEexecKey = 55665;
// Key of every charstring (lenIV leading bytes to drop, 4 unless the font says otherwise).
inline constexpr uint16_t kCharstringKey = 4330;

// The /Encoding of the clear-text part of a program (the bytes before "eexec").
BuiltinEncoding builtin_encoding(std::span<const uint8_t> clear_text);

// Deciphers `bytes` from key `key` and drops the first `skip` plain bytes (empty when fewer).
std::vector<uint8_t> decrypt(std::span<const uint8_t> bytes, uint16_t key, size_t skip);

// A decimal integer token with an optional sign that fits 64 bits; none for anything else.
std::optional<int64_t> parse_int(std::span<const uint8_t> token);

// The encrypted bytes that follow the eexec keyword, turned from hexadecimal text into bytes
// when they are written that way.
std::vector<uint8_t> encrypted_part(std::span<const uint8_t> after_eexec);

// The /Weight text of a program's clear-text part (e.g. "Bold"): none when there is no eexec,
// no /Weight, no parenthesised value, or a line break stands between /Weight and its value.
std::optional<std::string> weight_name(std::span<const uint8_t> program);

// ---------------------------------------------------------------------------------------------
// Charstring interpreter

// Receiver of an outline, in charstring units with the glyph origin added.
class OutlineSink {
 public:
  virtual ~OutlineSink() = default;
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void curve_to(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void close() = 0;
};

// For measuring: the outline is thrown away.
class NoOutline final : public OutlineSink {
 public:
  void move_to(float, float) override {}
  void line_to(float, float) override {}
  void curve_to(float, float, float, float, float, float) override {}
  void close() override {}
};

// A parsed Type 1 program: what the rasterizer paints from and the interpreter runs.
struct Type1Font {
  std::vector<std::vector<uint8_t>> subrs;  // decrypted, by index
  // Decrypted charstrings with their glyph names, in program order; a glyph index addresses
  // this list.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> charstrings;
  BuiltinEncoding encoding;
  std::array<float, 6> font_matrix = kDefaultFontMatrix;

  static constexpr std::array<float, 6> kDefaultFontMatrix = {0.001f, 0, 0, 0.001f, 0, 0};

  // Reads a program as a FontFile stream holds it; none without an eexec part. Parts that
  // cannot be read give empty lists or defaults.
  static std::optional<Type1Font> parse(std::span<const uint8_t> program);
};

// Which glyph draws a character: the accented-character operator finds its components here.
using CharacterGlyphs = std::unordered_map<char32_t, uint16_t>;

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// Runs charstrings of one font into one sink. Belongs to one thread; cheap to create per glyph.
class Interpreter {
 public:
  Interpreter(const Type1Font& font, const CharacterGlyphs& glyph_of, OutlineSink& sink)
      : font(font), glyph_of(glyph_of), sink(sink) {}

  // Executes one charstring: true when it ran to its end, to return or to endchar.
  bool run(std::span<const uint8_t> charstring, uint32_t depth);
  // Runs glyph `gid` with its origin at (x, y) and closes a contour it leaves open.
  bool glyph(uint16_t gid, uint32_t depth, float x, float y);
  // The effect of callothersubr `number` with its arguments.
  void other_subr(int32_t number, std::span<const float> args);

  std::vector<float> stack;
  std::vector<float> ps_stack;
  std::optional<std::vector<Point>> flex;
  std::optional<float> width;
  const Type1Font& font;
  const CharacterGlyphs& glyph_of;
  OutlineSink& sink;
  Point origin;
  Point current;
  bool path_open = false;
  bool finished = false;
  // Tokens executed for the glyph being drawn, checked against the per-glyph budget so that
  // subroutine fan-out cannot take exponential time. `glyph` at depth 0 starts it afresh; a
  // caller that drives `run` itself resets it per glyph.
  uint64_t tokens_executed = 0;

 private:
  enum class Step { Next, Return, Fail };
  // Operators read their operands in place on the stack and clear it, except those that hand
  // operands on (callsubr, return, div, callothersubr, pop).
  Step operate(uint8_t op, uint32_t depth);
  Step escape(uint8_t op, uint32_t depth);
  bool seac(uint32_t depth);
  void move(Point to);
  void line(Point to);
  void curve(Point c1, Point c2, Point to);
  void close_open_contour();
};

}  // namespace tavlo::parser::type1
