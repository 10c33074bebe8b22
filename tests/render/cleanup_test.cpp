#include "tavlo/render/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "morvel_shared/utf8.h"

namespace tavlo::render::cleanup {
namespace {

using options::CleanupOptions;

// A pipeline with exactly one step switched on.
CleanupOptions only(bool CleanupOptions::*field) {
  CleanupOptions o;
  o.*field = true;
  return o;
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Each case both ways in: copied from a view, and handed over whole (cleaned in its own buffer).
void run_cases(const CleanupOptions& options, std::initializer_list<Case> cases) {
  const CleanupPipeline pipeline(options);
  for (const auto& c : cases) {
    EXPECT_EQ(pipeline.process(std::string_view(c.input)), c.expected) << c.name;
    EXPECT_EQ(pipeline.process(std::string(c.input)), c.expected) << c.name << " (moved in)";
  }
}

TEST(CleanupStep, NormalizeUnicode) {
  run_cases(only(&CleanupOptions::normalize_unicode),
            {{"combining acute composes", "cafe\u0301", "caf\u00e9"},
             {"already composed", "caf\u00e9", "caf\u00e9"},
             {"hangul jamo compose", "\u1100\u1161", "\uac00"}});
}

TEST(CleanupStep, ReplaceLigatures) {
  run_cases(only(&CleanupOptions::replace_ligatures),
            {{"ffi", "e\uFB03cient", "efficient"},
             {"all seven", "\uFB00 \uFB01 \uFB02 \uFB03 \uFB04 \uFB05 \uFB06",
              "ff fi fl ffi ffl st st"}});
}

TEST(CleanupStep, NormalizeBullets) {
  run_cases(only(&CleanupOptions::normalize_bullets),
            {{"black circle", "\u25CF item", "\u2022 item"},
             {"all ten", "\u25CF\u25CB\u25A0\u25A1\u25C6\u25C7\u25AA\u25AB\u25BA\u25BB",
              "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
             {"other glyphs stay", "\u25B2 \u2023", "\u25B2 \u2023"}});
}

TEST(CleanupStep, RemovePrivateUse) {
  run_cases(
      only(&CleanupOptions::remove_private_use),
      {{"three ranges", "a\uE000b\uF8FFc\U000F0000d\U000FFFFDe\U00100000f\U0010FFFDg", "abcdefg"},
       {"neighbours stay", "x\uF900\U000FFFFE", "x\uF900\U000FFFFE"}});
}

TEST(CleanupStep, RemoveReplacementChars) {
  run_cases(only(&CleanupOptions::remove_replacement_chars), {{"dropped", "a\uFFFDb\uFFFD", "ab"}});
}

TEST(CleanupStep, RemovePageNumbers) {
  // What reads as a page number, in a text without body marks.
  const auto between = [](std::string_view line) {
    return "text\n" + std::string(line) + "\nmore";
  };
  run_cases(only(&CleanupOptions::remove_page_numbers),
            {{"bare number", between("12"), "text\n\nmore"},
             {"dashes around", between("- 12 -"), "text\n\nmore"},
             {"en dashes, tabs", between("\t\u2013 7 \u2013\t"), "text\n\nmore"},
             {"em dash joined", between("\u201412"), "text\n\nmore"},
             {"dash and blank", between("- 12"), "text\n\nmore"},
             {"trailing dash", between("12 \u2014"), "text\n\nmore"},
             {"hyphen joined stays", between("-12"), "text\n-12\nmore"},
             {"en dash joined stays", between("\u201312"), "text\n\u201312\nmore"},
             {"word and number stays", between("Page 12"), "text\nPage 12\nmore"},
             {"carriage return stays", between("12\r"), "text\n12\r\nmore"},
             {"roman between hyphens", between("- iv -"), "text\n\nmore"},
             {"upper-case roman between en dashes", between("\u2013XII\u2013"), "text\n\nmore"},
             {"roman between em dashes", between("\u2014 mmxxiv \u2014"), "text\n\nmore"},
             {"roman alone stays", between("iv"), "text\niv\nmore"},
             {"roman after a dash stays", between("- iv"), "text\n- iv\nmore"},
             {"mixed case stays", between("- iV -"), "text\n- iV -\nmore"},
             {"no usual numeral stays", between("- iiii -"), "text\n- iiii -\nmore"},
             {"word of numeral letters stays", between("- mid -"), "text\n- mid -\nmore"},
             {"number in text stays", "a 12 b", "a 12 b"},
             {"a text of one number", "\n7\n", ""}});
}

// The writers mark the text of the blocks that stand in a page's body: a line holding only a
// number there is text (a year, a count, a chapter number); elsewhere it is a page number.
TEST(CleanupStep, RemovePageNumbersOutsideTheBody) {
  const std::string begin(kBodyBegin);
  const std::string end(kBodyEnd);
  const auto body = [&](std::string_view text) { return begin + std::string(text) + end; };
  run_cases(only(&CleanupOptions::remove_page_numbers),
            {{"number in the body stays", body("text\n\n42\n\nmore"), "text\n\n42\n\nmore"},
             {"year line in the body stays", body("text\n1999\nmore"), "text\n1999\nmore"},
             {"dashed number in the body stays", body("- 42 -"), "- 42 -"},
             {"numbers around the body go", "12\n\n" + body("text\n\n1999\n\nmore") + "\n\n12",
              "text\n\n1999\n\nmore"},
             {"each line by where its number lies",
              "1\n" + body("a\n5") + "\n2\n" + body("6") + "\n7", "a\n5\n\n6"},
             {"a number right after a body goes", body("a\n") + "5\n" + body("b"), "a\n\nb"},
             {"a begin mark without its end marks nothing", begin + "a\n5", "a"},
             {"a NUL that is no mark stays", "a\n3\n" + std::string(1, '\0') + "b",
              "a\n\n" + std::string(1, '\0') + "b"}});
  // Marks go whatever the switches, also when the step is off.
  run_cases(CleanupOptions{}, {{"marks only", "1\n" + body("a\n\n12"), "1\na\n\n12"}});
}

TEST(CleanupStep, MarkBody) {
  const std::string b(kBodyBegin);
  const std::string e(kBodyEnd);
  struct Case {
    const char* name;
    std::string text;
    std::vector<Range> ranges;
    std::string expected;
  };
  const Case cases[] = {
      {"none", "abc", {}, "abc"},
      {"around each block", "ab\n\ncd", {{0, 2}, {4, 6}}, b + "ab" + e + "\n\n" + b + "cd" + e},
      {"inside the text", "xaby", {{1, 3}}, "x" + b + "ab" + e + "y"},
      {"back to back", "abcd", {{0, 2}, {2, 4}}, b + "ab" + e + b + "cd" + e},
      {"an empty range", "ab", {{1, 1}}, "a" + b + e + "b"},
      {"an empty text", "", {{0, 0}}, b + e},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    mark_body(text, c.ranges);
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

TEST(CleanupStep, RemoveTocLeaders) {
  run_cases(only(&CleanupOptions::remove_toc_leaders),
            {{"trailing leader with page", "Introduction.........12", "Introduction (p.12)"},
             {"inner leader", "Intro ........ 3 Methods", "Intro (p.3) Methods"},
             {"inner leader without number", "a ........ b", "a b"},
             {"four dots without number", "Chapter  ....", "Chapter"},
             {"three dots stay", "Wait...", "Wait..."},
             {"each line on its own", "A.....1\r\nB.....2\n", "A (p.1)\nB (p.2)"}});
  const CleanupPipeline pipeline(CleanupOptions{});
  EXPECT_EQ(pipeline.remove_toc_dot_leaders("Part one ..........  27  "), "Part one (p.27) ");
}

TEST(CleanupStep, Dehyphenate) {
  run_cases(only(&CleanupOptions::dehyphenate),
            {{"line end", "exam-\nple", "example"},
             {"blank after hyphen", "well- known", "wellknown"},
             {"digits keep the hyphen", "1990-\n2000", "1990-2000"},
             {"capital after break", "Foo-\nBar", "Foo-\nBar"},
             {"no white space", "co-operate", "co-operate"},
             // The text is checked for UTF-8 once, and the patterns trust that check: a text
             // that is not UTF-8 still makes them give up and leaves it as it was.
             {"not UTF-8", "exam-\nple \xff", "exam-\nple \xff"},
             {"UTF-8 beyond ASCII", "exam-\nple \u00e9", "example \u00e9"}});
}

// The text is checked for UTF-8 once, ASCII eight bytes at a time: bytes that are not UTF-8
// anywhere (inside a run of ASCII, cut short at the end, across an eight-byte boundary) make the
// patterns give up, and characters across such a boundary do not.
TEST(CleanupStep, Utf8CheckedOnce) {
  run_cases(
      only(&CleanupOptions::dehyphenate),
      {{"character across a boundary", "1234567\u00e9 exam-\nple", "1234567\u00e9 example"},
       {"four bytes across a boundary", "123456\U0001F600 exam-\nple", "123456\U0001F600 example"},
       {"stray byte in ASCII",
        "12345678\x80"
        "abcdefg exam-\nple",
        "12345678\x80"
        "abcdefg exam-\nple"},
       {"cut short at the end", "exam-\nple 12345678\xE2\x82", "exam-\nple 12345678\xE2\x82"},
       {"surrogate", "exam-\nple \xED\xA0\x80", "exam-\nple \xED\xA0\x80"},
       {"overlong", "exam-\nple 1234567\xC0\xAF", "exam-\nple 1234567\xC0\xAF"}});
}

TEST(CleanupStep, JoinMarkerLines) {
  run_cases(only(&CleanupOptions::join_marker_lines),
            {{"bullet", "\u2022\nText", "\u2022 Text"},
             {"number and full stop, indented text", "x\n12.\n    text", "x\n12. text"},
             {"parenthesised", "x\n(3)\nitem", "x\n(3) item"},
             {"hangul marker", "x\n\uac00.\nitem", "x\n\uac00. item"},
             {"dingbat number", "x\n\u2776\nitem", "x\n\u2776 item"},
             {"indented marker keeps indent", "x\n  -\n\n  item", "x\n  - item"},
             {"four digits are no marker", "x\n1234.\nitem", "x\n1234.\nitem"},
             {"marker with text stays", "x\n- a\nb", "x\n- a\nb"}});
}

TEST(CleanupStep, JoinCjkLines) {
  run_cases(
      only(&CleanupOptions::join_cjk_lines),
      {{"han", "\u6f22\u5b57\n\u6587", "\u6f22\u5b57\u6587"},
       {"ideographic full stop keeps the break", "\u6f22\u3002\n\u6587", "\u6f22\u3002\n\u6587"},
       {"one other character between", "\u6f22a\n\u6587", "\u6f22a\u6587"},
       {"hangul and hiragana", "\ud55c\n\u3042", "\ud55c\u3042"},
       {"katakana and han", "\u30a2\n\u6f22", "\u30a2\u6f22"},
       // Matches do not overlap: the character after a joined break starts no new match.
       {"one join per character", "\ud55c\n\u3042\n\u30a2", "\ud55c\u3042\n\u30a2"},
       {"latin stays", "ab\ncd", "ab\ncd"},
       {"paragraph break kept", "\u6f22\n\n\u6587", "\u6f22\n\n\u6587"},
       {"long paragraph break shortened", "\u6f22\n\n\n\u6587", "\u6f22\n\n\u6587"}});
}

TEST(CleanupStep, ReflowParagraphs) {
  run_cases(only(&CleanupOptions::reflow_paragraphs),
            {{"lines join, sentences end lines, marked lines stay",
              "This is a\nsentence.\nNext line\n\n## Heading\n- item\ncontinued",
              "This is a sentence.\nNext line\n\n\n## Heading\n- item continued"},
             {"table rows stay", "| a |\n| b |", "| a |\n| b |"},
             {"ordered item", "intro\n1. one\n2. two", "intro\n1. one\n2. two"},
             {"indented item joins", "intro\n  - item", "intro - item"},
             {"question mark", "Why?\nBecause", "Why?\nBecause"}});
  CleanupOptions with_limit = only(&CleanupOptions::reflow_paragraphs);
  with_limit.max_consecutive_newlines = 2;
  run_cases(with_limit,
            {{"limit takes one empty line", "Next line\n\n## Heading", "Next line\n\n## Heading"}});
}

TEST(CleanupStep, LineFilter) {
  run_cases(only(&CleanupOptions::line_filter),
            {{"punctuation line", "a\n***\nb", "a\n\nb"},
             {"rule line", "a\n---\nb", "a\n\nb"},
             {"table row", "a\n| x |\nb", "a\n| x |\nb"},
             {"single pipe", "a\n|\nb", "a\n\nb"},
             {"image and heading", "a\n![](x)\n# \nb", "a\n![](x)\n# \nb"},
             {"number signs escaped", "a\n\\## ...\nb", "a\n\\## ...\nb"},
             {"blank piece unchanged", "a\n  \t\nb", "a\n  \t\nb"},
             {"bullets only", "a\n\u2022 \u2022\nb", "a\n\nb"},
             {"non-latin letters and numbers", "a\n\u0663\n\u216b\n\u6f22\nb",
              "a\n\u0663\n\u216b\n\u6f22\nb"}});
}

TEST(CleanupStep, CollapseSpaces) {
  run_cases(only(&CleanupOptions::collapse_spaces), {{"three", "a   b", "a  b"},
                                                     {"five", "a     b", "a  b"},
                                                     {"two stay", "a  b", "a  b"},
                                                     {"tabs stay", "a\t\t\tb", "a\t\t\tb"}});
}

TEST(CleanupStep, MaxConsecutiveNewlines) {
  CleanupOptions one;
  one.max_consecutive_newlines = 1;
  run_cases(one, {{"two become one", "a\n\nb", "a\nb"}, {"one stays", "a\nb", "a\nb"}});
  CleanupOptions two;
  two.max_consecutive_newlines = 2;
  run_cases(two, {{"four become two", "a\n\n\n\nb", "a\n\nb"}, {"two stay", "a\n\nb", "a\n\nb"}});
}

TEST(CleanupStep, EverythingOffOnlyTrims) {
  run_cases(CleanupOptions{},
            {{"trim", " \u3000 x  y \n\n", "x  y"},
             {"front matter switch off", "---\na\n---\n\nb  ", "---\na\n---\n\nb"}});
}

TEST(CleanupFrontMatter, KeptByteForByte) {
  CleanupOptions o = CleanupOptions::standard();
  run_cases(o,
            {{"kept, one empty line after", "---\ntitle: \"a   b\"\n---\n\n\n\nText   here",
              "---\ntitle: \"a   b\"\n---\n\nText  here"},
             {"no empty line before body", "---\nx: 1\n---\nBody", "---\nx: 1\n---\n\nBody"},
             {"no closing line: all cleaned", "---\ntitle: a   b\nText", "--- title: a  b Text"}});
}

TEST(CleanupPresets, Cases) {
  struct PresetCase {
    const char* name;
    CleanupOptions options;
    std::string input;
    std::string expected;
  };
  const PresetCase cases[] = {
      {"minimal: NFC and spaces only", CleanupOptions::minimal(),
       "cafe\u0301   \u25CF x\n\n\n\n12\n", "caf\u00e9  \u25CF x\n\n\n\n12"},
      {"standard: ligatures, bullets, page numbers, reflow", CleanupOptions::standard(),
       "# Title\n\n\u25CF\n\uFB01rst point\n\nThe e\uFB03cient\nanswer.\n\n---\n\nEnd\n\n12\n",
       "# Title\n\n\u2022 first point\n\nThe efficient answer.\n\nEnd"},
      {"standard keeps dot leaders and private use", CleanupOptions::standard(),
       "Contents.........3\n\nx\uE000y", "Contents.........3\n\nx\uE000y"},
      {"aggressive removes them", CleanupOptions::aggressive(), "Contents.........3\n\nx\uE000y",
       "Contents (p.3)\n\nxy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanupPipeline(c.options).process(c.input), c.expected) << c.name;
  }
}

// Texts glued from pieces, in the orders a seeded generator gives.
std::vector<std::string> glued(const std::vector<std::string>& pieces, size_t count,
                               size_t max_pieces, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> length(0, max_pieces);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      out += "\\x" + std::string(1, "0123456789abcdef"[ch >> 4]) + "0123456789abcdef"[ch & 15];
    }
  }
  return out;
}

// A pattern with a start hint is tried only where its key allows: it must find exactly the matches
// the pattern finds when tried everywhere. The pieces are what the hints look at (line feeds,
// blanks, hyphens, marks, wide and narrow digits and spaces, CJK, sentinels) and what sits next
// to them.
TEST(CleanupHints, SameMatchesAsTriedEverywhere) {
  const std::vector<std::string> pieces = {"\n",
                                           "\n\n",
                                           " ",
                                           "\t",
                                           "-",
                                           "1",
                                           "\u0663",
                                           "\U0001D7CE",
                                           "a",
                                           "Z",
                                           ".",
                                           "!",
                                           "?",
                                           "\u3002",
                                           "\uff01",
                                           "\uff1f",
                                           "\u3000",
                                           "\u00a0",
                                           "\u2028",
                                           "\u6f22",
                                           "\ud55c",
                                           "\u3042",
                                           "\u30a2",
                                           "\u00e9",
                                           std::string("\0L", 2),
                                           std::string("\0H", 2),
                                           std::string("\0T", 2),
                                           std::string("\0x", 2),
                                           "\U0001F600"};
  std::vector<std::string> texts = glued(pieces, 4000, 24, 50);
  // Long runs, where a walk back from the key is longest.
  texts.push_back("x." + std::string(5000, ' ') + "\n" + std::string(5000, '\t') + "\ny");
  texts.push_back(std::string(3000, '-') + "1-\u3000\n2");
  std::string wide;
  while (wide.size() < 20000) wide += "\u6f22\u3000\n\u3002 \n";
  texts.push_back(wide);
  for (const auto& hinted : detail::hinted_patterns()) {
    const regex::Regex plain(hinted.source);
    for (const std::string& text : texts) {
      // Every group shows in the replacement, so matches that differ in their groups differ too.
      EXPECT_EQ(hinted.regex->replace_all(text, "<$1|$2|$3>", regex::Regex::Subject::Utf8),
                plain.replace_all(text, "<$1|$2|$3>", regex::Regex::Subject::Utf8))
          << hinted.name << " on " << shown(text);
    }
  }
}

// Each hinted pattern on a text with its key where a match needs it, and on texts with the key
// where none can start.
TEST(CleanupHints, KeyPresentAndAbsent) {
  struct HintCase {
    const char* pattern;
    std::string text;
    std::string expected;
  };
  const HintCase cases[] = {
      {"hyphen_digits", "19-\n 20", "1<9|2>0"},
      {"hyphen_digits", "1-2 3 -\n4 \u0663-\u3000\U0001D7CF", "1-2 3 -\n4 <\u0663|\U0001D7CF>"},
      {"hyphen_digits", "no hyphen 1 2", "no hyphen 1 2"},
      {"cjk_break", "\u6f22a\n\u5b57", "<\u6f22|a>"},
      {"cjk_break", "\U00020000\u3042\n\u30a2", "<\U00020000|\u3042>"},
      // The longest lead: an ideograph of four bytes, then a character of four.
      {"cjk_break", "\U00020000\U0001F600\n\u30a2", "<\U00020000|\U0001F600>"},
      {"cjk_break", "\u6f22\u3002\n\u5b57 \u6f22\n\u00e9", "\u6f22\u3002\n\u5b57 \u6f22\n\u00e9"},
      {"break_before_marked", std::string("a \t\n\0Lb", 7), std::string("a<\0L|>b", 7)},
      {"break_before_marked", std::string("a \n\0Xb\n", 7), std::string("a \n\0Xb\n", 7)},
      {"sentence_end", "a. \u3000\n\nb", "a<.|>b"},
      {"sentence_end", "\u3002\nx?\ty", "<\u3002|>x?\ty"},
      {"sentence_end", "a.b\nc", "a.b\nc"},
      {"line_join", "a \t\n\t b\n", "a<|>b<|>"},
      {"line_join", "a  b", "a  b"},
  };
  const auto hinted = detail::hinted_patterns();
  for (const auto& c : cases) {
    const auto it = std::find_if(hinted.begin(), hinted.end(),
                                 [&](const auto& h) { return h.name == c.pattern; });
    ASSERT_NE(it, hinted.end()) << c.pattern;
    EXPECT_EQ(it->regex->replace_all(c.text, "<$1|$2>", regex::Regex::Subject::Utf8), c.expected)
        << c.pattern << " on " << shown(c.text);
  }
}

// One pass over each set of three-byte sequences must equal one pass per sequence, also where
// sequences touch, are cut short, or sit in text that is not UTF-8.
TEST(CleanupLiterals, OnePassEqualsOnePerSequence) {
  struct Set {
    bool CleanupOptions::*step;
    std::vector<std::pair<std::string, std::string>> table;
    std::vector<std::string> pieces;
  };
  const Set sets[] = {
      {&CleanupOptions::replace_ligatures,
       {{"\uFB00", "ff"},
        {"\uFB01", "fi"},
        {"\uFB02", "fl"},
        {"\uFB03", "ffi"},
        {"\uFB04", "ffl"},
        {"\uFB05", "st"},
        {"\uFB06", "st"}},
       {"\uFB00", "\uFB03", "\uFB06", "\xEF", "\xEF\xAC", "\xAC", "\x81", "\x87", "a", "\uFB07"}},
      {&CleanupOptions::normalize_bullets,
       {{"\u25CF", "\u2022"},
        {"\u25CB", "\u2022"},
        {"\u25A0", "\u2022"},
        {"\u25A1", "\u2022"},
        {"\u25C6", "\u2022"},
        {"\u25C7", "\u2022"},
        {"\u25AA", "\u2022"},
        {"\u25AB", "\u2022"},
        {"\u25BA", "\u2022"},
        {"\u25BB", "\u2022"}},
       {"\u25CF", "\u25BB", "\u2022", "\xE2", "\xE2\x96", "\x97", "\x8F", "\xA0", "b", "\u25B2"}},
  };
  for (const Set& set : sets) {
    const CleanupPipeline pipeline(only(set.step));
    for (const std::string& body : glued(set.pieces, 3000, 12, 7)) {
      // Letters at both ends keep the trimming out of the comparison.
      const std::string text = "<" + body + ">";
      std::string expected = text;
      for (const auto& [from, to] : set.table) {
        std::string next;
        size_t pos = 0;
        for (size_t hit; (hit = expected.find(from, pos)) != std::string::npos;
             pos = hit + from.size()) {
          next.append(expected, pos, hit - pos);
          next += to;
        }
        next.append(expected, pos);
        expected = std::move(next);
      }
      EXPECT_EQ(pipeline.process(text), expected) << shown(text);
    }
  }
}

// Runs of blanks and line feeds, against a plain character-by-character reading.
TEST(CleanupRuns, CollapseAndNewlineLimitMatchPlainReading) {
  const auto plain = [](std::string_view text, char ch, size_t min_run, std::string_view to) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      size_t j = i;
      while (j < text.size() && text[j] == ch) ++j;
      if (j == i) {
        out += text[i++];
        continue;
      }
      if (j - i >= min_run) {
        out += to;
      } else {
        out.append(text, i, j - i);
      }
      i = j;
    }
    return out;
  };
  CleanupOptions limit;
  limit.max_consecutive_newlines = 2;
  const CleanupPipeline collapse(only(&CleanupOptions::collapse_spaces));
  const CleanupPipeline newlines(limit);
  for (const std::string& body : glued({" ", "  ", "\n", "\n\n\n", "a", "\t"}, 3000, 16, 11)) {
    const std::string text = "<" + body + ">";
    EXPECT_EQ(collapse.process(text), plain(text, ' ', 3, "  ")) << shown(text);
    EXPECT_EQ(newlines.process(text), plain(text, '\n', 3, "\n\n")) << shown(text);
  }
}

TEST(CleanupPrivateUse, MatchesDecodingEveryCharacter) {
  const CleanupPipeline pipeline(only(&CleanupOptions::remove_private_use));
  const std::vector<std::string> pieces = {"\uE000",   "\uF8FF", "\U000F0000", "\U0010FFFD",
                                           "\xEE",     "\xEF",   "\xEF\xA3",   "\xF3\xB0",
                                           "\xF4\x8F", "\uF900", "a",          "\u00e9"};
  for (const std::string& body : glued(pieces, 3000, 10, 3)) {
    const std::string text = "<" + body + ">";
    std::string expected;
    for (size_t i = 0; i < text.size();) {
      const size_t start = i;
      const char32_t c = morvel_shared::utf8::decode(text, i);
      const bool private_use = (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
                               (c >= 0x100000 && c <= 0x10FFFD);
      if (!private_use) expected.append(text, start, i - start);
    }
    EXPECT_EQ(pipeline.process(text), expected) << shown(text);
  }
}

// A step of several parts that gives up after an earlier part rewrote the text goes back to the
// text it began with, and the steps after it carry on from there. Here the run of line feeds is
// rewritten first and the pattern after it gives up on the text that is not UTF-8.
TEST(CleanupFallback, StepGoesBackToItsInput) {
  CleanupOptions o = only(&CleanupOptions::join_cjk_lines);
  run_cases(o, {{"gives up", "a\n\n\n\xff", "a\n\n\n\xff"},
                {"UTF-8 runs", "a\n\n\n\u00e9", "a\n\n\u00e9"}});
  o.collapse_spaces = true;
  o.max_consecutive_newlines = 1;
  run_cases(o, {{"later steps go on", "a   b\n\n\n\xff", "a  b\n\xff"}});
}

TEST(CleanupLineFilter, DroppedLinesAnywhere) {
  run_cases(only(&CleanupOptions::line_filter),
            {{"first and last", "***\na\n---", "a"},
             {"several in a row", "a\n**\n--\n\u2022\nb", "a\n\n\n\nb"},
             {"kept after dropped", "--\n| x |\n--\n# h\n..", "| x |\n\n# h"}});
}

TEST(CleanupPathological, DotsAndBlanksFinish) {
  // 100 KB of dots and blanks on one line, then the same broken into lines: every pattern that
  // can backtrack over such runs either matches quickly or gives up at its limit.
  std::string one_line;
  while (one_line.size() < 100 * 1024) one_line += ". .. ....... ........   ";
  std::string many_lines;
  while (many_lines.size() < 100 * 1024) many_lines += "..... . ........\n";
  std::string only_dots(100 * 1024, '.');
  for (const std::string* input : {&one_line, &many_lines, &only_dots}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = CleanupPipeline(CleanupOptions::aggressive()).process(*input);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // No timing assertion (sanitizer builds vary); the elapsed time is recorded for the log.
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_LE(out.size(), input->size());
  }
}

}  // namespace
}  // namespace tavlo::render::cleanup
