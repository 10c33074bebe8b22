// Charstring interpretation per glyph: a glyph of typical size (hint replacement through
// subroutines, lines and curves) drawn into a counting sink and measured with NoOutline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tavlo/parser/fonts/type1.h"

namespace {

using tavlo::parser::type1::CharacterGlyphs;
using tavlo::parser::type1::Interpreter;
using tavlo::parser::type1::NoOutline;
using tavlo::parser::type1::OutlineSink;
using tavlo::parser::type1::Type1Font;

// Appends v in the Type 1 charstring number encoding, in one byte or two. The two-byte forms reach
// 1131 and -1131; callers must stay within that, as no range check is made.
void num(std::vector<uint8_t>& out, int v) {
  if (v >= -107 && v <= 107) {
    out.push_back(static_cast<uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    // For example, 600 leaves 492 after subtracting 108, giving bytes 248 and 236.
    out.push_back(static_cast<uint8_t>((v - 108) / 256 + 247));
    out.push_back(static_cast<uint8_t>((v - 108) % 256));
  } else {
    // The negative form mirrors the positive one: -108 gives 251 and 0.
    out.push_back(static_cast<uint8_t>((-v - 108) / 256 + 251));
    out.push_back(static_cast<uint8_t>((-v - 108) % 256));
  }
}

// 40 contours of a line and two curves each, with a hint replacement before every contour.
Type1Font font() {
  Type1Font f;
  // Position in subrs is the subroutine number. Entries 0 to 3 just return, so the two pushed
  // below become 4 and 5, the numbers the charstring relies on.
  f.subrs = {{11}, {11}, {11}, {11}};
  std::vector<uint8_t> replace;  // subr# 1 3 callothersubr pop callsubr return
  num(replace, 1);
  num(replace, 3);
  replace.insert(replace.end(), {12, 16, 12, 17, 10, 11});
  f.subrs.push_back(replace);
  std::vector<uint8_t> hints;
  num(hints, 10);
  num(hints, 20);
  // Subroutine 5: one horizontal stem hint (10 20 hstem), then return.
  hints.insert(hints.end(), {1, 11});
  f.subrs.push_back(hints);

  std::vector<uint8_t> cs;
  // Side bearing 30 and width 600, set by hsbw before any drawing.
  num(cs, 30);
  num(cs, 600);
  cs.push_back(13);
  for (int c = 0; c < 40; ++c) {
    // Calls subroutine 4 with 5 left on the stack. That 5 is the argument handed to callothersubr;
    // pop brings back a subroutine number for the nested callsubr.
    num(cs, 5);
    num(cs, 4);
    cs.push_back(10);
    num(cs, 10);
    num(cs, 12);
    cs.push_back(21);
    num(cs, 200);
    cs.push_back(6);
    for (int k = 0; k < 2; ++k) {
      for (int v : {30, 40, 50, -60, -70, 80}) num(cs, v);
      cs.push_back(8);
    }
    cs.push_back(9);
  }
  cs.push_back(14);
  f.charstrings.emplace_back("glyph", cs);
  return f;
}

// Empty, as the glyph is not composed from other characters.
const CharacterGlyphs kNoGlyphs;

// Does almost nothing per call, so the time measured is mostly the interpreter's. The glyph has 40
// contours of one move, one line, two curves and a close, or 200 drawing operators.
class Counting final : public OutlineSink {
 public:
  void move_to(float, float) override { ++n; }
  void line_to(float, float) override { ++n; }
  void curve_to(float, float, float, float, float, float) override { ++n; }
  void close() override { ++n; }
  size_t n = 0;
};

void BM_GlyphOutline(benchmark::State& state) {
  const Type1Font f = font();
  for (auto _ : state) {
    // Sink and interpreter are new in each iteration, so no state carries over; the font is built
    // once, outside the timing.
    Counting sink;
    Interpreter in(f, kNoGlyphs, sink);
    benchmark::DoNotOptimize(in.glyph(0, 0, 0, 0));
    benchmark::DoNotOptimize(sink.n);
  }
}
BENCHMARK(BM_GlyphOutline);

// Interprets the same charstring as BM_GlyphOutline, so the difference between the two shows what
// delivering the outline costs.
void BM_GlyphWidth(benchmark::State& state) {
  const Type1Font f = font();
  for (auto _ : state) {
    NoOutline sink;
    Interpreter in(f, kNoGlyphs, sink);
    benchmark::DoNotOptimize(in.glyph(0, 0, 0, 0));
    // Read after glyph() has run the charstring, which is where the width is set.
    benchmark::DoNotOptimize(in.width);
  }
}
BENCHMARK(BM_GlyphWidth);

}  // namespace

BENCHMARK_MAIN();
