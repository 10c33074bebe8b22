/*
 * Checks the decoding of PDF stream data: filter chains, the single filters, predictors, the
 * output allowance and the decoder that reuses its memory. Most tests pair a dictionary written as
 * PDF text with input bytes, run them through decode or decompress, and compare the bytes or the
 * exact error text. decode stops at a trailing image filter and names it, while decompress treats
 * the same stream as an error. An OutputBudget is used up as a decode draws on it, so tests that
 * measure or limit output create a new one for each run.
 */
#include "tavlo/parser/raw/stream.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/fixtures.h"
#include "support/load_cases.h"
#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::raw::stream {
namespace {

// A literal converted to string_view ends at its first zero byte, so inputs with a zero inside are
// given as a std::string with an explicit length.
std::vector<uint8_t> v(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> fixture(const std::string& name) {
  return tavlo_test::read_fixture("filters/" + name);
}

// The text goes through the real tokenizer, so the tests can write dictionaries as they stand in a
// PDF. The result is a copy because the parsed object ends with this call. Failures are recorded
// with EXPECT, since ASSERT can be used only in functions that return void.
PdfDict dict(std::string_view text) {
  auto parsed = tokenizer::parse_object(
      tavlo::Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  EXPECT_TRUE(parsed.ok()) << text;
  const PdfDict* d = parsed->object.as_dict();
  EXPECT_NE(d, nullptr) << text;
  return d ? *d : PdfDict{};
}

PdfStream make(std::string_view dict_text, std::vector<uint8_t> data) {
  return PdfStream{dict(dict_text), std::move(data)};
}

TEST(StreamFilters, FilterListAndChainErrors) {
  struct Case {
    std::string dict;
    std::string message;  // empty: decodes to the stored bytes
  };
  // Null and an empty array mean no filter. A reference is not followed here and counts as a wrong
  // type. Names are case sensitive, the byte 0xFF is shown in the message as U+FFFD (EF BF BD),
  // and the short name CCF is reported under its full name.
  const Case cases[] = {
      {"<<>>", ""},
      {"<</Filter null>>", ""},
      {"<</Filter []>>", ""},
      {"<</Filter 5 0 R>>", "Filter is not a name or an array"},
      {"<</Filter 5>>", "Filter is not a name or an array"},
      {"<</Filter (FlateDecode)>>", "Filter is not a name or an array"},
      {"<</Filter [/FlateDecode 1]>>", "filter array entry is not a name"},
      {"<</Filter /Crypt>>", "unsupported filter: Crypt"},
      {"<</Filter /flatedecode>>", "unsupported filter: flatedecode"},
      {"<</Filter /Bad#FFName>>", "unsupported filter: Bad\xEF\xBF\xBDName"},
      {"<</Filter [/DCTDecode /FlateDecode]>>",
       "image filter DCTDecode is followed by another filter"},
      {"<</Filter [/CCF /AHx]>>", "image filter CCITTFaxDecode is followed by another filter"},
  };
  for (const Case& c : cases) {
    auto r = decode(make(c.dict, v("raw")));
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << c.dict << ": " << r.error().message();
      EXPECT_EQ(r->data, v("raw"));
      EXPECT_FALSE(r->image_filter.has_value());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.dict;
    EXPECT_EQ(r.error().variant(), Error::Variant::Parse);
    EXPECT_EQ(r.error().text(), c.message) << c.dict;
  }
}

// The image filter may be the whole chain or its last stage. decode undoes the stages before it
// and reports the full name even when the dictionary has the short one, so DCT comes back as
// DCTDecode.
TEST(StreamFilters, TrailingImageFilterIsLeftEncoded) {
  struct Case {
    std::string filter;
    std::string canonical;
  };
  const Case cases[] = {
      {"/DCTDecode", "DCTDecode"},
      {"/DCT", "DCTDecode"},
      {"/CCITTFaxDecode", "CCITTFaxDecode"},
      {"/CCF", "CCITTFaxDecode"},
      {"/JPXDecode", "JPXDecode"},
      {"/JBIG2Decode", "JBIG2Decode"},
      {"[/FlateDecode /DCTDecode]", "DCTDecode"},
  };
  const auto jpeg = v("\xFF\xD8 jpeg bytes");
  for (const Case& c : cases) {
    std::vector<uint8_t> data = jpeg;
    // This chain runs a real FlateDecode stage first and needs valid zlib input. In the other
    // cases the image filter comes first and the bytes must pass through untouched.
    if (c.filter.starts_with("[/FlateDecode")) {
      data = fixture("text.zlib.in");
    }
    PdfStream s = make("<</Filter " + c.filter + ">>", data);
    auto r = decode(s);
    ASSERT_TRUE(r.ok()) << c.filter;
    EXPECT_EQ(r->image_filter, c.canonical);
    EXPECT_EQ(r->data, c.filter.starts_with("[/Flate") ? fixture("text.out") : jpeg);
    // decompress promises fully decoded bytes, so the stream that decode accepted is refused here,
    // again under the full filter name.
    auto strict = decompress(s);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().text(), "unsupported filter: " + c.canonical);
  }
}

TEST(StreamFilters, KnownVectors) {
  struct Case {
    std::string dict;
    std::string input;
    std::string output;
  };
  // The same text is reached by full and short filter names. LZW without parameters must act as
  // EarlyChange 1, since lzw_early1.in decodes alike with and without it, while lzw_early0.in
  // needs the explicit 0 because its code width grows one code later.
  const Case cases[] = {
      {"<</Filter /FlateDecode>>", "text.zlib.in", "text.out"},
      {"<</Filter /Fl>>", "text.zlib.in", "text.out"},
      // No zlib header: the raw-deflate attempt reads it.
      {"<</Filter /FlateDecode>>", "text.raw.in", "text.out"},
      {"<</Filter /LZWDecode>>", "lzw_early1.in", "lzw.out"},
      {"<</Filter /LZW /DecodeParms <</EarlyChange 1>>>>", "lzw_early1.in", "lzw.out"},
      {"<</Filter /LZWDecode /DecodeParms <</EarlyChange 0>>>>", "lzw_early0.in", "lzw.out"},
      {"<</Filter /LZWDecode>>", "lzw_full.in", "lzw.out"},
      {"<</Filter /ASCII85Decode>>", "a85.in", "a85.out"},
      {"<</Filter /A85>>", "a85.in", "a85.out"},
  };
  for (const Case& c : cases) {
    auto r = decompress(make(c.dict, fixture(c.input)));
    ASSERT_TRUE(r.ok()) << c.dict << " " << c.input << ": " << r.error().message();
    EXPECT_EQ(*r, fixture(c.output)) << c.dict << " " << c.input;
  }
}

TEST(StreamFilters, DamagedDeflateKeepsWhatDecodes) {
  const auto text = fixture("text.out");
  auto truncated = decompress(make("<</Filter /FlateDecode>>", fixture("truncated.zlib.in")));
  ASSERT_TRUE(truncated.ok()) << truncated.error().message();
  ASSERT_FALSE(truncated->empty());
  // Being shorter than the text proves that the input really was cut, and it keeps the comparison
  // below inside text.
  ASSERT_LT(truncated->size(), text.size());
  EXPECT_TRUE(std::equal(truncated->begin(), truncated->end(), text.begin()));

  // The damaged tail fails both whole-stream attempts; recovery keeps the decoded prefix.
  const auto noisy = fixture("garbage_tail.out_prefix");
  auto tail = decompress(make("<</Filter /FlateDecode>>", fixture("garbage_tail.zlib.in")));
  ASSERT_TRUE(tail.ok()) << tail.error().message();
  // The data are stored blocks, so the longest candidate still carries the damaged bytes at
  // its very end.
  ASSERT_GE(tail->size(), 3990u);
  // This bound keeps the comparison below inside noisy. That comparison leaves out the last 8
  // bytes, where the damage may show.
  ASSERT_LE(tail->size(), noisy.size());
  EXPECT_TRUE(std::equal(tail->begin(), tail->end() - 8, noisy.begin()));

  // The first two inputs contain a data error and yield nothing, so they fail. One byte or none
  // runs out before anything can be wrong and gives an empty result.
  for (const auto& garbage : {v("not deflate at all"), v("\x07\x07\x07"), v("\xff"), v("")}) {
    auto r = decompress(make("<</Filter /FlateDecode>>", garbage));
    if (garbage.size() < 2) {
      // Input that ends before any data error is no error: the output simply ends.
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(r->empty());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "decompression failed: corrupt deflate stream");
  }
}

TEST(StreamFilters, OutputCapStopsDecompressionBombs) {
  const auto bomb = fixture("bomb.zlib.in");
  auto full = decompress(make("<</Filter /FlateDecode>>", bomb));
  ASSERT_TRUE(full.ok());
  // 4 << 20 is 4194304 bytes, 16 times the allowance of 1 << 18 used in the cases below.
  EXPECT_EQ(full->size(), size_t{4} << 20);

  struct Case {
    std::string dict;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> run_length;
  // The length byte 0x81 is 129 and repeats the next byte 257 - 129 = 128 times, so 4000 pairs ask
  // for 512000 bytes, well over 262144.
  for (int i = 0; i < 4000; ++i) run_length.insert(run_length.end(), {0x81, 0x00});
  const Case cases[] = {
      {"<</Filter /FlateDecode>>", bomb},
      // Damaged tail: every recovery attempt draws on the same allowance.
      {"<</Filter /FlateDecode>>",
       [&] {
         auto d = bomb;
         // Three bytes are taken off and three put back, so the length stays the same and just the
         // end is wrong.
         d.resize(d.size() - 3);
         d.insert(d.end(), {0xFF, 0xFF, 0xFF});
         return d;
       }()},
      {"<</Filter /RunLengthDecode>>", run_length},
      {"<</Filter /ASCII85Decode>>", std::vector<uint8_t>(300000, 'z')},
  };
  for (const Case& c : cases) {
    // The budget is made anew for each case, as what one decode draws would otherwise be missing
    // for the next.
    OutputBudget budget(1 << 18);
    auto r = decompress(c.data, dict(c.dict), budget);
    ASSERT_FALSE(r.ok()) << c.dict;
    EXPECT_EQ(r.error().variant(), Error::Variant::Parse);
    EXPECT_EQ(r.error().text(), "decoded stream exceeds the limit of 262144 bytes") << c.dict;
  }
}

// The loader tries an object stream under one allowance and carries the outcome over to another
// when OutputBudget's rule says it may. The rule, across filters, damaged data and streams that
// pass the allowance, for allowances around what each decode draws.
TEST(StreamFilters, OutcomeCarriesOverBetweenAllowancesAsDocumented) {
  // Writes two hex digits for each byte and no closing '>', so the hex decoder has to accept the
  // end of the data as the end of the stream.
  auto hex = [](const std::vector<uint8_t>& data) {
    std::string out;
    for (uint8_t b : data) out += fmt::format("{:02x}", b);
    return v(out);
  };
  const std::string many(300000, 'a');
  const auto big = v(tavlo_test::deflated(many));
  auto damaged_big = big;
  // Flips every bit of the fourth byte from the end and leaves the length as it was.
  damaged_big[damaged_big.size() - 4] ^= 0xFF;
  std::vector<uint8_t> run_length;
  // Each group gives 128 bytes of 'A' and then three literal bytes, 131 in all, so the whole input
  // decodes to 393000 bytes.
  for (int i = 0; i < 3000; ++i) run_length.insert(run_length.end(), {0x81, 0x41, 0x02, 1, 2, 3});
  struct Input {
    std::string dict;
    std::vector<uint8_t> data;
  };
  const Input inputs[] = {
      {"<<>>", v("stored as it is")},
      {"<</Filter /FlateDecode>>", fixture("text.zlib.in")},
      {"<</Filter /FlateDecode>>", fixture("text.raw.in")},
      {"<</Filter /FlateDecode>>", fixture("truncated.zlib.in")},
      {"<</Filter /FlateDecode>>", fixture("garbage_tail.zlib.in")},
      {"<</Filter /FlateDecode>>", v("not deflate at all")},
      {"<</Filter /FlateDecode>>", big},
      {"<</Filter /FlateDecode>>", damaged_big},
      {"<</Filter /FlateDecode /DecodeParms <</Predictor 10 /Columns 4>>>>",
       fixture("png_1_8_4_10.in")},
      {"<</Filter /LZWDecode>>", fixture("lzw_early1.in")},
      {"<</Filter /ASCII85Decode>>", fixture("a85.in")},
      {"<</Filter /ASCIIHexDecode>>", hex(fixture("text.out"))},
      {"<</Filter /ASCIIHexDecode>>", v("4142 zz")},
      {"<</Filter [/AHx /FlateDecode]>>", hex(big)},
      {"<</Filter [/FlateDecode /A85]>>", v(tavlo_test::deflated("<~87cURD]i,\"Ebo80~>"))},
      {"<</Filter /RL>>", run_length},
  };
  // drawn is the part of the allowance used up, whether the decode worked or not, and refused is
  // the budget's own flag. Both are needed to apply the rule below.
  struct Outcome {
    bool ok;
    std::vector<uint8_t> data;
    size_t drawn;
    bool refused;
  };
  auto run = [](const Input& in, size_t allowance) {
    OutputBudget budget(allowance);
    auto r = decompress(in.data, dict(in.dict), budget);
    return Outcome{r.ok(), r.ok() ? *r : std::vector<uint8_t>{}, allowance - budget.remaining(),
                   budget.refused()};
  };
  size_t carried = 0;
  for (const Input& in : inputs) {
    // The draw under 4 MiB is the reference point around which the allowances below are placed.
    const size_t full = run(in, size_t{1} << 22).drawn;
    std::vector<size_t> allowances = {0, 1, 2, 7, 100, 1000, 4096, 5000, 20000, size_t{1} << 22};
    for (size_t d : {full, full / 2, full / 3}) {
      // Takes the values just below, at and just above each draw, and one 16384 bytes further.
      // When d is 0, d - 1 wraps to the largest size_t and the test on the next line drops it.
      for (size_t near : {d - 1, d, d + 1, d + 16384}) {
        if (near <= full + 16384) allowances.push_back(near);
      }
    }
    for (size_t a : allowances) {
      const Outcome tried = run(in, a);
      for (size_t r : allowances) {
        // An outcome carries from a to r if its draw fits r and either a was at least r, or the
        // trial was not refused and left some of a unused. A draw of 1000 under 5000 carries to
        // 20000 and to 1000. A draw of 1000 under exactly 1000 does not carry to 5000, since more
        // room might have changed it.
        if (tried.drawn > r || !(a >= r || (!tried.refused && tried.drawn < a))) continue;
        const Outcome actual = run(in, r);
        const std::string label = fmt::format("{} tried under {}, carried to {}", in.dict, a, r);
        EXPECT_EQ(actual.ok, tried.ok) << label;
        EXPECT_EQ(actual.data, tried.data) << label;
        EXPECT_EQ(actual.drawn, tried.drawn) << label;
        ++carried;
      }
    }
  }
  // Without this the test would also pass if the condition above skipped every pair.
  EXPECT_GT(carried, 1000u);
}

TEST(StreamFilters, DecodeParmsPlacement) {
  // Hex of the zlib data of PNG-filtered rows: the single parameter dictionary belongs to the
  // last stage, FlateDecode.
  const auto zlib_rows = fixture("png_1_8_4_10.in");
  std::string hex;
  for (uint8_t b : zlib_rows) hex += fmt::format("{:02x}", b);
  const std::string parms = "<</Predictor 10 /Columns 4>>";
  auto r =
      decompress(make("<</Filter [/AHx /FlateDecode] /DecodeParms " + parms + ">>", v(hex + ">")));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, fixture("png_1_8_4_10.out"));

  // An array assigns parameters by position, so null leaves the hex stage without any and the
  // predictor reaches FlateDecode.
  auto arr =
      decompress(make("<</Filter [/AHx /FlateDecode] /DecodeParms [null " + parms + "]>>", v(hex)));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(*arr, fixture("png_1_8_4_10.out"));

  // Parameters given to the first stage only: the filter bytes of the rows stay.
  auto wrong =
      decompress(make("<</Filter [/AHx /FlateDecode] /DecodeParms [" + parms + "]>>", v(hex)));
  ASSERT_TRUE(wrong.ok());
  // A row of 4 one-byte columns takes 5 bytes with its filter byte, so 30 bytes are 6 rows with
  // their filter bytes still in place. Undoing the predictor would have left 24.
  EXPECT_EQ(wrong->size(), 30u);
}

// The PNG names give colours, bits, columns and predictor in that order. Several cases leave out
// Colors or BitsPerComponent and so depend on the defaults 1 and 8. Rows are rounded up to whole
// bytes: 13 columns of 1 bit take 2 bytes, as do 7 columns of 2 bits and 3 columns of 4 bits.
TEST(StreamFilters, Predictors) {
  struct Case {
    std::string name;
    std::string parms;
  };
  const Case cases[] = {
      {"png_1_8_4_10", "/Colors 1 /BitsPerComponent 8 /Columns 4 /Predictor 10"},
      {"png_3_8_5_11", "/Colors 3 /BitsPerComponent 8 /Columns 5 /Predictor 11"},
      {"png_1_1_13_12", "/Colors 1 /BitsPerComponent 1 /Columns 13 /Predictor 12"},
      {"png_1_2_7_13", "/BitsPerComponent 2 /Columns 7 /Predictor 13"},
      {"png_1_4_3_14", "/Colors 1 /BitsPerComponent 4 /Columns 3 /Predictor 14"},
      {"png_2_16_3_15", "/Colors 2 /BitsPerComponent 16 /Columns 3 /Predictor 15"},
      {"png_4_8_2_15", "/Colors 4 /Columns 2 /Predictor 15"},
      {"tiff_1_5", "/Colors 1 /Columns 5 /Predictor 2"},
      {"tiff_3_4", "/Colors 3 /BitsPerComponent 8 /Columns 4 /Predictor 2"},
  };
  for (const Case& c : cases) {
    auto r = decompress(
        make("<</Filter /FlateDecode /DecodeParms <<" + c.parms + ">>>>", fixture(c.name + ".in")));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, fixture(c.name + ".out")) << c.name;
  }
}

TEST(StreamFilters, PredictorParametersThatDoNotFit) {
  // 7 bytes fit neither a row of 4 + 1 nor /Columns + 1: returned as they are.
  const auto seven = v("\x01\x02\x03\x04\x05\x06\x07");
  const std::vector<uint8_t> zlib_seven = {0x78, 0x9c, 0x63, 0x64, 0x62, 0x66, 0x61, 0x65,
                                           0x63, 0x07, 0x00, 0x00, 0x5b, 0x00, 0x1d};
  struct Case {
    std::string parms;
    std::vector<uint8_t> expected;
  };
  // Parameters that cannot apply are no error. 2^62 columns times 4 colours is 2^64, which
  // overflows 64 bits and must not pass for a small row. In the 16-bit case the row would need 12
  // + 1 bytes, so 6 + 1 is used: filter byte 1 adds the byte two places back, and 2 3 4 5 6 7
  // becomes 2, 3, 4+2, 5+3, 6+6, 7+8.
  const Case cases[] = {
      {"<</Predictor 12 /Columns 4>>", seven},
      {"<</Predictor 1 /Columns 6>>", seven},
      {"<</Predictor 3 /Columns 6>>", seven},
      {"<</Predictor (12) /Columns 6>>", seven},
      {"<</Predictor 2 /Columns 7 /BitsPerComponent 4>>", seven},
      {"<</Predictor 2 /Columns 1>>", seven},  // row not longer than Colors
      {"<</Predictor 2 /Columns 8>>", seven},  // row longer than the data
      {"<</Predictor 12 /Columns -3>>", seven},
      {"<</Predictor 12 /Columns 4611686018427387904 /Colors 4>>", seven},
      // A row of 2 bytes at 16 bits per component does not fit, but /Columns 6 + 1 does.
      {"<</Predictor 12 /Columns 6 /BitsPerComponent 16>>", {2, 3, 6, 8, 12, 15}},
      // /Columns 0 reads no row at all.
      {"<</Predictor 12 /Columns 0>>", {}},
  };
  for (const Case& c : cases) {
    auto r = decompress(make("<</Filter /FlateDecode /DecodeParms " + c.parms + ">>", zlib_seven));
    ASSERT_TRUE(r.ok()) << c.parms << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.parms;
  }
}

// Calls the row decoder directly, so rows can be given without compression. row counts the data
// bytes and leaves out the filter byte in front of them, so the input advances by row + 1 each
// time while the output grows by row.
TEST(StreamFilters, PngRowFilters) {
  struct Case {
    std::vector<uint8_t> data;
    size_t row, bpp;
    std::vector<uint8_t> expected;
  };
  // In the first case the Sub row 1 2 becomes 1, 3 and the Up row 5 5 becomes 5+1, 5+3. In the
  // Average case the last byte has 100 on its left and 250 above: 350 / 2 is 175, whereas a sum
  // wrapped to 94 would give 47. For Paeth, left 10, up 20 and upper left 10 predict 20, which is
  // the byte above.
  const Case cases[] = {
      // None, Sub, Up.
      {{0, 1, 2, 1, 1, 2, 2, 5, 5}, 2, 1, {1, 2, 1, 3, 6, 8}},
      // Average of 100 and 250 is 175: the sum must not wrap at 8 bits.
      {{0, 200, 250, 3, 0, 0}, 2, 1, {200, 250, 100, 175}},
      // Paeth: up is nearest.
      {{0, 10, 20, 4, 0, 0}, 2, 1, {10, 20, 10, 20}},
      // Unknown filter type copies the row; a trailing partial row is dropped.
      {{9, 7, 8, 0, 1}, 2, 1, {7, 8}},
      // Bytes per pixel larger than 1: the left neighbour is bpp bytes back.
      {{1, 1, 2, 3, 4}, 4, 2, {1, 2, 4, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_png_predictor_raw(c.data, c.row, c.bpp), c.expected);
  }
}

TEST(StreamFilters, Ascii85) {
  struct Case {
    std::string input;
    std::string output;  // when message is empty
    std::string message;
  };
  // A final group of n digits gives n - 1 bytes. "87" is filled up with the highest digit, 84, to
  // 1214739249, whose top byte is 72 or 'H', while a lone digit gives nothing and is an error. z
  // is valid between groups but not inside one. "s8W-!" is exactly 2^32 - 1, so the next digit up
  // is out of range. The opening <~ is optional, and what follows ~ is ignored.
  const Case cases[] = {
      {"<~87cURD]i,\"Ebo7~>", "Hello World", ""},
      {"87cUR D]i ,\"E\nbo7~ garbage \x01", "Hello World", ""},
      {"z!!!!!z", std::string(12, '\0'), ""},
      {"zz", std::string(8, '\0'), ""},
      {"!!!!!z", std::string(8, '\0'), ""},
      {"87", "H", ""},
      {"8", "", "truncated ASCII85Decode group"},
      {"!z", "", "invalid character 0x7A in ASCII85Decode"},
      {"s8W-\"", "", "ASCII85Decode group out of range"},
      {"s8W-!", "\xFF\xFF\xFF\xFF", ""},
      {std::string("ab\0cd", 5), "", "invalid character 0x00 in ASCII85Decode"},
      {"abc{", "", "invalid character 0x7B in ASCII85Decode"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto r = decompress(make("<</Filter /ASCII85Decode>>", v(c.input)));
    if (!c.message.empty()) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error().text(), c.message) << c.input;
    } else {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
      EXPECT_EQ(*r, v(c.output)) << c.input;
    }
  }
}

TEST(StreamFilters, AsciiHex) {
  struct Case {
    std::string input;
    std::string output;
    bool ok;
  };
  // A missing last digit counts as 0, so "7" gives 0x70. White space may split a pair, and reading
  // stops at '>'. A plus sign is accepted before a digit and adds nothing, so "+F" is 0x0F, but
  // "F+" fails. The zero byte is not skipped as white space.
  const Case cases[] = {
      {"48 65 6C 6C 6F>", "Hello", true},
      {"7", "\x70", true},
      {"4\n8\t6\r5>ignored zz", "He", true},
      {"+F", "\x0F", true},
      {"", "", true},
      {"4G", "", false},
      {"F+", "", false},
      {std::string("4\0", 2), "", false},
  };
  for (const Case& c : cases) {
    auto r = decompress(make("<</Filter /ASCIIHexDecode>>", v(c.input)));
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(*r, v(c.output)) << c.input;
    } else {
      EXPECT_EQ(r.error().text(), "invalid hex in ASCIIHexDecode");
    }
  }
}

