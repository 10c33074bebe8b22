/*
 * Tests the Type 1 font reader from the bottom up: decryption and header tokens, then single
 * charstrings run by Interpreter, then whole programs through Type1Font::parse, and last installed
 * fonts measured against their metrics files. Most charstrings are written as token lists that
 * cs() turns into bytes, and the interpreter draws them into an OutlineSink, often a Recorder that
 * keeps the calls as text. Tests call run() on bare bytes to look at the stack or state it leaves,
 * and glyph() on an index into the font to get a finished outline. For whole programs, Private
 * gathers text and enciphered charstrings and program() enciphers the result again, so parse has
 * two layers to undo.
 */
#include "tavlo/parser/fonts/type1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/font_files.h"
#include "tavlo/limits.h"

namespace tavlo::parser::type1 {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// ---------------------------------------------------------------------------------------------
// Program text

TEST(Type1Decrypt, KnownAnswerAndShortInput) {
  // "hsbw" enciphered with the charstring key after four zero bytes.
  const std::vector<uint8_t> cipher = {0x10, 0xbf, 0x31, 0x70, 0x9a, 0xbf, 0x2f, 0x06};
  EXPECT_EQ(decrypt(cipher, kCharstringKey, 4), bytes("hsbw"));
  // With nothing to skip, the four lead bytes come out as well: 4 + 4 = 8.
  EXPECT_EQ(decrypt(cipher, kCharstringKey, 0).size(), 8u);
  // Input no longer than the part to skip gives an empty result: three bytes can't fill it, and
  // four leave nothing after it.
  EXPECT_TRUE(decrypt(std::span(cipher).first(3), kCharstringKey, 4).empty());
  EXPECT_TRUE(decrypt(std::span(cipher).first(4), kCharstringKey, 4).empty());
}

TEST(Type1Decrypt, RoundTripsWithBothKeys) {
  const auto plain = bytes("/Private 8 dict dup begin /lenIV 4 def");
  for (uint16_t key : {kEexecKey, kCharstringKey}) {
    // The 4 given to encrypt is the number of lead bytes it puts in front, so decrypt has to drop
    // the same number to get the plain text back.
    EXPECT_EQ(decrypt(testing::encrypt(plain, key, 4), key, 4), plain);
  }
}

TEST(Type1ParseInt, Tokens) {
  struct Case {
    std::string token;
    std::optional<int64_t> want;
  };
  // The whole token has to be a number with at most one sign, so a leading space or a trailing
  // letter rejects it. Both int64_t limits are accepted, and one step beyond either gives nullopt
  // instead of a wrapped value.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+17", 17},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_int(bytes(c.token)), c.want) << c.token;
  }
}

TEST(Type1EncryptedPart, HexadecimalAndBinaryForms) {
  struct Case {
    std::string after_eexec;
    std::vector<uint8_t> want;
  };
  // In the first row the line break after eexec and the blanks between digits are skipped, and
  // reading stops at "z". "ab1x9" has three digits before the x, one too few for the hexadecimal
  // form, so its five bytes come back unchanged.
  const Case cases[] = {
      {"\r\na1b2 c3\nzz", {0xA1, 0xB2, 0xC3}},
      {" A1B2C3D", {0xA1, 0xB2, 0xC3}},  // a trailing odd digit is dropped
      {"\n\x80\x01\x02\x03\x04", {0x80, 0x01, 0x02, 0x03, 0x04}},
      {"ab1", {'a', 'b', '1'}},  // fewer than four digits: taken as binary
      {"ab1x9", {'a', 'b', '1', 'x', '9'}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encrypted_part(bytes(c.after_eexec)), c.want) << c.after_eexec;
  }
}

