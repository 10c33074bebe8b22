#include "tavlo/render/cleanup.h"

#include <gtest/gtest.h>

#include <chrono>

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

void run_cases(const CleanupOptions& options, std::initializer_list<Case> cases) {
  const CleanupPipeline pipeline(options);
  for (const auto& c : cases) EXPECT_EQ(pipeline.process(c.input), c.expected) << c.name;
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
  run_cases(only(&CleanupOptions::remove_page_numbers),
            {{"bare number", "text\n12\nmore", "text\n\nmore"},
             {"dashes around", "text\n- 12 -\nmore", "text\n\nmore"},
             {"en dashes, tabs", "text\n\t\u2013 7 \u2013\t\nmore", "text\n\nmore"},
             {"em dash joined", "text\n\u201412\nmore", "text\n\nmore"},
             {"dash and blank", "text\n- 12\nmore", "text\n\nmore"},
             {"trailing dash", "text\n12 \u2014\nmore", "text\n\nmore"},
             {"hyphen joined stays", "text\n-12\nmore", "text\n-12\nmore"},
             {"en dash joined stays", "text\n\u201312\nmore", "text\n\u201312\nmore"},
             {"word and number stays", "text\nPage 12\nmore", "text\nPage 12\nmore"},
             {"number in text stays", "a 12 b", "a 12 b"}});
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
       "# Title\n\n\u25CF\n\uFB01rst point\n\n12\n\nThe e\uFB03cient\nanswer.\n\n---\n\nEnd",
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
