#include "tavlo/parser/fonts/text_string.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/uvernum.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/next_definition.h"

namespace {

// A converter's step, once armed, waits here (a while, or until the test has forked) with the
// decode that called it inside: the library's own calls reach this definition, linked into the
// program, and it hands them on to ICU's.
struct HeldStep {
  std::atomic<bool> armed{false};
  std::atomic<bool> inside{false};
  std::atomic<bool> forked{false};
};
HeldStep g_step;

}  // namespace

void ucnv_toUnicode(UConverter* converter, UChar** target, const UChar* target_limit,
                    const char** source, const char* source_limit, int32_t* offsets, UBool flush,
                    UErrorCode* err) {
  using Step = void (*)(UConverter*, UChar**, const UChar*, const char**, const char*, int32_t*,
                        UBool, UErrorCode*);
  static std::atomic<Step> next{nullptr};
  static const std::string name = "ucnv_toUnicode_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
  const Step real = tavlo_test::next_definition(next, name.c_str());
  if (g_step.armed.exchange(false)) {
    g_step.inside.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!g_step.forked.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    real(converter, target, target_limit, source, source_limit, offsets, flush, err);
    g_step.inside.store(false);
    return;
  }
  real(converter, target, target_limit, source, source_limit, offsets, flush, err);
}

namespace tavlo::parser::text_string {
namespace {

// "C7 D1 20" -> bytes.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string str(std::string_view s) { return std::string(s); }

struct Case {
  const char* label;
  std::vector<uint8_t> input;
  std::optional<std::string> expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_string(c.input), c.expected) << c.label;
  }
}

TEST(DecodeTextString, MarkedAndStandardForms) {
  run({
      {"utf-16be with mark", hex("FE FF 00 41 00 42"), "AB"},
      {"utf-16be mark only", hex("FE FF"), ""},
      {"utf-16be odd payload", hex("FE FF 00"), std::nullopt},
      {"utf-16be lone high surrogate", hex("FE FF D8 00"), std::nullopt},
      {"utf-16be lone low surrogate", hex("FE FF DC 00 00 41"), std::nullopt},
      {"utf-16be high surrogate before a letter", hex("FE FF D8 3D 00 41"), std::nullopt},
      {"utf-16be surrogate pair", hex("FE FF D8 3D DE 00"), "\xF0\x9F\x98\x80"},
      {"utf-16be keeps U+0000", hex("FE FF 00 00 00 41"), str(std::string_view("\0A", 2))},
      {"utf-16be korean", hex("FE FF D5 5C AE 00"), "\xED\x95\x9C\xEA\xB8\x80"},
      {"utf-8 with mark", hex("EF BB BF 41"), "A"},
      {"utf-8 mark only", hex("EF BB BF"), ""},
      {"utf-8 with mark, invalid rest", hex("EF BB BF C3"), std::nullopt},
      {"utf-8 with mark, overlong rest", hex("EF BB BF C0 80"), std::nullopt},
      {"utf-8 with mark, encoded surrogate", hex("EF BB BF ED A0 80"), std::nullopt},
      {"unmarked utf-16be", hex("00 41 00 42"), "AB"},
      {"unmarked, odd length stays ascii", hex("00 41 00"), str(std::string_view("\0A\0", 3))},
      {"empty", {}, ""},
      {"ascii", hex("48 69 21"), "Hi!"},
      {"ascii with odd high bytes is not utf-16", hex("41 00 42 00"),
       str(std::string_view("A\0B\0", 4))},
      {"valid utf-8", hex("C3 A9"), "\xC3\xA9"},
      {"valid 4-byte utf-8", hex("F0 9F 98 80 41"),
       "\xF0\x9F\x98\x80"
       "A"},
  });
}