TEST(StreamFilters, RunLength) {
  struct Case {
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
  };
  // A length byte below 128 copies that many bytes plus one: 0x02 copies three. Above 128 it
  // repeats the next byte 257 - n times: 0xFE is 254 and gives three. 0x80 ends the data, so the
  // 'z' after it is not read. Input that stops inside a run keeps what was there and is no error.
  const Case cases[] = {
      {{0x02, 'a', 'b', 'c', 0xFE, 'x', 0x80, 'z'}, {'a', 'b', 'c', 'x', 'x', 'x'}},
      {{0x04, 'a', 'b'}, {'a', 'b'}},  // literal run cut short by the end
      {{0xFE}, {}},                    // repeat without its byte
      {{0x81, 'q'}, std::vector<uint8_t>(128, 'q')},
      {{}, {}},
  };
  for (const Case& c : cases) {
    auto r = decompress(make("<</Filter /RL>>", c.input));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.output);
  }
}

// Packs 9-bit codes most significant bit first.
std::vector<uint8_t> pack9(std::initializer_list<unsigned> codes) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  unsigned n = 0;
  for (unsigned code : codes) {
    acc = (acc << 9) | code;
    n += 9;
    while (n >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (n - 8)));
      n -= 8;
      // Keeps just the bits not yet written, at most 7, so the next shift by 9 needs no more than
      // 16 bits of acc.
      acc &= (1u << n) - 1;
    }
  }
  if (n > 0) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
  return out;
}

