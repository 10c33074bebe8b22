#include "tavlo/render/syntax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>

#include "morvel_shared/markdown.h"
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
      {"<b> & ! ~ #", "\\<b> & ! \\~ #"},
      {"HEAD~1 ~/src ~~a~~", "HEAD\\~1 \\~/src \\~\\~a\\~\\~"},
      {"x<-y a < b R&D &amp; &#65; </p> <!-- <?x <http://a.b> <",
       "x<-y a < b R&D \\&amp; \\&#65; \\</p> \\<!-- \\<?x \\<<http://a.b>> <"},
      {"\xC3\xA9_\xE4\xB8\xAD", "\xC3\xA9\\_\xE4\xB8\xAD"},
      {"__|", "\\_\\_\\|"},
      // No reader links a scheme before punctuation: nothing to keep it from linking.
      {"\xE2\x80\x98https://\xE2\x80\x99", "\xE2\x80\x98https://\xE2\x80\x99"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_markdown(c.text), c.expected) << c.text;
}

// A "<" or "&" near the end reads on into the text written after it.
TEST(Syntax, EscapeMarkdownReadsOnIntoTheTextAfter) {
  struct Case {
    std::string text, after, expected;
  };
  const Case cases[] = {
      {"a <", "b>", "a \\<"},
      {"a <", " b", "a <"},
      {"a &", "amp;", "a \\&"},
      {"a &am", "p; b", "a \\&am"},
      {"a &", "nbsp b", "a &"},
      {"R&", "D", "R&"},
      {"&" + std::string(20, 'a'), std::string(12, 'a') + ";", "\\&" + std::string(20, 'a')},
      {"&" + std::string(20, 'a'), std::string(13, 'a') + ";", "&" + std::string(20, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markdown(c.text, c.after), c.expected) << c.text << " | " << c.after;
  }
}

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The link a reader makes of `alone` read by itself, ended where the page shows the address end:
// before a character no URL holds as written (">", "{", "}", a double quote, a backslash, "^", a
// backtick) or a full stop of CJK text, then without what a reader drops from a link's end, nor
// a ")" or "]" that closes a bracket opened before the address.
std::optional<tavlo_test::ReadLink> page_link(const std::string& alone) {
  const auto read = tavlo_test::cmark_links(alone);
  if (read.empty()) return std::nullopt;
  tavlo_test::ReadLink link = read.front();
  const bool www = link.url != link.text;
  std::string cut = link.text.substr(
      0, std::min(link.text.find_first_of(">{}\"\\^`"), link.text.find("\xE3\x80\x82")));
  const auto more = [&cut](char close, char open) {
    return std::count(cut.begin(), cut.end(), close) > std::count(cut.begin(), cut.end(), open);
  };
  while (!cut.empty()) {
    const char last = cut.back();
    if (std::string_view("?!.,:*_~'\"").find(last) != std::string_view::npos ||
        (last == ')' && more(')', '(')) || (last == ']' && more(']', '['))) {
      cut.pop_back();
    } else if (last == ';') {
      // A named reference ("&amp;") goes whole.
      const size_t end = cut.size();
      size_t amp = end >= 2 ? end - 2 : 0;
      while (amp > 0 && std::isalpha(static_cast<unsigned char>(cut[amp]))) --amp;
      cut.erase(end >= 2 && amp < end - 2 && cut[amp] == '&' ? amp : end - 1);
    } else {
      break;
    }
  }
  const size_t prefix = www ? 4 : cut.find("://") + 3;
  if (cut.size() <= prefix) return std::nullopt;
  return tavlo_test::ReadLink{www ? "http://" + cut : cut, cut};
}

// Text made of pieces of URLs and markup, written by the escaper, reads back through a reader
// that links bare URLs as the text itself, and every link it reads is one a reader makes of an
// address of the text read alone, ended where the page shows the address end.
TEST(Syntax, EscapedTextWithBareLinksReadsBackAsItsLinks) {
  const char* pieces[] = {
      "http://", "https://",    "www.", "a", "b",   "x.y", "_", ".",        ",",
      ")",       "(",           "~",    "*", "/",   "?",   "!", "&amp;",    ";",
      "-",       "q_r",         " ",    "<", "<b>", "\"",  ":", "w",        "\\",
      "#",       "`",           "[",    "]", "|",   "&",   ">", "\xC3\xA9", "\xEF\xAC\x81",
      "ftp://",  "\xE3\x80\x82"};
  std::mt19937 random(103);
  for (int k = 0; k < 20000; ++k) {
    std::string text;
    const size_t count = 2 + random() % 9;
    for (size_t j = 0; j < count; ++j) text += pieces[random() % std::size(pieces)];
    // A reader drops the blanks at a paragraph's ends.
    if (text.front() == ' ' || text.back() == ' ') continue;
    EscapeContext context;
    context.previous = U' ';
    context.tildes_pair = tilde_count(text) > 1;
    const std::string written = "x " + escape_markdown(text, context);
    // The links a reader makes of each address of the text read alone, from its scheme (or the
    // character before "www.") to the next blank.
    std::vector<tavlo_test::ReadLink> expected;
    for (size_t i = 0; i < text.size(); ++i) {
      size_t start = i;
      if (text.compare(i, 3, "://") == 0) {
        while (start > 0 && std::isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
      } else if (text.compare(i, 4, "www.") == 0) {
        if (start > 0) --start;
      } else {
        continue;
      }
      size_t stop = i;
      while (stop < text.size() && !is_ascii_blank(text[stop])) ++stop;
      const std::string before = start == 0 && text[i] == 'w' ? " " : "";
      const std::string alone = before + text.substr(start, stop - start);
      if (auto link = page_link(alone)) expected.push_back(std::move(*link));
      // An underscore before a blank ends the address where a line end broke it: a scheme's
      // link in angle brackets may keep it.
      if (stop < text.size() && alone.back() == '_' && text[i] == ':' &&
          !tavlo_test::cmark_links(alone).empty()) {
        expected.push_back({alone, alone});
      }
    }
    ASSERT_EQ(tavlo_test::cmark_text(written), "x " + text + "\n") << text << " | " << written;
    // Each link read is, in order, one of those.
    size_t from = 0;
    for (const auto& read : tavlo_test::cmark_links(written)) {
      const auto found =
          std::find(expected.begin() + static_cast<std::ptrdiff_t>(from), expected.end(), read);
      ASSERT_NE(found, expected.end())
          << text << " | " << written << " | " << read.url << " | " << cmark_outline(written);
      from = static_cast<size_t>(found - expected.begin()) + 1;
    }
  }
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

namespace tavlo::render::syntax {
namespace {

using model::Alignment;
using model::Paragraph;
using model::Table;
using model::TableCell;
using model::TableRow;
using options::TableFallback;

TableCell cell(std::string text, uint8_t rowspan = 1, uint8_t colspan = 1,
               Alignment alignment = Alignment::Left) {
  TableCell c = TableCell::text(std::move(text));
  c.rowspan = rowspan;
  c.colspan = colspan;
  c.alignment = alignment;
  return c;
}

Table table_of(std::vector<std::vector<TableCell>> rows, uint8_t header_rows = 0) {
  Table t;
  for (auto& r : rows) t.rows.push_back(TableRow{std::move(r), false});
  t.header_rows = header_rows;
  return t;
}

TEST(Syntax, RenderTable) {
  TableCell two_paragraphs;
  two_paragraphs.content = {Paragraph::with_text(" a"), Paragraph::with_text("b\nc ")};
  struct Case {
    const char* name;
    Table table;
    TableFallback fallback;
    std::string expected;
    std::string outline;  // what cmark-gfm reads back
  };
  const Case cases[] = {
      {"no rows", Table{}, TableFallback::Markdown, "", ""},
      {"rows without cells", table_of({{}, {}}), TableFallback::Markdown, "", ""},
      {"three header rows",
       table_of({{cell("h1"), cell("h2")}, {cell("a"), cell("b")}, {cell("c"), cell("d")}}, 3),
       TableFallback::Markdown, "| h1 | h2 |\n| --- | --- |\n| a | b |\n| c | d |\n\n",
       "table{row{cell{h1}cell{h2}}row{cell{a}cell{b}}row{cell{c}cell{d}}}"},
      {"paragraphs and line feeds", table_of({{two_paragraphs}, {cell("x")}}),
       TableFallback::Markdown, "| a b c |\n| --- |\n| x |\n\n",
       "table{row{cell{a b c}}row{cell{x}}}"},
      {"alignments",
       table_of({{cell("l"), cell("c", 1, 1, Alignment::Center), cell("r", 1, 1, Alignment::Right),
                  cell("j", 1, 1, Alignment::Justify)}}),
       TableFallback::Markdown, "| l | c | r | j |\n| --- | :---: | ---: | --- |\n\n",
       "table{row{cell{l}cell{c}cell{r}cell{j}}}"},
      // A pipe inside a cell is escaped, so the row keeps its cell count, and so is a backslash
      // before it: the cell reads back as its text.
      {"pipe in a cell", table_of({{cell("a|b"), cell("c")}, {cell("|"), cell("d\\|e")}}),
       TableFallback::Markdown, "| a\\|b | c |\n| --- | --- |\n| \\| | d\\\\\\|e |\n\n",
       "table{row{cell{a|b}cell{c}}row{cell{|}cell{d\\|e}}}"},
      // Two tildes of a cell would strike the text between them through; a lone one cannot.
      {"tildes in a cell", table_of({{cell("~a~"), cell("HEAD~1")}, {cell("~"), cell("~~b~~")}}),
       TableFallback::Markdown, "| \\~a\\~ | HEAD~1 |\n| --- | --- |\n| ~ | \\~\\~b\\~\\~ |\n\n",
       "table{row{cell{~a~}cell{HEAD~1}}row{cell{~}cell{~~b~~}}}"},
      {"span as pipe table", table_of({{cell("wide", 1, 2)}, {cell("a"), cell("b")}}),
       TableFallback::Ascii, "| wide |\n| --- |\n| a | b |\n\n",
       "table{row{cell{wide}}row{cell{a}}}"},
      {"span as pipe table without fallback",
       table_of({{cell("wide", 1, 2)}, {cell("a"), cell("b")}}), TableFallback::Markdown,
       "| wide |\n| --- |\n| a | b |\n\n", "table{row{cell{wide}}row{cell{a}}}"},
      {"span as HTML", table_of({{cell("wide", 1, 2)}, {cell("a"), cell("b")}}, 1),
       TableFallback::Html,
       "<table>\n<thead>\n<tr><th colspan=\"2\">wide</th></tr>\n</thead>\n<tbody>\n"
       "<tr><td>a</td><td>b</td></tr>\n</tbody>\n</table>\n\n",
       "html_block{<table>\n<thead>\n<tr><th colspan=\"2\">wide</th></tr>\n</thead>\n<tbody>\n"
       "<tr><td>a</td><td>b</td></tr>\n</tbody>\n</table>\n}"},
      {"no span keeps the pipe form under Html", table_of({{cell("a")}}), TableFallback::Html,
       "| a |\n| --- |\n\n", "table{row{cell{a}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = render_table(c.table, c.fallback);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(cmark_outline(out), c.outline);
  }
}

TEST(Syntax, RenderTableHtml) {
  TableCell tall = cell("x & <y>", 2, 3);
  struct Case {
    const char* name;
    Table table;
    std::string expected;
  };
  const Case cases[] = {
      {"no header rows", table_of({{cell("a")}}),
       "<table>\n<tbody>\n<tr><td>a</td></tr>\n</tbody>\n</table>\n\n"},
      {"header rows follow the count, not the flag",
       [] {
         Table t = table_of({{cell("h")}, {cell("b")}}, 1);
         t.rows[1].is_header = true;
         return t;
       }(),
       "<table>\n<thead>\n<tr><th>h</th></tr>\n</thead>\n<tbody>\n<tr><td>b</td></tr>\n"
       "</tbody>\n</table>\n\n"},
      {"header count beyond the rows", table_of({{cell("h")}}, 4),
       "<table>\n<thead>\n<tr><th>h</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>\n\n"},
      // Cell text is escaped: it can neither close the cell nor add markup.
      {"spans and escaping", table_of({{tall, cell("</td><script>")}}),
       "<table>\n<tbody>\n<tr><td rowspan=\"2\" colspan=\"3\">x &amp; &lt;y&gt;</td>"
       "<td>&lt;/td&gt;&lt;script&gt;</td></tr>\n</tbody>\n</table>\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_table_html(c.table), c.expected);
  }
  EXPECT_EQ(tavlo_test::cmark_text(render_table_html(table_of({{cell("a & b <c>")}}))),
            "<table>\n<tbody>\n<tr><td>a &amp; b &lt;c&gt;</td></tr>\n</tbody>\n</table>\n");
}

}  // namespace
}  // namespace tavlo::render::syntax
