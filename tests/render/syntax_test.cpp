#include "tavlo/render/syntax.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/cmark_read.h"

namespace tavlo::render::syntax {
namespace {

using model::TextStyle;
using tavlo_test::cmark_outline;

TEST(Syntax, EscapeMarkdown) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"a_b*c", "a\\_b\\*c"},
      {"# Title", "# Title"},
      {"[x](y) `c` a|b \\", "\\[x\\](y) \\`c\\` a\\|b \\\\"},
      {"<b> & ! ~ #", "<b> & ! ~ #"},
      {"\xC3\xA9_\xE4\xB8\xAD", "\xC3\xA9\\_\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_markdown(c.text), c.expected) << c.text;
}

TEST(Syntax, EscapedTextReadsBackUnchanged) {
  for (const std::string text : {"a_b_c *x* [y](z) `q` a|b \\n", "__init__ **", "_a_"}) {
    EXPECT_EQ(cmark_outline(escape_markdown(text)), "p{" + text + "}") << text;
  }
}

TextStyle style(const char* flags) {
  TextStyle s;
  for (const char* f = flags; *f; ++f) {
    switch (*f) {
      case 'b':
        s.bold = true;
        break;
      case 'i':
        s.italic = true;
        break;
      case 'u':
        s.underline = true;
        break;
      case 's':
        s.strikethrough = true;
        break;
      case '^':
        s.superscript = true;
        break;
      case '_':
        s.subscript = true;
        break;
      default:
        break;
    }
  }
  return s;
}

TEST(Syntax, ApplyTextStyle) {
  const std::optional<char32_t> none;
  struct Case {
    std::string text;
    const char* flags;
    std::optional<char32_t> previous, next;
    std::string expected;
    std::string outline;  // the run read back between its neighbours
  };
  const Case cases[] = {
      {"plain", "", U'a', U'b', "plain", "p{aplainb}"},
      {"foo", "b", none, none, "**foo**", "p{strong{foo}}"},
      {" foo", "b", U':', none, " **foo**", "p{: strong{foo}}"},
      {"foo  ", "i", none, U'x', "*foo*  ", "p{emph{foo}  x}"},
      {"   ", "b", none, none, "   ", ""},
      {"", "b", none, none, "", ""},
      {"foo", "bi", none, none, "***foo***", "p{emph{strong{foo}}}"},
      {"foo", "s", none, none, "~~foo~~", "p{strikethrough{foo}}"},
      {"foo", "bis", none, none, "***~~foo~~***", "p{emph{strong{strikethrough{foo}}}}"},
      // Touching letters: the markers move inside the punctuation so they still flank.
      {"(foo)", "b", U'a', U'b', "(**foo**)", "p{a(strong{foo})b}"},
      {"(foo)", "b", U'.', U'.', "**(foo)**", "p{.strong{(foo)}.}"},
      {"foo.", "i", U'x', U'y', "*foo*.", "p{xemph{foo}.y}"},
      {"\\*foo\\*", "b", U'a', U'b', "\\***foo**\\*", "p{a*strong{foo}*b}"},
      {"...", "b", U'a', U'b', "...", "p{a...b}"},
      {"x", "b", U'a', U'b', "**x**", "p{astrong{x}b}"},
      // HTML tags need no flanking: neighbours are ignored.
      {"(foo)", "u", U'a', U'b', "<u>(foo)</u>", "p{ahtml{<u>}(foo)html{</u>}b}"},
      {"2", "b^", U'x', none, "<sup>**2**</sup>", "p{xhtml{<sup>}strong{2}html{</sup>}}"},
      {"2", "_", U'H', U'O', "<sub>2</sub>", "p{Hhtml{<sub>}2html{</sub>}O}"},
      {"a", "bu^_", none, none, "<u><sub><sup>**a**</sup></sub></u>",
       "p{html{<u>}html{<sub>}html{<sup>}strong{a}html{</sup>}html{</sub>}html{</u>}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.flags);
    const std::string out = apply_text_style(c.text, style(c.flags), c.previous, c.next);
    EXPECT_EQ(out, c.expected);
    std::string line;
    auto put = [&line](std::optional<char32_t> ch) {
      if (ch) line += static_cast<char>(*ch);  // the cases use ASCII neighbours
    };
    put(c.previous);
    line += out;
    put(c.next);
    EXPECT_EQ(cmark_outline(line), c.outline);
  }
}

}  // namespace
}  // namespace tavlo::render::syntax