TEST(StreamFilters, LzwCodes) {
  struct Case {
    std::vector<uint8_t> input;
    std::string output;
    std::string message;
  };
  // In the first case 256 clears the table, then 258 becomes "AB" and 259 "BA". Code 260 is used
  // before it is complete and means the previous string plus its own first letter, "ABA", which
  // makes A, B, AB, ABA. This needs a previous code, so 258 straight after a clear is an error,
  // and 300 lies beyond the next free entry.
  const Case cases[] = {
      {pack9({256, 'A', 'B', 258, 260, 257}), "ABABABA", ""},
      // Leftover bits after the last whole code are ignored; no end code needed.
      {pack9({'h', 'i'}), "hi", ""},
      {pack9({256, 258}), "", "invalid LZW code 258"},
      {pack9({'a', 300}), "", "invalid LZW code 300"},
      // Clear forgets the previous code, so the next code cannot be the table size.
      {pack9({'a', 'b', 256, 258}), "", "invalid LZW code 258"},
  };
  for (const Case& c : cases) {
    auto r = decompress(make("<</Filter /LZWDecode>>", c.input));
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << c.output << ": " << r.error().message();
      EXPECT_EQ(*r, v(c.output));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.message);
    }
  }
}

// One decoder takes stream after stream into the memory it keeps: every result is what
// decompress() gives, whatever the decoder held before, errors included.
TEST(StreamDecoder, ReusedMemoryGivesWhatDecompressGives) {
  std::string hex;
  for (uint8_t b : fixture("png_1_8_4_10.in")) hex += fmt::format("{:02x}", b);
  // Encoding the hex digits as hex again gives input for two hex stages in a row.
  std::string hex_of_hex;
  for (char c : hex) hex_of_hex += fmt::format("{:02x}", c);
  const PdfStream streams[] = {
      make("<</Filter /FlateDecode>>", fixture("text.zlib.in")),
      make("<</Filter /LZWDecode>>", fixture("lzw_early1.in")),
      make("<</Filter /A85>>", fixture("a85.in")),
      make("<</Filter [/AHx /FlateDecode] /DecodeParms [null <</Predictor 10 /Columns 4>>]>>",
           v(hex)),
      // Three stages: the earlier ones take the two scratch buffers by turns.
      make("<</Filter [/AHx /AHx /FlateDecode] /DecodeParms [null null <</Predictor 10 "
           "/Columns 4>>]>>",
           v(hex_of_hex)),
      make("<</Filter /FlateDecode /DecodeParms <</Predictor 2 /Colors 3 /Columns 4>>>>",
           fixture("tiff_3_4.in")),
      make("<<>>", v("stored bytes")),
      make("<</Filter /RL>>", v("\x02xyz\xFEq\x80")),
      make("<</Filter [/FlateDecode /DCTDecode]>>", fixture("text.zlib.in")),
      make("<</Filter /Crypt>>", v("x")),
      make("<</Filter /FlateDecode>>", fixture("garbage_tail.zlib.in")),
  };
  // The decoder lives across both rounds, so the streams that fail, such as the Crypt one, are
  // followed by good ones and would show any state left behind.
  StreamDecoder decoder;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(streams); ++i) {
      // Second round backwards, so that each stream follows a different one.
      const PdfStream& s = streams[round == 0 ? i : std::size(streams) - 1 - i];
      const auto expected = decompress(s);
      const auto got = decoder.decompress(s);
      ASSERT_EQ(got.ok(), expected.ok()) << i;
      if (!expected.ok()) {
        // The whole error is compared, not just the fact of failing, so the two ways of decoding
        // must report alike.
        EXPECT_EQ(got.error(), expected.error()) << i;
        continue;
      }
      EXPECT_TRUE(std::equal(got->begin(), got->end(), expected->begin(), expected->end())) << i;
    }
  }
  // Trimming gives back memory beyond the bound and the decoder still works.
  decoder.trim(0);
  const auto again = decoder.decompress(streams[0]);
  ASSERT_TRUE(again.ok());
  const auto text = fixture("text.out");
  EXPECT_TRUE(std::equal(again->begin(), again->end(), text.begin(), text.end()));
}