TEST(DecodeTextString, UnrecognisedBytesFallBackToPdfDocEncoding) {
  run({
      {"lone e-acute byte", hex("E9"), "\xC3\xA9"},
      {"latin-1 word", hex("63 61 66 E9"), "caf\xC3\xA9"},
      {"bullet and euro", hex("80 20 A0"), "\xE2\x80\xA2 \xE2\x82\xAC"},
  });
}

// Titles as East Asian producers write them, without any marker.
TEST(DecodeTextString, LegacyEastAsianEncodings) {
  run({
      {"EUC-KR",
       hex("C7 D1 B1 B9 BE EE 20 B9 AE BC AD 20 C1 A6 B8 F1 20 C5 D7 BD BA C6 AE C0 D4 B4 CF B4 "
           "D9"),
       "한국어 문서 제목 테스트입니다"},
      {"GBK", hex("B1 B1 BE A9 B4 F3 D1 A7 D1 A7 B1 A8 B1 E0 BC AD B2 BF C4 EA B6 C8 B1 A8 B8 E6"),
       "北京大学学报编辑部年度报告"},
      {"Big5", hex("C1 63 C5 E9 A4 A4 A4 E5 A4 E5 A5 F3 BC D0 C3 44 B4 FA B8 D5 B3 F8 A7 69"),
       "繁體中文文件標題測試報告"},
      {"Shift_JIS", hex("93 FA 96 7B 8C EA 82 CC 95 B6 8F 91 83 5E 83 43 83 67 83 8B 82 C5 82 B7"),
       "日本語の文書タイトルです"},
      {"EUC-JP", hex("C6 FC CB DC B8 EC A4 CE CA B8 BD F1 A5 BF A5 A4 A5 C8 A5 EB A4 C7 A4 B9"),
       "日本語の文書タイトルです"},
  });
}

// A legacy encoding's converter is opened once and kept; each decode with it runs under a lock that
// a fork() waits for, so the child of a fork taken while another thread decodes never gets the
// converter halfway through a conversion, nor its lock held by a thread it does not have.
TEST(DecodeTextString, AForkWaitsForADecodeWithAKeptConverter) {
  const auto title = hex("93 FA 96 7B 8C EA 82 CC 95 B6 8F 91 83 5E 83 43 83 67 83 8B 82 C5 82 B7");
  const std::string text = "日本語の文書タイトルです";
  ASSERT_EQ(decode_text_string(title), text);  // its converter is kept from here on
  g_step.forked.store(false);
  g_step.armed.store(true);
  std::optional<std::string> decoded;
  std::thread decoding([&] { decoded = decode_text_string(title); });
  for (int i = 0; i < 10'000 && !g_step.inside.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!g_step.inside.load()) {
    g_step.armed.store(false);
    decoding.join();
    FAIL() << "the decode never reached the converter";
  }
  // The child sees the decode as it stood at the fork: no more inside the converter.
  const std::string outcome = tavlo_test::run_in_child([] { return g_step.inside.load() ? 1 : 0; });
  g_step.forked.store(true);
  decoding.join();
  EXPECT_EQ(outcome, "ok") << "exit status 1: forked while a decode was inside the converter";
  EXPECT_EQ(decoded, text);
}

TEST(DecodeTextString, StrayByteInLegacyTextBecomesOneReplacement) {
  // Korean title with a stray 0x80 that swallows the high byte after it: the whole-input decode
  // is malformed, so the unit-by-unit text stands, with a single U+FFFD.
  run({
      {"stray byte swallowing its neighbour",
       hex("C7 D1 B1 B9 BE EE 20 B9 AE BC AD 80 FF 20 C1 A6 B8 F1 20 C5 D7 BD BA C6 AE C0 D4 B4 "
           "CF B4 D9"),
       "한국어 문서\xEF\xBF\xBD 제목 테스트입니다"},
      {"stray byte before a space",
       hex("C7 D1 B1 B9 BE EE 20 B9 AE BC AD 80 20 C1 A6 B8 F1 20 C5 D7 BD BA C6 AE C0 D4 B4 CF "
           "B4 D9"),
       "한국어 문서\xEF\xBF\xBD 제목 테스트입니다"},
  });
}

