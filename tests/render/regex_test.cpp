#include "tavlo/render/regex.h"

#include <gtest/gtest.h>

namespace tavlo::render::regex {
namespace {

TEST(RegexReplaceAll, Cases) {
  struct Case {
    const char* pattern;
    std::string subject;
    const char* replacement;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"(\\w)-(\\w)", "a-b c-d", "$2+$1", "b+a d+c"},
      {"x", "axbxc", "", "abc"},
      {"x", "abc", "y", "abc"},
      {"(a)|(b)", "ab", "[$1$2]", "[a][b]"},
      {"a", "a", "$$1", "$1"},
      {"a", "a", "cost $", "cost $"},
      // Empty matches move on by one character, also over multi-byte characters.
      {"x*", "a\u00e9", "-", "-a-\u00e9-"},
      // Unicode classes: \d and \s take non-ASCII digits and spaces.
      {"\\d+", "x\u0663\u0664y", "N", "xNy"},
      {"\\s+", "a\u3000b", "_", "a_b"},
      {"\\p{Han}", "a\u6f22b", "H", "aHb"},
      // Multi-line anchors match at every line, and after a final line feed too.
      {"(?m)^(\\d)", "1\n2\n", "<$1>", "<1>\n<2>\n"},
      {"(?m)x$", "x\nx\n", "y", "y\ny\n"},
      // A single-line "$" is the end of the text only.
      {"a$", "a\n", "b", "a\n"},
      // A subject that is not UTF-8 makes the pass give up.
      {"a", "a\xff", "b", std::nullopt},
      // Catastrophic backtracking hits the match limit instead of running for ever.
      {"(a+)+[bc]", std::string(40, 'a') + "d", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    Regex re(c.pattern);
    EXPECT_EQ(re.replace_all(c.subject, c.replacement), c.expected) << c.pattern;
  }
}

TEST(RegexReplaceAll, CallbackSeesGroups) {
  Regex re("(\\d+)(?:/(\\d+))?");
  auto out = re.replace_all("1/2 3", [](std::string& o, const Match& m) {
    o += "[" + std::string(*m.group(1)) + "," + std::string(m.group(2).value_or("-")) + "]";
    EXPECT_FALSE(m.group(7).has_value());
  });
  EXPECT_EQ(out, "[1,2] [3,-]");
}

// The match data is shared by every pattern of a thread: a pattern with fewer groups must not see
// the offsets an earlier, wider pattern left in the slots it does not use.
TEST(RegexReplaceAll, GroupsBeyondThePatternAreNone) {
  Regex wide("(a)(b)(c)(d)(e)(f)(g)(h)");
  EXPECT_EQ(wide.replace_all("abcdefgh", "$8$7"), "hg");
  // A subject long enough for the wide pattern's offsets to lie inside it.
  Regex narrow("(x)(y)?");
  EXPECT_EQ(narrow.replace_all("x-------", "[$1|$2|$7|$8]"), "[x|||]-------");
  auto out = narrow.replace_all("xy------", [](std::string& o, const Match& m) {
    o += std::string(m.group(2).value_or("-"));
    EXPECT_FALSE(m.group(3).has_value());
    EXPECT_FALSE(m.group(7).has_value());
    EXPECT_FALSE(m.group(15).has_value());
    EXPECT_FALSE(m.group(1000).has_value());
  });
  EXPECT_EQ(out, "y------");
}

// Into a caller's buffer: with no match the buffer is left alone (no copy of the subject), and a
// buffer reused across passes ends up holding only the last pass's text.
TEST(RegexReplaceInto, Outcomes) {
  const Regex re("b+");
  std::string out = "left alone";
  EXPECT_EQ(re.replace_all_into("aaa", "x", out), Regex::Outcome::Unchanged);
  EXPECT_EQ(out, "left alone");
  EXPECT_EQ(re.replace_all_into("abba", "x", out), Regex::Outcome::Replaced);
  EXPECT_EQ(out, "axa");
  EXPECT_EQ(re.replace_all_into("b", "[$0]", out), Regex::Outcome::Replaced);
  EXPECT_EQ(out, "[b]");
  EXPECT_EQ(re.replace_all_into("b\xff", "x", out), Regex::Outcome::GaveUp);
  EXPECT_EQ(Regex("(a+)+[bc]").replace_all_into(std::string(40, 'a') + "d", "x", out),
            Regex::Outcome::GaveUp);
}

// Start hints: every match start the hint allows is tried, in order, at character starts only;
// a subject not known to be UTF-8 is matched without the hint (and given up on when it is not).
TEST(RegexStartHint, Cases) {
  struct Case {
    const char* name;
    const char* pattern;
    StartHint hint;
    std::string subject;
    std::optional<std::string> expected;
    Regex::Subject checked = Regex::Subject::Utf8;
  };
  const auto blank = [](unsigned char b) { return b == ' '; };
  const Case cases[] = {
      {"key one to two bytes on",
       "[a\u00e9]-",
       {.key = '-', .min_lead = 1, .max_lead = 2},
       "a- \u00e9- b-",
       "<> <> b-"},
      {"key at the start", "-(x)?", {.key = '-'}, "--x-", "<><x><>"},
      {"overlapping windows take the leftmost",
       "\\w\\w?;",
       {.key = ';', .min_lead = 1, .max_lead = 2},
       "ab;c;;",
       "<><>;"},
      {"run before the key",
       " *\\.1",
       {.key = '.', .next_byte = [](int b) { return b == '1'; }, .between = blank},
       "a  .1 .2  .1",
       "a<> .2<>"},
      {"key last in the subject",
       "x\\n$",
       {.key = '\n', .next_byte = [](int b) { return b < 0; }, .min_lead = 1, .max_lead = 1},
       "x\nx\n",
       "x\n<>"},
      {"first byte filter",
       "![!?]*\\n",
       {.key = '\n',
        .between = [](unsigned char b) { return b == '!' || b == '?'; },
        .first_byte = [](unsigned char b) { return b == '!'; },
        .min_lead = 1},
       "?!?\n!\n",
       "?<><>"},
      {"not UTF-8: no hint, gives up",
       "a-",
       {.key = '-', .min_lead = 1, .max_lead = 1},
       "a-\xff",
       std::nullopt,
       Regex::Subject::Unchecked},
      {"unchecked UTF-8: same matches",
       "a-",
       {.key = '-', .min_lead = 1, .max_lead = 1},
       "a-b",
       "<>b",
       Regex::Subject::Unchecked},
  };
  for (const auto& c : cases) {
    const Regex hinted(c.pattern, c.hint);
    const Regex plain(c.pattern);
    EXPECT_EQ(hinted.replace_all(c.subject, "<$1>", c.checked), c.expected) << c.name;
    EXPECT_EQ(plain.replace_all(c.subject, "<$1>", c.checked), c.expected) << c.name << " (plain)";
  }
}

TEST(Regex, BadPatternThrows) { EXPECT_THROW(Regex("(unclosed"), std::logic_error); }

}  // namespace
}  // namespace tavlo::render::regex