TEST(StreamDecoder, BufferGrowsAndKeepsItsMemory) {
  Buffer b;
  b.append(v("abc"));
  b.append(2, 'z');
  b.push_back('!');
  // spare grows the buffer if needed but does not change its size. Bytes written into the room
  // become content only through commit, here one byte after the six already held.
  const auto room = b.spare(1000);
  ASSERT_GE(room.size(), 1000u);
  room[0] = 'x';
  b.commit(1);
  EXPECT_EQ(std::string(b.data(), b.data() + b.size()), "abczz!x");
  // Seven bytes are in use, so committing a whole capacity more would pass the end of the memory
  // and must throw. The size checks after it rely on the buffer still being usable.
  EXPECT_THROW(b.commit(b.capacity()), std::length_error);
  b.truncate(3);
  EXPECT_EQ(b.size(), 3u);
  const size_t capacity = b.capacity();
  // clear drops the content but keeps the memory, which is what makes reuse cheap. A move hands
  // that memory over, and release is the call that gives it back.
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), capacity);
  Buffer moved = std::move(b);
  EXPECT_EQ(moved.capacity(), capacity);
  EXPECT_EQ(b.capacity(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  moved.release();
  EXPECT_EQ(moved.capacity(), 0u);
}

}  // namespace
}  // namespace tavlo::parser::raw::stream