TEST(DecodePdfDocEncoding, Table) {
  struct ByteCase {
    uint8_t byte;
    const char* expected;
  };
  const ByteCase cases[] = {
      {0x41, "A"},
      {0x18, "\xCB\x98"},      // U+02D8 breve
      {0x19, "\xCB\x87"},      // U+02C7 caron
      {0x1F, "\xCB\x9C"},      // U+02DC small tilde
      {0x7F, "\x7F"},          // undefined: same number
      {0x80, "\xE2\x80\xA2"},  // U+2022 bullet
      {0x84, "\xE2\x80\x94"},  // U+2014 em dash
      {0x8A, "\xE2\x88\x92"},  // U+2212 minus
      {0x93, "\xEF\xAC\x81"},  // U+FB01 fi
      {0x9E, "\xC5\xBE"},      // U+017E z caron
      {0x9F, "\xC2\x9F"},      // undefined: U+009F
      {0xA0, "\xE2\x82\xAC"},  // U+20AC euro
      {0xAD, "\xC2\xAD"},      // undefined: U+00AD
      {0xE9, "\xC3\xA9"},
      {0xFF, "\xC3\xBF"},
  };
  for (const auto& c : cases) {
    const uint8_t in[] = {c.byte};
    EXPECT_EQ(decode_pdf_doc_encoding(in), c.expected) << int{c.byte};
  }
  const uint8_t nul[] = {0x00, 0x17};
  EXPECT_EQ(decode_pdf_doc_encoding(nul), std::string("\x00\x17", 2));
}

TEST(LegacyByteTests, Ranges) {
  struct PairCase {
    bool (*test)(uint8_t, uint8_t);
    const char* name;
    uint8_t lead, trail;
    bool accepted;
  };
  const PairCase cases[] = {
      {euc_pair, "euc", 0xA1, 0xA1, true},         {euc_pair, "euc", 0xFE, 0xFE, true},
      {euc_pair, "euc", 0xA0, 0xA1, false},        {euc_pair, "euc", 0xA1, 0xFF, false},
      {gb2312_pair, "gb", 0xF7, 0xFE, true},       {gb2312_pair, "gb", 0xF8, 0xA1, false},
      {gb2312_pair, "gb", 0xB0, 0xA0, false},      {big5_pair, "big5", 0xA1, 0x40, true},
      {big5_pair, "big5", 0xF9, 0x7E, true},       {big5_pair, "big5", 0xA4, 0x7F, false},
      {big5_pair, "big5", 0xA4, 0xA0, false},      {big5_pair, "big5", 0xFA, 0xA1, false},
      {shift_jis_pair, "sjis", 0x81, 0x40, true},  {shift_jis_pair, "sjis", 0xEF, 0xFC, true},
      {shift_jis_pair, "sjis", 0xA0, 0x40, false}, {shift_jis_pair, "sjis", 0xE0, 0x7F, false},
      {shift_jis_pair, "sjis", 0x9F, 0x80, true},  {shift_jis_pair, "sjis", 0xF0, 0x80, false},
      {shift_jis_pair, "sjis", 0x81, 0xFD, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.test(c.lead, c.trail), c.accepted)
        << c.name << " " << int{c.lead} << " " << int{c.trail};
  }
  EXPECT_TRUE(ascii(0x7F));
  EXPECT_FALSE(ascii(0x80));
  EXPECT_TRUE(ascii_or_halfwidth_kana(0x7F));
  EXPECT_FALSE(ascii_or_halfwidth_kana(0xA0));
  EXPECT_TRUE(ascii_or_halfwidth_kana(0xA1));
  EXPECT_TRUE(ascii_or_halfwidth_kana(0xDF));
  EXPECT_FALSE(ascii_or_halfwidth_kana(0xE0));
}

}  // namespace
}  // namespace tavlo::parser::text_string