TEST(Type1BuiltinEncoding, ClearTextForms) {
  struct Case {
    const char* name;
    std::string text;
    BuiltinEncoding want;
  };
  using Names = std::map<uint8_t, std::string>;
  // An /Encoding array without usable entries gives an ExplicitEncoding with no names, which is a
  // different result from StandardEncoding, the answer when /Encoding is absent. Codes outside 0
  // to 255 are dropped and not wrapped: 300 must not turn up as 44, nor -1 as 255.
  const Case cases[] = {
      {"no encoding", "/FontName /X def", StandardEncoding{}},
      {"standard", "/Encoding StandardEncoding def", StandardEncoding{}},
      {"standard after newline", "/Encoding\n  StandardEncoding def", StandardEncoding{}},
      {"array",
       "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for\ndup 65 /A put\n"
       "readonly def",
       ExplicitEncoding{Names{{65, "A"}}}},
      {"bad codes ignored, plus sign accepted",
       "/Encoding 256 array\ndup 300 /x put\ndup -1 /y put\ndup +66 /B put\nreadonly def",
       ExplicitEncoding{Names{{66, "B"}}}},
      {"later entry wins", "/Encoding 256 array\ndup 65 /A put dup 65 /Aacute put readonly def",
       ExplicitEncoding{Names{{65, "Aacute"}}}},
      {"entries after readonly def are not read",
       "/Encoding 256 array dup 65 /A put readonly def dup 66 /B put",
       ExplicitEncoding{Names{{65, "A"}}}},
      {"plain def ends the region", "/Encoding 256 array dup 65 /A put def dup 66 /B put",
       ExplicitEncoding{Names{{65, "A"}}}},
      {"unterminated", "/Encoding 256 array dup 67 /C put", ExplicitEncoding{Names{{67, "C"}}}},
      {"empty explicit", "/Encoding 256 array readonly def", ExplicitEncoding{}},
      {"names need a slash", "/Encoding 256 array dup 65 A put readonly def", ExplicitEncoding{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(builtin_encoding(bytes(c.text)), c.want) << c.name;
  }
}

TEST(Type1BuiltinEncoding, InvalidUtf8InNamesIsReplaced) {
  const auto enc = builtin_encoding(bytes("/Encoding 256 array dup 1 /a\xff put readonly def"));
  const auto* e = std::get_if<ExplicitEncoding>(&enc);
  ASSERT_NE(e, nullptr);
  // The bad byte costs one character, not the entry: FF turns into U+FFFD, written EF BF BD, and
  // code 1 keeps its name.
  EXPECT_EQ(e->names.at(1), "a\xEF\xBF\xBD");
}

TEST(Type1WeightName, ClearText) {
  struct Case {
    std::string program;
    std::optional<std::string> want;
  };
  // The value counts when "/Weight (" stands with a single space and the closing parenthesis comes
  // before eexec; a newline in place of the space gives nullopt. "()" is a weight that is present
  // but empty, so it gives "" and not nullopt.
  const Case cases[] = {
      {"/FontInfo 9 dict dup begin\n/Weight (Bold) readonly def\nend\ncurrentfile eexec\x8f",
       "Bold"},
      {"/Weight (Semi\xff) def eexec", "Semi\xEF\xBF\xBD"},
      {"/Weight () def eexec", ""},
      {"/Weight\n(Bold) readonly def eexec", std::nullopt},
      {"/Weight (Bold) readonly def", std::nullopt},  // no eexec
      {"eexec /Weight (Bold) readonly def", std::nullopt},
      {"/Weight (Bold readonly def eexec", std::nullopt},
      {"/Weight Bold def eexec", std::nullopt},
      {"/Weight (Bold eexec )", std::nullopt},  // the closing parenthesis is after eexec
      {"eexe", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(weight_name(bytes(c.program)), c.want) << c.program;
  }
}

// ---------------------------------------------------------------------------------------------
// Charstrings

// Charstring source: plain numbers, and operators encoded far outside the number range.
constexpr int64_t kOp = int64_t{1} << 40;
// Operators of two bytes, the first being 12, start at 2^41, above the one-byte ones at 2^40.
// Numbers in a charstring fit in 32 bits, so the three groups can't overlap. For example, div is
// kEsc + 12 and is written as 12 12.
constexpr int64_t kEsc = int64_t{2} << 40;
constexpr int64_t hstem = kOp + 1, vmoveto = kOp + 4, rlineto = kOp + 5, hlineto = kOp + 6,
                  vlineto = kOp + 7, rrcurveto = kOp + 8, closepath = kOp + 9, callsubr = kOp + 10,
                  return_ = kOp + 11, hsbw = kOp + 13, endchar = kOp + 14, rmoveto = kOp + 21,
                  hmoveto = kOp + 22, vhcurveto = kOp + 30, hvcurveto = kOp + 31;
constexpr int64_t seac = kEsc + 6, sbw = kEsc + 7, div = kEsc + 12, callothersubr = kEsc + 16,
                  pop = kEsc + 17, setcurrentpoint = kEsc + 33;

// Encodes each token in the shortest form the Type 1 number ranges allow: one byte to 107 either
// side of zero, two bytes to 1131, five bytes beyond. The operator tests come first and go from
// the larger base down, because an escape operator is also greater than kOp.
std::vector<uint8_t> cs(std::initializer_list<int64_t> tokens) {
  std::vector<uint8_t> out;
  for (int64_t t : tokens) {
    if (t >= kEsc) {
      out.push_back(12);
      out.push_back(static_cast<uint8_t>(t - kEsc));
    } else if (t >= kOp) {
      out.push_back(static_cast<uint8_t>(t - kOp));
    } else if (t >= -107 && t <= 107) {
      // Gives bytes 32 to 246, clear of the operators, which lie below 32: -107 becomes 32, 0
      // becomes 139 and 107 becomes 246.
      out.push_back(static_cast<uint8_t>(t + 139));
    } else if (t >= 108 && t <= 1131) {
      // For 500 the offset is 392, which is 1 * 256 + 136, so the bytes are 248 and 136.
      out.push_back(static_cast<uint8_t>((t - 108) / 256 + 247));
      out.push_back(static_cast<uint8_t>((t - 108) % 256));
    } else if (t >= -1131 && t <= -108) {
      // The magnitude is encoded and the first byte carries the sign: -300 has offset 192 and
      // becomes 251, 192.
      out.push_back(static_cast<uint8_t>((-t - 108) / 256 + 251));
      out.push_back(static_cast<uint8_t>((-t - 108) % 256));
    } else {
      // Going through int32_t gives the two's complement bits, sent high byte first: -2000 becomes
      // 255, FF FF F8 30.
      const auto u = static_cast<uint32_t>(static_cast<int32_t>(t));
      out.insert(out.end(), {255, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                             static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
    }
  }
  return out;
}

// An empty map from characters to glyph indexes, for charstrings that don't use seac. The accent
// tests pass kAccentGlyphs instead.
const CharacterGlyphs kNoGlyphs;

// The glyph index is the position in charstrings, so the order of add() calls decides it. The name
// stays empty because the interpreter tests select glyphs by index.
void add(Type1Font& font, std::vector<uint8_t> charstring) {
  font.charstrings.emplace_back("", std::move(charstring));
}

// Default stream formatting drops trailing zeros, so 150.0f reads "150" and expected events can be
// written as whole numbers.
std::string fmt_num(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Writes sink calls down in the order they arrive, so one comparison covers the points and also
// where contours open and close. The sink receives absolute coordinates: 100 0 rlineto from (50,
// 0) is recorded as "L 150 0".
class Recorder final : public OutlineSink {
 public:
  void move_to(float x, float y) override {
    events.push_back("M " + fmt_num(x) + " " + fmt_num(y));
  }
  void line_to(float x, float y) override {
    events.push_back("L " + fmt_num(x) + " " + fmt_num(y));
  }
  void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
    events.push_back("C " + fmt_num(x1) + " " + fmt_num(y1) + " " + fmt_num(x2) + " " +
                     fmt_num(y2) + " " + fmt_num(x) + " " + fmt_num(y));
  }
  void close() override { events.push_back("Z"); }
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST(Type1Interpreter, NumberEncodings) {
  struct Case {
    std::vector<uint8_t> charstring;
    bool ok;
    std::vector<float> stack;
  };
  // These bytes are spelled out by hand so that the decoding is tested apart from cs(). The pair
  // 250, 255 reads as 3 * 256 + 255 + 108 = 1131, and 254, 255 gives the same magnitude with a
  // minus sign.
  const Case cases[] = {
      {{32, 139, 246}, true, {-107, 0, 107}},
      {{247, 0, 250, 255}, true, {108, 1131}},
      {{251, 0, 254, 255}, true, {-108, -1131}},
      {{255, 0, 0, 0x30, 0x39}, true, {12345}},
      {{255, 0xFF, 0xFF, 0xFF, 0xFE}, true, {-2}},
      {{255, 0, 0, 1}, false, {}},  // four-byte number cut off
      {{247}, false, {}},           // two-byte number cut off
      {{139, 12}, false, {0}},      // escape byte at the very end
  };
  Type1Font font;
  for (const auto& c : cases) {
    NoOutline sink;
    Interpreter in(font, kNoGlyphs, sink);
    EXPECT_EQ(in.run(c.charstring, 0), c.ok);
    // After a failed run the stack is not compared, so nothing here fixes what it holds then.
    if (c.ok) {
      EXPECT_EQ(in.stack, c.stack);
    }
  }
}

TEST(Type1Interpreter, PathConstruction) {
  struct Case {
    const char* name;
    std::vector<uint8_t> charstring;
    Events want;
    std::optional<float> width;
  };
  // hsbw puts the current point at the side bearing without drawing, so 50 500 hsbw followed by a
  // zero move gives "M 50 0". A move is reported at once, even when another follows before any
  // line, as the "h and v forms" row shows with its "M 10 0", "Z". In "curves" each pair is
  // relative to the point before it: 1 2 3 4 5 6 from the origin gives (1,2), (4,6), (9,12), and
  // vhcurveto then starts upwards to (9,13).
  const Case cases[] = {
      {"hsbw, move, line, endchar",
       cs({50, 500, hsbw, 0, 0, rmoveto, 100, 0, rlineto, endchar}),
       {"M 50 0", "L 150 0", "Z"},
       500},
      {"line without a move starts at the current point",
       cs({10, 300, hsbw, 5, 7, rlineto}),
       {"M 10 0", "L 15 7", "Z"},
       300},
      {"second move closes the first contour",
       cs({0, 0, hsbw, 10, 10, rmoveto, 5, 0, rlineto, 20, 0, rmoveto, 0, 5, rlineto, endchar}),
       {"M 10 10", "L 15 10", "Z", "M 35 10", "L 35 15", "Z"},
       0},
      {"h and v forms",
       cs({0, 0, hsbw, 10, hmoveto, 20, vmoveto, 3, hlineto, 4, vlineto, closepath, endchar}),
       {"M 10 0", "Z", "M 10 20", "L 13 20", "L 13 24", "Z"},
       0},
      {"curves",
       cs({0, 0, hsbw, 1,         2, 3, 4, 5, 6,         rrcurveto, 1,
           2, 3, 4,    vhcurveto, 1, 2, 3, 4, hvcurveto, endchar}),
       {"M 0 0", "C 1 2 4 6 9 12", "C 9 13 11 16 15 16", "C 16 16 18 19 18 23", "Z"},
       0},
      {"sbw sets both side bearings and the first width stays",
       cs({5, 6, 700, 0, sbw, 1, 300, hsbw, 0, 0, rmoveto, 1, 1, rlineto, endchar}),
       {"M 1 0", "L 2 1", "Z"},
       700},
      {"closepath twice closes once",
       cs({0, 0, hsbw, 1, 1, rlineto, closepath, closepath, endchar}),
       {"M 0 0", "L 1 1", "Z"},
       0},
      {"missing arguments count as zero", cs({hsbw, rlineto, endchar}), {"M 0 0", "L 0 0", "Z"}, 0},
      {"hints are ignored",
       cs({0, 10, hsbw, 1, 2, hstem, 3, 4, kOp + 3, 1, 1, rlineto, endchar}),
       {"M 0 0", "L 1 1", "Z"},
       10},
      {"setcurrentpoint moves without drawing",
       cs({0, 0, hsbw, 40, 50, setcurrentpoint, 1, 0, rlineto, endchar}),
       {"M 40 50", "L 41 50", "Z"},
       0},
  };
  for (const auto& c : cases) {
    Type1Font font;
    add(font, c.charstring);
    Recorder sink;
    Interpreter in(font, kNoGlyphs, sink);
    EXPECT_TRUE(in.glyph(0, 0, 0, 0)) << c.name;
    EXPECT_EQ(sink.events, c.want) << c.name;
    // In the sbw row the later hsbw moves the current point to (1, 0) but must not replace the
    // width 700 with 300.
    EXPECT_EQ(in.width, c.width) << c.name;
  }
}

TEST(Type1Interpreter, EndWithoutEndcharLeavesContourForGlyph) {
  Type1Font font;
  add(font, cs({0, 100, hsbw, 1, 1, rlineto}));
  Recorder sink;
  Interpreter in(font, kNoGlyphs, sink);
  // Reaching the end of the bytes counts as success for run(), which leaves the contour open.
  // Closing it is the job of glyph(), so the same charstring run through glyph() ends with a "Z".
  // A second interpreter is used so that the open contour of the first can't leak into it.
  EXPECT_TRUE(in.run(font.charstrings[0].second, 0));
  EXPECT_TRUE(in.path_open);
  EXPECT_EQ(sink.events, (Events{"M 0 0", "L 1 1"}));
  Recorder whole;
  Interpreter again(font, kNoGlyphs, whole);
  EXPECT_TRUE(again.glyph(0, 0, 0, 0));
  EXPECT_EQ(whole.events, (Events{"M 0 0", "L 1 1", "Z"}));
  EXPECT_FALSE(again.path_open);
}

TEST(Type1Interpreter, GlyphIndexOutOfRange) {
  Type1Font font;
  add(font, cs({endchar}));
  NoOutline sink;
  Interpreter in(font, kNoGlyphs, sink);
  EXPECT_TRUE(in.glyph(0, 0, 0, 0));
  // One glyph was added, so index 0 is the last valid one and 1 is refused.
  EXPECT_FALSE(in.glyph(1, 0, 0, 0));
}

// A chain of subroutines, each calling the next; the last returns.
Type1Font chain(int length) {
  Type1Font font;
  for (int i = 0; i < length; ++i) {
    // Each subroutine but the last pushes the next index and calls it. chain(3) gives "1 callsubr
    // return", "2 callsubr return" and "return", and the glyph enters at index 0.
    font.subrs.push_back(i + 1 < length ? cs({i + 1, callsubr, return_}) : cs({return_}));
  }
  add(font, cs({0, 0, hsbw, 0, callsubr, endchar}));
  return font;
}

TEST(Type1Interpreter, Subroutines) {
  {
    // 16 nested subroutines reach depth 16: allowed. One more is refused.
    NoOutline sink;
    auto ok = chain(16);
    EXPECT_TRUE(Interpreter(ok, kNoGlyphs, sink).glyph(0, 0, 0, 0));
    auto deep = chain(17);
    EXPECT_FALSE(Interpreter(deep, kNoGlyphs, sink).glyph(0, 0, 0, 0));
  }
  {
    Type1Font font;
    for (int i = 0; i < 5; ++i) font.subrs.push_back(cs({return_}));
    NoOutline sink;
    Interpreter in(font, kNoGlyphs, sink);
    // With five subroutines, index 4 is the last one and 5 fails. A call with no index on the
    // stack fails too, unlike drawing operators, whose missing arguments count as zero.
    EXPECT_TRUE(in.run(cs({4, callsubr}), 0));
    EXPECT_FALSE(in.run(cs({5, callsubr}), 0));
    EXPECT_FALSE(in.run(cs({callsubr}), 0));
    EXPECT_TRUE(in.run(cs({-1, callsubr}), 0)) << "a negative index reads as 0";
  }
  {
    // Arguments below the index pass to the subroutine and come back through return.
    Type1Font font;
    font.subrs.push_back(cs({1, return_}));
    NoOutline sink;
    Interpreter in(font, kNoGlyphs, sink);
    EXPECT_TRUE(in.run(cs({7, 8, 0, callsubr}), 0));
    EXPECT_EQ(in.stack, (std::vector<float>{7, 8, 1}));
  }
  {
    // endchar inside a subroutine finishes the glyph: the caller stops reading.
    Type1Font font;
    font.subrs.push_back(cs({endchar}));
    add(font, cs({0, 0, hsbw, 0, callsubr, 5, 5, rlineto}));
    Recorder sink;
    Interpreter in(font, kNoGlyphs, sink);
    EXPECT_TRUE(in.glyph(0, 0, 0, 0));
    EXPECT_TRUE(sink.events.empty());
  }
}

TEST(Type1Interpreter, SubroutineFanOutRunsOutOfBudget) {
  // Each subroutine calls the next twice: 2^16 leaf calls, far beyond what a glyph may execute.
  Type1Font font;
  for (int i = 0; i < 16; ++i)
    font.subrs.push_back(cs({i + 1, callsubr, i + 1, callsubr, return_}));
  font.subrs.push_back(cs({1, 1, rlineto, return_}));
  add(font, cs({0, 0, hsbw, 0, callsubr, endchar}));
  NoOutline sink;
  Interpreter in(font, kNoGlyphs, sink);
  EXPECT_FALSE(in.glyph(0, 0, 0, 0));
  EXPECT_LE(in.tokens_executed, limits::kType1MaxTokensPerGlyph + 1);
  // The budget belongs to one glyph: the next one starts afresh.
  add(font, cs({0, 0, hsbw, endchar}));
  EXPECT_TRUE(in.glyph(1, 0, 0, 0));
}

TEST(Type1Interpreter, ArithmeticAndOtherSubroutines) {
  struct Case {
    const char* name;
    std::vector<uint8_t> charstring;
    bool ok;
    std::vector<float> stack;
  };
  // callothersubr takes its number from the top of the stack, then n, then n arguments, which wait
  // for pop. In 5 12 1 3 the number is 3 and n is 1, so 12 leaves the stack and 5 stays. In 1 2 2
  // 9 two arguments are taken, and two pops bring back 1 and then 2. When nothing is waiting, pop
  // pushes 0 and doesn't fail.
  const Case cases[] = {
      {"div", cs({1, 7, 2, div}), true, {1, 3.5f}},
      {"div by zero gives zero", cs({7, 0, div}), true, {0}},
      {"div needs two", cs({7, div}), false, {}},
      {"othersubr 3 then pop returns the argument", cs({12, 1, 3, callothersubr, pop}), true, {12}},
      {"pops come back in the given order",
       cs({1, 2, 2, 9, callothersubr, pop, pop}),
       true,
       {1, 2}},
      {"arguments beyond n stay", cs({5, 12, 1, 3, callothersubr}), true, {5}},
      {"n larger than the stack takes everything", cs({12, 9, 3, callothersubr, pop}), true, {12}},
      {"pop with nothing stored", cs({4, pop}), true, {4, 0}},
      {"callothersubr needs two", cs({3, callothersubr}), false, {}},
  };
  for (const auto& c : cases) {
    Type1Font font;
    NoOutline sink;
    Interpreter in(font, kNoGlyphs, sink);
    EXPECT_EQ(in.run(c.charstring, 0), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(in.stack, c.stack) << c.name;
    }
  }
}

TEST(Type1Interpreter, FlexDrawsTwoCurvesAndLeavesTheEndPoint) {
  // The subroutines every flex-using font carries.
  Type1Font font;
  // Subroutine 1 starts a flex, 2 marks the point that the preceding rmoveto reached, and 0 ends
  // the flex with three arguments and pops two values for setcurrentpoint. During a flex, moves
  // collect points and open no contour.
  font.subrs.push_back(cs({3, 0, callothersubr, pop, pop, setcurrentpoint, return_}));
  font.subrs.push_back(cs({0, 1, callothersubr, return_}));
  font.subrs.push_back(cs({0, 2, callothersubr, return_}));
  // From (110, 100) the first move reaches the reference point (130, 100), which is not drawn. The
  // next six moves give (120,105), (130,110), (140,110) for the first curve and (150,110),
  // (160,105), (170,100) for the second. The closing call passes 150 100 as the end point, yet the
  // line after it starts from (170, 100), the point the moves reached, and so ends at (170, 110).
  add(font, cs({0,        500, hsbw,    100,     100,      rmoveto,  10, 0,       rlineto, 1,
                callsubr, 20,  0,       rmoveto, 2,        callsubr,  // reference point
                -10,      5,   rmoveto, 2,       callsubr,            // first curve
                10,       5,   rmoveto, 2,       callsubr, 10,       0,  rmoveto, 2,       callsubr,
                10,       0,   rmoveto, 2,       callsubr,  // second curve
                10,       -5,  rmoveto, 2,       callsubr, 10,       -5, rmoveto, 2,       callsubr,
                50,       150, 100,     0,       callsubr, 0,        10, rlineto, endchar}));
  Recorder sink;
  Interpreter in(font, kNoGlyphs, sink);
  ASSERT_TRUE(in.glyph(0, 0, 0, 0));
  EXPECT_EQ(sink.events, (Events{"M 100 100", "L 110 100", "C 120 105 130 110 140 110",
                                 "C 150 110 160 105 170 100", "L 170 110", "Z"}));
  // No flex state or waiting values may remain, since a later pop would pick them up.
  EXPECT_FALSE(in.flex.has_value());
  EXPECT_TRUE(in.ps_stack.empty());
}

TEST(Type1Interpreter, FlexWithTooFewPointsDrawsNothing) {
  Type1Font font;
  Recorder sink;
  Interpreter in(font, kNoGlyphs, sink);
  // The two moves reach (10, 10), but subroutine 2 is never called, so there aren't enough points
  // for two curves. The run still succeeds, and the pops return the point reached and not the
  // zeros passed in.
  EXPECT_TRUE(in.run(cs({0, 1, callothersubr, 5, 5, rmoveto, 5, 5, rmoveto, 0, 0, 0, 3, 0,
                         callothersubr, pop, pop}),
                     0));
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(in.stack, (std::vector<float>{10, 10}));
}

TEST(Type1Interpreter, HintReplacementRunsTheNamedSubroutine) {
  Type1Font font;
  font.subrs = {cs({return_}),
                cs({return_}),
                cs({return_}),
                cs({return_}),
                cs({1, 3, callothersubr, pop, callsubr, return_}),
                cs({10, 20, hstem, 1, 2, rlineto, return_})};
  // The 5 is the argument of subroutine 4, which hands it to other-subroutine 3, pops it back and
  // calls the subroutine it names. Subroutine 5 draws to (1, 2), showing that it ran, and the
  // glyph's own line goes on from there to (4, 5).
  add(font, cs({0, 0, hsbw, 5, 4, callsubr, 3, 3, rlineto, endchar}));
  Recorder sink;
  Interpreter in(font, kNoGlyphs, sink);
  ASSERT_TRUE(in.glyph(0, 0, 0, 0));
  EXPECT_EQ(sink.events, (Events{"M 0 0", "L 1 2", "L 4 5", "Z"}));
}

// A font with A (code 65) and acute (code 0xC2), and glyphs built from them.
const CharacterGlyphs kAccentGlyphs = {{U'A', 0}, {U'\u00B4', 1}};
// The order here must match the indexes in kAccentGlyphs: A is glyph 0 and acute is glyph 1. A
// composite added afterwards becomes glyph 2, the index the accent test asks for.
Type1Font accent_font() {
  Type1Font font;
  add(font, cs({20, 600, hsbw, 0, 0, rmoveto, 100, 0, rlineto, endchar}));  // A
  add(font, cs({5, 300, hsbw, 0, 0, rmoveto, 0, 50, rlineto, endchar}));    // acute
  return font;
}

TEST(Type1Interpreter, AccentedCharacters) {
  struct Case {
    const char* name;
    std::vector<uint8_t> charstring;
    bool ok;
    Events want;
  };
  // The operands of seac are the accent's side bearing, its x and y offset, then the base and
  // accent codes. The base is drawn from its own side bearing, 20, and not from the composite's
  // 10. The accent's side bearing of 5 equals the first operand, so its outline starts exactly at
  // the offset (150, 700). A code that doesn't lead to a glyph fails the composite: 300 is no
  // byte, 0x80 has no standard character, and 66 is not in kAccentGlyphs.
  const Case cases[] = {
      {"base and accent",
       cs({10, 650, hsbw, 5, 150, 700, 65, 0xC2, seac}),
       true,
       {"M 20 0", "L 120 0", "Z", "M 150 700", "L 150 750", "Z"}},
      {"accent code beyond a byte", cs({10, 650, hsbw, 5, 150, 700, 65, 300, seac}), false, {}},
      {"code without a standard character",
       cs({10, 650, hsbw, 0, 0, 0, 65, 0x80, seac}),
       false,
       {}},
      {"base glyph not in the font", cs({10, 650, hsbw, 0, 0, 0, 66, 0xC2, seac}), false, {}},
      {"an open contour is closed first",
       cs({10, 650, hsbw, 1, 1, rlineto, 5, 150, 700, 65, 0xC2, seac}),
       true,
       {"M 10 0", "L 11 1", "Z", "M 20 0", "L 120 0", "Z", "M 150 700", "L 150 750", "Z"}},
  };
  for (const auto& c : cases) {
    Type1Font font = accent_font();
    add(font, c.charstring);
    Recorder sink;
    Interpreter in(font, kAccentGlyphs, sink);
    EXPECT_EQ(in.glyph(2, 0, 0, 0), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(sink.events, c.want) << c.name;
      // The composite's own width stands, not the 600 of the base or the 300 of the accent.
      EXPECT_EQ(in.width, 650.0f) << c.name;
    }
  }
}

TEST(Type1Interpreter, AccentedCharacterKeepsAnUnsetWidthUnset) {
  Type1Font font = accent_font();
  NoOutline sink;
  Interpreter in(font, kAccentGlyphs, sink);
  // The parts set widths of 600 and 300 while they are drawn, but neither may become the width of
  // a composite that gave none. Since seac ends the charstring, finished is set without an
  // endchar.
  EXPECT_TRUE(in.run(cs({0, 0, 0, 65, 0xC2, seac}), 0));
  EXPECT_FALSE(in.width.has_value());
  EXPECT_TRUE(in.finished);
}

// ---------------------------------------------------------------------------------------------
// Whole programs

// The private part of a program: text, with charstring data spliced in after each "RD".
struct Private {
  // Holds the private part before the outer encryption. Charstrings inside it are already
  // enciphered unless lenIV is negative.
  std::vector<uint8_t> bytes;
  Private& text(std::string_view t) {
    bytes.insert(bytes.end(), t.begin(), t.end());
    return *this;
  }
  // " <n> RD <n encrypted bytes>" with lenIV leading bytes.
  Private& data(const std::vector<uint8_t>& plain, int len_iv = 4, std::string_view rd = "RD") {
    // A negative lenIV means the charstrings are stored as plain bytes, with no lead bytes.
    const auto cipher =
        len_iv < 0 ? plain : testing::encrypt(plain, kCharstringKey, static_cast<size_t>(len_iv));
    // The length counts the stored bytes, lead bytes included: kSubr1 is one byte, so with lenIV 4
    // the text reads " 5 RD ". Writing the plain length would cut the data short when it is read
    // back.
    text(" " + std::to_string(cipher.size()) + " ").text(rd).text(" ");
    bytes.insert(bytes.end(), cipher.begin(), cipher.end());
    return *this;
  }
};

// Joins the clear text and the private part, which is enciphered with the eexec key behind four
// lead bytes. The hexadecimal form carries the same cipher bytes as digits, so both forms must
// parse to the same font.
std::vector<uint8_t> program(std::string_view clear, const Private& priv, bool hex = false) {
  std::vector<uint8_t> out = bytes(std::string(clear) + "currentfile eexec\r\n");
  const auto cipher = testing::encrypt(priv.bytes, kEexecKey, 4);
  if (!hex) {
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < cipher.size(); ++i) {
    out.push_back(static_cast<uint8_t>(kDigits[cipher[i] >> 4]));
    out.push_back(static_cast<uint8_t>(kDigits[cipher[i] & 15]));
    // Breaks the line after 32 bytes, or 64 digits, so the reader has to skip newlines inside the
    // data.
    if (i % 32 == 31) out.push_back('\n');
  }
  out.push_back('\n');
  return out;
}

// Raw charstring bytes, where 139 + n is the number n. kGlyphA reads 0 50 hsbw 1 1 rlineto
// endchar, which is why the parse test expects width 50 and a line to (1, 1).
const std::vector<uint8_t> kSubr0 = {139 + 3, 139, 12, 16, 11};
const std::vector<uint8_t> kSubr1 = {11};
const std::vector<uint8_t> kNotdef = {139, 139 + 100, 13, 14};
const std::vector<uint8_t> kGlyphA = {139, 139 + 50, 13, 139 + 1, 139 + 1, 5, 14};

Private typical_private(int len_iv) {
  Private p;
  p.text(
      "dup /Private 8 dict dup begin /RD{string currentfile exch readstring pop}executeonly def");
  // lenIV is left out when it is 4, so that case also checks the value parse assumes when the
  // entry is missing.
  if (len_iv != 4) p.text(" /lenIV " + std::to_string(len_iv) + " def");
  p.text(" /Subrs 2 array\ndup 0").data(kSubr0, len_iv).text(" NP\ndup 1").data(kSubr1, len_iv);
  p.text(" NP\nnoaccess def end\n/CharStrings 2 dict dup begin\n/.notdef").data(kNotdef, len_iv);
  p.text(" ND\n/A").data(kGlyphA, len_iv).text(" ND\nend end\nmark currentfile closefile\n");
  return p;
}

constexpr std::string_view kClear =
    "%!PS-AdobeFont-1.0: Test\n/FontMatrix [0.002 0 0 0.002 0 0] readonly def\n"
    "/Encoding 256 array dup 65 /A put readonly def\n";

TEST(Type1FontParse, TypicalProgramInBothForms) {
  for (bool hex : {false, true}) {
    // The stored bytes differ for each lenIV, yet the subroutines and glyphs must come out the
    // same: 4 relies on the default, 0 enciphers without lead bytes, and -1 stores plain bytes.
    for (int len_iv : {4, 0, -1}) {
      SCOPED_TRACE(std::string(hex ? "hex" : "binary") + " lenIV " + std::to_string(len_iv));
      const auto font = Type1Font::parse(program(kClear, typical_private(len_iv), hex));
      ASSERT_TRUE(font.has_value());
      EXPECT_EQ(font->subrs, (std::vector<std::vector<uint8_t>>{kSubr0, kSubr1}));
      ASSERT_EQ(font->charstrings.size(), 2u);
      EXPECT_EQ(font->charstrings[0],
                (std::pair<std::string, std::vector<uint8_t>>{".notdef", kNotdef}));
      EXPECT_EQ(font->charstrings[1], (std::pair<std::string, std::vector<uint8_t>>{"A", kGlyphA}));
      EXPECT_EQ(font->encoding, BuiltinEncoding(ExplicitEncoding{{{65, "A"}}}));
      EXPECT_EQ(font->font_matrix, (std::array<float, 6>{0.002f, 0, 0, 0.002f, 0, 0}));

      Recorder sink;
      Interpreter in(*font, kNoGlyphs, sink);
      // Charstrings keep the order of the program, so .notdef is glyph 0 and A is glyph 1.
      ASSERT_TRUE(in.glyph(1, 0, 0, 0));
      EXPECT_EQ(in.width, 50.0f);
      EXPECT_EQ(sink.events, (Events{"M 0 0", "L 1 1", "Z"}));
    }
  }
}

TEST(Type1FontParse, OddStructures) {
  struct Case {
    const char* name;
    Private priv;
    size_t subrs;
    std::vector<std::string> glyphs;
  };
  // The subroutine list is sized by the indexes met and not by the declared count: "9 array" with
  // index 3 alone gives four entries, and 70000 is dropped instead of growing the list. Damage
  // costs as little as possible: an unreadable length loses that one entry, and a length of 900
  // past the end stops the reading but keeps the glyphs found before it.
  const Case cases[] = {
      {"-| announces data too",
       Private()
           .text("/Subrs 1 array dup 0")
           .data(kSubr1, 4, "-|")
           .text(" |\n/CharStrings 1 dict "
                 "dup begin /A")
           .data(kGlyphA, 4, "-|")
           .text(" |-"),
       1,
       {"A"}},
      {"subroutine indexes grow the list; too large ones are dropped",
       Private().text("/Subrs 9 array dup 3").data(kSubr1).text(" NP dup 70000").data(kSubr1),
       4,
       {}},
      {"an unreadable length makes RD an ordinary token",
       Private().text("/CharStrings 2 dict dup begin /B x RD /A").data(kGlyphA),
       0,
       {"A"}},
      {"data running past the end stops the reading",
       Private().text("/CharStrings 2 dict dup begin /A").data(kGlyphA).text(" ND /B 900 RD abc"),
       0,
       {"A"}},
      {"a slash starts a new token",
       Private().text("/CharStrings 1 dict dup begin/A").data(kGlyphA).text("ND/B").data(kNotdef),
       0,
       {"A", "B"}},
      {"charstring data without a name is skipped",
       Private().text("/CharStrings 1 dict dup begin 7").data(kGlyphA),
       0,
       {}},
  };
  for (const auto& c : cases) {
    const auto font = Type1Font::parse(program("", c.priv));
    ASSERT_TRUE(font.has_value()) << c.name;
    EXPECT_EQ(font->subrs.size(), c.subrs) << c.name;
    std::vector<std::string> names;
    for (const auto& [name, charstring] : font->charstrings) names.push_back(name);
    EXPECT_EQ(names, c.glyphs) << c.name;
  }
}

TEST(Type1FontParse, FontMatrixAndMissingParts) {
  struct Case {
    std::string clear;
    std::array<float, 6> want;
  };
  const auto def = Type1Font::kDefaultFontMatrix;
  // A matrix needs six readable numbers: "x" is passed over because six others remain, while the
  // row with FF is left with five and falls back to the default. It must also be invertible. For 0
  // 0 1 1 the determinant is 0 * 1 - 0 * 1 = 0, so the default is used, but for 0 1 1 0 it is -1
  // and the matrix is kept.
  const Case cases[] = {
      {"/FontMatrix {0.5 0 0.25 .5 10 -3} readonly def\n", {0.5f, 0, 0.25f, 0.5f, 10, -3}},
      {"/FontMatrix [0.5 x 0 0 0.5 0 0] def\n", {0.5f, 0, 0, 0.5f, 0, 0}},
      {"/FontMatrix [1 2 3] def\n", def},
      {"/FontMatrix [0 0 1 1 0 0] def\n", def},
      {"/FontMatrix [0 1 1 0 0 0] def\n", {0, 1, 1, 0, 0, 0}},
      {"/FontMatrix [0.001 0 0 0.001 0 \xff] def\n", def},
      {"/FontMatrix 0.001 def\n", def},
      {"", def},
  };
  for (const auto& c : cases) {
    const auto font = Type1Font::parse(program(c.clear, Private()));
    ASSERT_TRUE(font.has_value()) << c.clear;
    EXPECT_EQ(font->font_matrix, c.want) << c.clear;
    EXPECT_TRUE(font->charstrings.empty());
    EXPECT_EQ(font->encoding, BuiltinEncoding(StandardEncoding{}));
  }
  // Without eexec there is no private part to read and parse gives nullopt, whereas an empty
  // private part, as in the rows above, still gives a font.
  EXPECT_FALSE(Type1Font::parse(bytes("/FontName /X def")).has_value());
  EXPECT_FALSE(Type1Font::parse(bytes("eexe")).has_value());
}

// ---------------------------------------------------------------------------------------------
// Whole fonts against their metrics files

struct AfmGlyph {
  float wx = 0;
  // The lower left and upper right corners of the glyph's box, in the order the B field lists
  // them.
  float llx = 0, lly = 0, urx = 0, ury = 0;
};

// Reads character lines such as "C 65 ; WX 600 ; N A ; B 1 2 3 4 ;". Fields are split at the
// semicolons and picked by their key, so their order doesn't matter and unknown keys are ignored.
// A file that can't be opened gives an empty map, which the caller has to check for.
std::map<std::string, AfmGlyph> read_afm(const std::string& path) {
  std::map<std::string, AfmGlyph> glyphs;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The space after the C matters: without it, lines such as "CapHeight" or "Comment" would be
    // taken for characters.
    if (line.rfind("C ", 0) != 0) continue;
    AfmGlyph g;
    std::string name;
    std::istringstream fields(line);
    std::string part;
    while (std::getline(fields, part, ';')) {
      std::istringstream f(part);
      std::string key;
      f >> key;
      if (key == "WX") f >> g.wx;
      if (key == "N") f >> name;
      if (key == "B") f >> g.llx >> g.lly >> g.urx >> g.ury;
    }
    glyphs[name] = g;
  }
  return glyphs;
}

// Bounds of an outline's points, control points included: what the metrics files give as B.
class Bounds final : public OutlineSink {
 public:
  void move_to(float x, float y) override { add(x, y); }
  void line_to(float x, float y) override { add(x, y); }
  void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
    add(x1, y1);
    add(x2, y2);
    add(x, y);
  }
  // Closing returns to the contour's first point, which is already in the box.
  void close() override {}

  // Stays true for a glyph that draws nothing, such as a space. Its zero box is then no
  // measurement and must not be compared.
  bool empty = true;
  float llx = 0, lly = 0, urx = 0, ury = 0;

 private:
  void add(float x, float y) {
    // The first point sets all four sides. Starting from zeros would stretch the box to the
    // origin: a lone point at x = 50 would span 0 to 50.
    if (empty) {
      llx = urx = x;
      lly = ury = y;
      empty = false;
    }
    llx = std::min(llx, x), lly = std::min(lly, y), urx = std::max(urx, x), ury = std::max(ury, y);
  }
};

TEST(Type1Interpreter, InstalledFontsMatchTheirMetrics) {
  const std::string dir = "/usr/share/fonts/type1/urw-base35/";
  const char* fonts[] = {
      "NimbusSans-Regular", "NimbusRoman-Italic", "NimbusMonoPS-Bold", "URWBookman-Light",
      "Z003-MediumItalic",  "StandardSymbolsPS",  "D050000L"};
  // Looks for the first font alone. If that one is present and another is missing, the test fails
  // at the read below and is not skipped.
  if (!std::filesystem::exists(dir + fonts[0] + ".t1")) {
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  }
  for (const char* name : fonts) {
    SCOPED_TRACE(name);
    const auto file = tavlo_test::read_file(dir + name + ".t1");
    ASSERT_TRUE(file.has_value());
    const auto font = Type1Font::parse(*file);
    ASSERT_TRUE(font.has_value());
    const auto afm = read_afm(dir + name + ".afm");
    ASSERT_FALSE(afm.empty());
    size_t checked = 0;
    // Outline and metrics are compared without scaling, which relies on each font having the
    // default matrix.
    ASSERT_EQ(font->font_matrix, Type1Font::kDefaultFontMatrix);
    for (size_t gid = 0; gid < font->charstrings.size(); ++gid) {
      const std::string& glyph = font->charstrings[gid].first;
      const auto it = afm.find(glyph);
      if (it == afm.end()) {
        // A glyph without a metrics entry is accepted if it is .notdef; any other name means the
        // two files disagree.
        EXPECT_EQ(glyph, ".notdef");
        continue;
      }
      Bounds bounds;
      // With no character map, a glyph built by seac would fail the assertion below.
      Interpreter in(*font, kNoGlyphs, bounds);
      ASSERT_TRUE(in.glyph(static_cast<uint16_t>(gid), 0, 0, 0)) << glyph;
      ASSERT_TRUE(in.width.has_value()) << glyph;
      EXPECT_EQ(*in.width, it->second.wx) << glyph;
      if (!bounds.empty) {
        constexpr float kSlack = 1.0f;  // the metrics file rounds to whole units
        EXPECT_NEAR(bounds.llx, it->second.llx, kSlack) << glyph;
        EXPECT_NEAR(bounds.lly, it->second.lly, kSlack) << glyph;
        EXPECT_NEAR(bounds.urx, it->second.urx, kSlack) << glyph;
        EXPECT_NEAR(bounds.ury, it->second.ury, kSlack) << glyph;
      }
      ++checked;
    }
    // The loop starts from the font's glyphs, so it can't notice a metrics entry that no glyph
    // matched. Comparing the counts catches charstrings that parse lost.
    EXPECT_EQ(checked, afm.size());
  }
}

}  // namespace
}  // namespace tavlo::parser::type1
