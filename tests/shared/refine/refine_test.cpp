#include "morvel_shared/refine/refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <regex>
#include <string>

#include "morvel_shared/refine/cmark.h"
#include "support/cmark_read.h"
#include "support/failing_allocations.h"
#include "tavlo/limits.h"

namespace morvel_shared::refine {
namespace {

std::string refine(std::string_view markdown) {
  return morvel_shared::refine::refine(markdown, tavlo::limits::kMaxRefineNestingDepth);
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
  // False where the pass changes what a reader sees on purpose: front matter, repaired tables,
  // attribute blocks in the input.
  bool same_text = true;
};

const Case kCases[] = {
    {"empty", "", ""},
    {"plain paragraph", "Hello world.", "Hello world."},
    {"no final line feed is added", "a\n\nb\n", "a\n\nb"},

    // Front matter.
    {"front matter after blank lines", "\n \n---\ntitle: a\n---\n\nBody text",
     "---\ntitle: a\n---\n\nBody text", false},
    {"front matter de-duplicated",
     "---\ntitle: \"A\"\ntitle: \"A\"\ntitle: \"B\"\nk:\n  - x\n  - x\n  - y\n---\nBody",
     "---\ntitle: \"A\"\ntitle: \"B\"\nk:\n  - x\n  - y\n---\n\nBody", false},
    {"front matter closed by dots", "---\na: 1\n...\n\ntext", "---\na: 1\n...\n\ntext", false},
    {"unparsable front matter kept", "---\na: 1\n\na: 1\n---\ntext",
     "---\na: 1\n\na: 1\n---\n\ntext", false},
    {"front matter only", "---\na: 1\n---\n", "---\na: 1\n---\n\n", false},
    {"closing line with blanks is no front matter", "---\na: b\n--- \ntext",
     "***\n\n## a: b { #a-b }\n\ntext"},

    // Pipe tables.
    {"missing delimiter row", "a | b\nc | d", "| a | b |\n| --- | --- |\n| c | d |", false},
    {"rows after a paragraph line stay text", "text\n| a | b |\n| c | d |",
     "text\n\\| a \\| b \\|\n\\| c \\| d \\|"},
    {"escaped pipe: no delimiter row", "| a\\|b | c |\n| d | e |",
     "\\| a\\|b \\| c \\|\n\\| d \\| e \\|"},
    {"ragged table widened", "| a | b |\n|---|--:|\n| 1 | 2 | 3 |\n| 4 |",
     "| a | b |  |\n| --- | ---: | --- |\n| 1 | 2 | 3 |\n| 4 |  |  |", false},
    {"table cells escaped", "| a | b |\n|---|---|\n| `x\\|y` | p\\|q *e* |",
     "| a | b |\n| --- | --- |\n| `x\\|y` | p\\|q *e* |"},
    {"alignments", "|l|c|r|\n|:-|:-:|-:|\n|1|2|3|",
     "| l | c | r |\n| :--- | :---: | ---: |\n| 1 | 2 | 3 |"},
    {"fenced rows untouched", "```\n| a | b |\n| c | d |\n```", "````\n| a | b |\n| c | d |\n````"},

    // Headings and identifiers.
    {"repeated headings numbered", "# Intro\n\n## Intro\n\n### Intro",
     "# Intro { #intro }\n\n## Intro { #intro-1 }\n\n### Intro { #intro-2 }"},
    {"punctuation only and empty", "# ...\n\n#\n\n# !!",
     "# ... { #section }\n\n# { #section-1 }\n\n# !! { #section-2 }"},
    {"own identifier kept and not counted", "# Intro {#mine .wide}\n\n# Mine\n\n# Intro",
     "# Intro { #mine .wide }\n\n# Mine { #mine }\n\n# Intro { #intro }", false},
    {"generated identifiers are not reserved", "# Intro\n\n# Intro\n\n# Intro 1",
     "# Intro { #intro }\n\n# Intro { #intro-1 }\n\n# Intro 1 { #intro-1 }"},
    {"classes without identifier", "## Notes {.aside key=v flag} ##",
     "## Notes { #notes .aside key=v flag }", false},
    {"unicode identifiers",
     "# \xC3\x9C"
     "ber Gr\xC3\xB6\xC3\x9F"
     "e\n\n# \xCE\xA3\xCE\x91\xCE\xA3\n\n# \xE6\x97\xA5\xE6\x9C\xAC "
     "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
     "# \xC3\x9C"
     "ber Gr\xC3\xB6\xC3\x9F"
     "e { #\xC3\xBC"
     "ber-gr\xC3\xB6\xC3\x9F"
     "e }\n\n"
     "# \xCE\xA3\xCE\x91\xCE\xA3 { #\xCF\x83\xCE\xB1\xCF\x82 }\n\n"
     "# \xE6\x97\xA5\xE6\x9C\xAC \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 "
     "{ #\xE6\x97\xA5\xE6\x9C\xAC-\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 }"},
    {"spaces are not collapsed", "# A  b_c-d", "# A  b\\_c-d { #a--b_c-d }"},
    {"identifier from text and code only", "# `run()` *now* [here](x) <b>!</b>",
     "# `run()` *now* [here](x) <b>!</b> { #run-now-here- }"},
    {"two-line heading on one line", "one\ntwo  \nthree\n---", "## one two three { #onetwothree }",
     false},
    {"setext heading written as ATX", "Title\n=====\n\nSub {#s}\n---",
     "# Title { #title }\n\n## Sub { #s }", false},

    // Links and images.
    {"relative destination normalised", "[a](images\\\\x//y.png) ![i](a\\\\b.png \"t\")",
     "[a](images/x/y.png) ![i](a/b.png \"t\")"},
    {"URLs left alone", "[a](http://x.y//z) [b](//cdn//x) [c](data:a//b) [d](mailto:x@y)",
     "[a](http://x.y//z) [b](//cdn//x) [c](data:a//b) [d](mailto:x@y)"},
    {"destination in angle brackets", "[a](<my file.png>)", "[a](<my file.png>)"},
    {"reference definitions written once",
     "[a][r] and [b][r] and [r] and [r][]\n\n[r]: <my file.png> \"T \\\"q\\\"\"\n[u]: /unused",
     "[a][r] and [b][r] and [r] and [r][]\n\n[r]: <my file.png> \"T \\\"q\\\"\""},
    {"reference destinations normalised", "[x][1] [y][2]\n\n[1]: a\\\\b//c\n[2]: a(b",
     "[x][1] [y][2]\n\n[1]: a/b/c\n[2]: <a(b>"},
    {"shortcut before a parenthesis", "[r](not a dest\n\n[r]: /x", "[r][](not a dest\n\n[r]: /x"},
    {"autolinks in a table",
     "| <http://x> | b |\n|---|---|\n| [m@x.org](mailto:m@x.org) | [r](r) |",
     "| <http://x> | b |\n| --- | --- |\n| <m@x.org> | [r](r) |"},
    {"autolinks", "<http://a.b/c> and <me@x.org>", "<http://a.b/c> and <me@x.org>"},

    // Blocks and inlines in the writer's style.
    {"emphasis markers", "_a_ __b__ ~~c~~ ***d***", "*a* **b** ~~c~~ ***d***"},
    {"escapes keep the text", "\\*not\\* a_b 5 < 6 & x &amp;amp; &c; ~ \\` [x]",
     "\\*not\\* a\\_b 5 \\< 6 & x \\&amp; &c; \\~ \\` \\[x\\]"},
    {"line starts escaped",
     "a\n\\# b\n\\- c\n1\\. d\n\\> e\n\\+ f\n\\=", "a\n\\# b\n\\- c\n1\\. d\n\\> e\n\\+ f\n\\="},
    {"bang before a link", "\\![a](b)", "\\![a](b)"},
    {"code spans", "`` a`b `` ` `` ` and `|`", "``a`b`` ` `` ` and `|`"},
    {"lists", "- a\n- b\n\n+ c\n\n1. x\n1. y\n\n7) z", "* a\n* b\n\n- c\n\n1. x\n2. y\n\n7) z"},
    {"three adjacent lists of a kind keep alternating", "- a\n\n+ b\n\n- c\n\n1. x\n\n2) y\n\n3. z",
     "* a\n\n- b\n\n* c\n\n1. x\n\n2) y\n\n3. z"},
    {"tight item with a code block", "- a\n  ```\n  x\n  ```\n- b",
     "* a\n  ````\n  x\n  ````\n* b"},
    {"hard break at an item's start", "- \\\n  x", "* \\\n  x"},
    {"loose list", "1. one\n\n   para\n\n2. two", "1. one\n\n   para\n\n2. two"},
    {"nested containers", "> q1\n>\n> > q2\n> - item\n>\n>   more\n> - \n",
     "> q1\n>\n> > q2\n>\n> * item\n>\n>   more\n>\n> *"},
    {"code blocks", "    indented\n\n`````js\nx\n\n````\n`````\n\n~~~ a`b\ny\n~~~",
     "````\nindented\n````\n\n`````js\nx\n\n````\n`````\n\n~~~~a`b\ny\n~~~~"},
    {"html block and break", "<div>\nx\n</div>\n\npara  \nnext\n\n---\n\n***",
     "<div>\nx\n</div>\n\npara\\\nnext\n\n***\n\n***"},
    {"code in a list item", "- a\n\n  ```\n  x\n\n  y\n  ```\n- b",
     "* a\n\n  ````\n  x\n\n  y\n  ````\n\n* b"},
};

TEST(Refine, Golden) {
  for (const auto& c : kCases) EXPECT_EQ(refine(c.in), c.out) << c.name;
}

// The writer must not change what a reader sees: the text content of the input and the output
// is the same once the attribute blocks the output adds to headings are taken off again.
TEST(Refine, ReadsBackAsTheSameText) {
  const std::regex attribute_block(" \\{ #[^}]*\\}$", std::regex::multiline);
  for (const auto& c : kCases) {
    if (!c.same_text) continue;
    const std::string out = std::regex_replace(refine(c.in), attribute_block, "");
    EXPECT_EQ(tavlo_test::cmark_text(out), tavlo_test::cmark_text(c.in)) << c.name;
  }
}

TEST(Refine, SecondPassChangesNothing) {
  for (const auto& c : kCases) {
    const std::string once = refine(c.in);
    EXPECT_EQ(refine(once), once) << c.name;
  }
}

TEST(Refine, TooDeepIsReturnedUnchanged) {
  const size_t depth = tavlo::limits::kMaxRefineNestingDepth + 10;
  const std::string quotes = std::string(depth, '>') + " x\n\ny";
  EXPECT_EQ(refine(quotes), quotes);
  std::string lists;
  for (size_t i = 0; i < depth; ++i) lists += std::string(i * 2, ' ') + "- x\n";
  EXPECT_EQ(refine(lists), lists);
  const std::string emphasis = std::string(depth * 2, '*') + "x" + std::string(depth * 2, '*');
  EXPECT_EQ(refine(emphasis), emphasis);
  // Just inside the bound the text is refined.
  const std::string shallow = std::string(20, '>') + " x";
  EXPECT_NE(refine(shallow), shallow);
}

// Memory running out anywhere in the pass, cmark-gfm's allocations included, ends it with
// std::bad_alloc and nothing left behind (LeakSanitizer checks at exit); it never aborts the
// process, and a pass that ends normally gives the text it gives with memory to spare.
TEST(Refine, RunningOutOfMemoryThrowsOrChangesNothing) {
  const std::string in =
      "---\ntitle: a\ntitle: a\n---\n"
      "# Intro {#start .lead}\n\nSee [the notes](dir\\\\notes.md \"Notes\") and ~~not~~ "
      "![a figure](img//a.png).\n\n"
      "| a |\n| --- |\n| 1 | 2 | 3 |\n\n"
      "a | b\nc | d\n\n"
      "## Intro\n\n> * one\n> * two `code`\n\n```js\nx\n```\n\n[r]: /u \"t\"\n";
  // Other tests read Markdown with cmark-gfm directly, which takes strikethrough's characters out
  // of cmark's tables; the first pass after them puts them back, with allocations of its own.
  (void)refine(in);
  std::string baseline;
  size_t total = 0;
  {
    tavlo_test::FailNthAllocation counting(0);
    baseline = refine(in);
    total = counting.count();
  }
  ASSERT_NE(baseline, in);
  ASSERT_GT(total, 100u);
  using After = tavlo_test::FailNthAllocation::After;
  for (const After after : {After::Succeed, After::Fail}) {
    size_t thrown = 0;
    for (size_t n = 1; n <= total; ++n) {
      std::string out;
      bool threw = false;
      bool failed = false;
      {
        tavlo_test::FailNthAllocation failing(n, after);
        try {
          out = refine(in);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        failed = failing.failed();
      }
      EXPECT_TRUE(failed) << n;
      if (threw) {
        ++thrown;
      } else {
        EXPECT_EQ(out, baseline) << "allocation " << n << " of " << total;
      }
    }
    EXPECT_GT(thrown, total / 2);
  }
}

// Each step of the pass writes the whole text; a thread keeps the buffers they write into, so a
// second pass over a long text on the same thread asks for one block of the text's size only: the
// text it returns. The text has every step rewrite something: tables to repair and to widen,
// attribute blocks to lift, links to rewrite, definitions to append. Its lines are long enough that
// what the pass keeps per line is smaller than the text.
TEST(Refine, SecondPassOnAThreadMakesOneTextSizedBlock) {
  std::string in = "---\ntitle: a\ntitle: a\n---\n";
  for (int i = 0; in.size() < 200'000; ++i) {
    const std::string n = std::to_string(i);
    in += "## The part of the document numbered " + n + " {#part-" + n + " .lead}\n\n";
    in += "Some words of the part, with [a link](dir\\\\page.md \"Title\") and ~~old~~ text that\n";
    in += "runs over two lines, with [a reference][r" + n + "] somewhere in the second one.\n\n";
    in += "the first cell of a row | the second cell of the same row\n";
    in += "the first cell of the next | and the second cell of that\n\n";
    in += "| the header of a table with one column only |\n";
    in += "| ------------------------------------------- |\n";
    in += "| a row with more cells | than its header | has |\n\n";
    in += "[r" + n + "]: /u/of/some/length/to/reach/the/end/of/a/line/of/text \"t\"\n\n";
  }
  const std::string first = refine(in);
  ASSERT_NE(first, in);
  for (const char* part :
       {"| a row with more cells | than its header | has |", "{ #part-7 .lead }", "[r7]: /u/of"}) {
    ASSERT_NE(first.find(part), std::string::npos) << part;
  }
  // Blocks of the size of the smaller of the two texts, the returned one among them.
  tavlo_test::CountedAllocations counted(std::min(in.size(), first.size()));
  const std::string second = refine(in);
  EXPECT_EQ(counted.large_blocks(), 1u);
  EXPECT_EQ(second, first);
}

// A text that no step before the writing rewrites (its tables whole, no attribute blocks, though
// "}" in it) is parsed once, and every step reads that one tree: the pass asks for less memory
// than two parses of the text take.
TEST(Refine, TextNeedingNoRepairIsParsedOnce) {
  std::string in;
  for (int i = 0; in.size() < 50'000; ++i) {
    in += "## Part " + std::to_string(i) + "\n\nWords with `f() {}` and a [link](a.md).\n\n";
    in += "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n```c\nint f() { return 0; }\n```\n\n";
  }
  (void)refine(in);
  size_t one_parse = 0;
  {
    const tavlo_test::CountedAllocations counted;
    (void)cmark::parse(in);
    one_parse = counted.bytes();
  }
  size_t pass = 0;
  {
    const tavlo_test::CountedAllocations counted;
    (void)refine(in);
    pass = counted.bytes();
  }
  EXPECT_LT(pass, 2 * one_parse);
}

TEST(Refine, HeadingBaseId) {
  struct IdCase {
    const char* text;
    const char* id;
  };
  const IdCase cases[] = {
      {"Intro", "intro"},
      {"Hello, World!", "hello-world"},
      {" x ", "-x-"},
      {"snake_case-and-dash", "snake_case-and-dash"},
      {"\xE2\x85\xA7 and \xC2\xBD", "\xE2\x85\xB7-and-\xC2\xBD"},  // letter and other numbers
      {"", "section"},
      {"\xE2\x80\x94", "section"},
      {"tab\there", "tabhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(heading_base_id(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace morvel_shared::refine
