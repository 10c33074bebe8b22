// Fuzzes the Type 1 charstring interpreter and the program-text readers.
// Input: charstrings separated by the byte pair FF 00 (never a complete charstring token pair
// worth keeping: FF starts a five-byte number). The first piece is glyph 0; every piece is also
// a subroutine and a glyph, so calls and accented characters find targets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavlo/parser/fonts/type1.h"

using namespace tavlo::parser::type1;

namespace {

class Checking final : public OutlineSink {
 public:
  void move_to(float, float) override { ++events; }
  void line_to(float, float) override { ++events; }
  void curve_to(float, float, float, float, float, float) override { ++events; }
  void close() override { ++events; }
  size_t events = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  Type1Font font;
  CharacterGlyphs glyph_of;
  size_t start = 0;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0x00) {
      font.charstrings.emplace_back("", std::vector<uint8_t>(data + start, data + i));
      start = i + 2;
      ++i;
    }
  }
  font.charstrings.emplace_back("", std::vector<uint8_t>(data + start, data + size));
  for (const auto& [name, charstring] : font.charstrings) font.subrs.push_back(charstring);
  for (size_t g = 0; g < font.charstrings.size() && g < 64; ++g) {
    glyph_of[static_cast<char32_t>(U'A' + g)] = static_cast<uint16_t>(g);
  }

  for (size_t g = 0; g < font.charstrings.size() && g < 8; ++g) {
    Checking sink;
    Interpreter in(font, glyph_of, sink);
    in.glyph(static_cast<uint16_t>(g), 0, 0, 0);
    NoOutline none;
    Interpreter measure(font, glyph_of, none);
    measure.glyph(static_cast<uint16_t>(g), 0, 0, 0);
  }

  (void)builtin_encoding(input);
  (void)encrypted_part(input);
  (void)decrypt(input, kEexecKey, 4);
  (void)parse_int(input);
  (void)weight_name(input);
  if (auto parsed = Type1Font::parse(input)) {
    for (size_t g = 0; g < parsed->charstrings.size() && g < 8; ++g) {
      NoOutline none;
      Interpreter in(*parsed, glyph_of, none);
      in.glyph(static_cast<uint16_t>(g), 0, 0, 0);
    }
  }
  return 0;
}
