#include "tavlo/render/markdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

#include "morvel_shared/refine/refine.h"
#include "support/child_process.h"
#include "support/cmark_read.h"
#include "support/log_capture.h"
#include "support/mock_ai_server.h"
#include "tavlo/limits.h"

namespace tavlo::render::markdown {
namespace {

using namespace tavlo::model;
using options::CleanupOptions;
using options::PageMarkerStyle;
using options::PageSelection;
using options::RenderOptions;
using options::TableFallback;
using tavlo_test::cmark_outline;

Paragraph heading(std::string text, uint8_t level) {
  Paragraph p = Paragraph::with_text(std::move(text));
  p.style.heading_level = level;
  return p;
}

Paragraph list_item(std::string text, ListStyle style, uint8_t level,
                    std::optional<uint32_t> number = std::nullopt) {
  Paragraph p = Paragraph::with_text(std::move(text));
  p.style.list_info = ListInfo{style, level, number};
  return p;
}

Page page(uint32_t number, std::vector<Block> blocks) {
  Page p;
  p.number = number;
  p.elements = std::move(blocks);
  return p;
}

RenderOptions raw_options() {
  RenderOptions o;
  o.cleanup.reset();
  return o;
}

std::string render(const Document& d, const RenderOptions& o) {
  MarkdownRenderer renderer(o);
  auto out = renderer.render_internal(d);
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : std::string();
}

// Hooks installed for one test and restored afterwards.
class ScopedHooks {
 public:
  explicit ScopedHooks(RefinementHooks hooks) : previous_(set_refinement_hooks(std::move(hooks))) {}
  ~ScopedHooks() { set_refinement_hooks(previous_); }

 private:
  RefinementHooks previous_;
};

// A refinement whose copy, which set_refinement_hooks makes of the hooks it replaces under their
// lock, is slow once armed.
struct SlowCopy {
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<bool> holding{false};
  static inline std::atomic<bool> forking{false};

  SlowCopy() = default;
  SlowCopy(const SlowCopy&) {
    if (!armed.exchange(false)) return;
    holding.store(true);
    while (!forking.load()) std::this_thread::yield();
    // The fork is made meanwhile: it waits for the lock, or catches it held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string operator()(std::string_view markdown) const { return std::string(markdown); }
};

TEST(MarkdownHooks, AForkWhileTheHooksAreReplacedLeavesThemUsableInTheChild) {
  const RefinementHooks original = set_refinement_hooks(RefinementHooks{SlowCopy{}, nullptr});
  SlowCopy::armed.store(true);
  std::thread replacer([&] { (void)set_refinement_hooks(original); });
  while (!SlowCopy::holding.load()) std::this_thread::yield();
  SlowCopy::forking.store(true);
  const std::string outcome = tavlo_test::run_in_child(
      [&] {
        (void)set_refinement_hooks(original);
        return 0;
      },
      std::chrono::seconds(10));
  replacer.join();
  EXPECT_EQ(outcome, "ok");
}

Document golden_document() {
  Document d;
  d.metadata.title = "Report";
  d.metadata.author = "Ada";
  d.metadata.page_count = 2;

  Paragraph mixed;
  mixed.content.emplace_back(TextRun{"Plain ", {}});
  TextStyle bold;
  bold.bold = true;
  mixed.content.emplace_back(TextRun{"strong", bold});
  mixed.content.emplace_back(TextRun{" a_b*c", {}});
  mixed.content.emplace_back(LineBreak{});
  mixed.content.emplace_back(Link{"site", "https://example.com", std::nullopt});
  mixed.content.emplace_back(TextRun{" ", {}});
  mixed.content.emplace_back(InlineImage{"img1", "logo"});

  Table table;
  TableCell head = TableCell::text("Head");
  head.colspan = 2;
  table.rows.push_back(TableRow{{head}, true});
  table.rows.push_back(TableRow{{TableCell::text("a"), TableCell::text("b")}, false});
  table.header_rows = 1;

  ImageBlock chart;
  chart.resource_id = "img1";
  chart.alt_text = "A chart";

  d.pages.push_back(
      page(1, {heading("Introduction", 1), mixed, list_item("first", UnorderedList{U'\u25CF'}, 0),
               list_item("nested", UnorderedList{U'\u25CB'}, 1),
               list_item("third", OrderedList{1, NumberStyle::UpperRoman}, 1, 3),
               Paragraph::with_text("After the list."), table, chart, HorizontalRule{}}));
  d.pages.push_back(page(
      2, {heading("Deep", 5), Paragraph::with_text(""), PageBreak{}, RawBlock{"<div>raw</div>"}}));
  d.form_fields = {
      {"name", FieldType::Text, FieldText{"Ada\n# not a heading\r\n- nor a list"}, std::nullopt},
      {"agree*", FieldType::Checkbox, FieldBoolean{true}, std::nullopt},
      {"blank", FieldType::Text, std::nullopt, std::nullopt},
  };
  return d;
}

RenderOptions golden_options() {
  RenderOptions o = raw_options();
  o.include_frontmatter = true;
  o.page_markers = PageMarkerStyle::Comment;
  o.table_fallback = TableFallback::Html;
  o.max_heading_level = 3;
  o.image_path_prefix = "images/";
  return o;
}

TEST(MarkdownRender, Golden) {
  const std::string expected =
      "---\n"
      "title: \"Report\"\n"
      "author: \"Ada\"\n"
      "pages: 2\n"
      "---\n"
      "\n"
      "<!-- page 1 -->\n"
      "\n"
      "# Introduction\n"
      "\n"
      "Plain **strong** a\\_b\\*c [site](https://example.com) ![logo](images/img1)\n"
      "\n"
      "- first\n"
      "  - nested\n"
      "  III. third\n"
      "\n"
      "After the list.\n"
      "\n"
      "<table>\n"
      "<thead>\n"
      "<tr><th colspan=\"2\">Head</th></tr>\n"
      "</thead>\n"
      "<tbody>\n"
      "<tr><td>a</td><td>b</td></tr>\n"
      "</tbody>\n"
      "</table>\n"
      "\n"
      "![A chart](images/img1)\n"
      "\n"
      "\n"
      "---\n"
      "\n"
      "<!-- page 2 -->\n"
      "\n"
      "### Deep\n"
      "\n"
      "<div>raw</div>\n"
      "\n"
      "\n"
      "---\n"
      "\n"
      "## Form Fields\n"
      "\n"
      "- **name**: Ada # not a heading - nor a list\n"
      "- **agree\\***: \\[x\\]\n"
      "- **blank**: _(empty)_";
  EXPECT_EQ(render(golden_document(), golden_options()), expected);
}

TEST(MarkdownRender, StandardCleanupOverTheGolden) {
  RenderOptions o = golden_options();
  o.cleanup = CleanupOptions::standard();
  const std::string out = render(golden_document(), o);
  // Front matter, markers, headings, table and image lines pass; the rule lines are emptied.
  EXPECT_TRUE(out.starts_with("---\ntitle: \"Report\"\nauthor: \"Ada\"\npages: 2\n---\n\n")) << out;
  EXPECT_NE(out.find("<!-- page 1 -->"), std::string::npos) << out;
  EXPECT_NE(out.find("\n# Introduction\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n![A chart](images/img1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n### Deep\n"), std::string::npos) << out;
  const size_t front_matter_end = out.find("\n---\n") + 5;
  EXPECT_EQ(out.find("\n---\n", front_matter_end), std::string::npos) << out;
  EXPECT_EQ(out.find("\n\n\n"), std::string::npos) << out;
}

TEST(MarkdownRender, SmallCases) {
  struct Case {
    const char* name;
    Document document;
    RenderOptions options;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"empty document", Document{}, raw_options(), ""});
  {
    Document d;
    d.pages.push_back(
        page(1, {list_item("one", UnorderedList{}, 0), list_item("two", UnorderedList{}, 0),
                 Paragraph::with_text("para")}));
    cases.push_back({"list end rule", d, raw_options(), "- one\n- two\n\npara"});
    RenderOptions star = raw_options();
    star.list_marker = U'\u2022';
    cases.push_back(
        {"list marker option, not the item's own", d, star, "\u2022 one\n\u2022 two\n\npara"});
  }
  {
    // A list that ends a page is closed before the next page's first paragraph, which would
    // otherwise read as a continuation of the last item.
    Document d;
    d.pages.push_back(page(1, {list_item("one", UnorderedList{}, 0)}));
    d.pages.push_back(page(2, {Paragraph::with_text("para")}));
    d.pages.push_back(page(3, {list_item("two", UnorderedList{}, 0)}));
    d.pages.push_back(page(4, {list_item("three", UnorderedList{}, 0)}));
    cases.push_back(
        {"list end rule across pages", d, raw_options(), "- one\n\npara\n\n- two\n- three"});
  }
  {
    Document d;
    d.pages.push_back(
        page(1, {list_item("text", OrderedList{7, NumberStyle::UpperRoman}, 1, 3),
                 list_item("no number", OrderedList{5, NumberStyle::LowerAlpha}, 0)}));
    cases.push_back({"ordered items", d, raw_options(), "III. text\na. no number"});
  }
  {
    Document d;
    d.pages.push_back(page(1, {heading("Deep", 5)}));
    RenderOptions o = raw_options();
    o.max_heading_level = 2;
    cases.push_back({"heading capped", d, o, "## Deep"});
    Paragraph both = heading("Win", 2);
    both.style.list_info = ListInfo{UnorderedList{}, 0, std::nullopt};
    Document h;
    h.pages.push_back(page(1, {both}));
    cases.push_back({"heading wins over list", h, raw_options(), "## Win"});
  }
  {
    Document d;
    for (uint32_t n = 1; n <= 3; ++n) {
      d.pages.push_back(page(n, {Paragraph::with_text("p" + std::to_string(n))}));
    }
    RenderOptions o = raw_options();
    o.page_markers = PageMarkerStyle::Comment;
    o.pages = PageSelection::pages({3, 1});
    cases.push_back(
        {"markers in document order", d, o, "<!-- page 1 -->\n\np1\n\n<!-- page 3 -->\n\np3"});
  }
  {
    Document d;
    d.pages.push_back(page(1, {Paragraph::with_text("hidden")}));
    d.form_fields.push_back({"f", FieldType::Text, FieldText{"v"}, std::nullopt});
    RenderOptions o = raw_options();
    o.pages = PageSelection::pages({});
    cases.push_back(
        {"form fields with no page selected", d, o, "---\n\n## Form Fields\n\n- **f**: v"});
  }
  {
    Paragraph p;
    p.content.emplace_back(TextRun{"a", {}});
    p.content.emplace_back(LineBreak{});
    p.content.emplace_back(TextRun{"b_c", {}});
    Document d;
    d.pages.push_back(page(1, {p, Paragraph::with_text("   "), Paragraph{}}));
    RenderOptions breaks = raw_options();
    breaks.preserve_line_breaks = true;
    breaks.escape_special_chars = false;
    cases.push_back({"hard break, no escaping, blank paragraphs skipped", d, breaks, "a  \nb_c"});
  }
  {
    Document d;
    d.pages.push_back(page(
        1, {Paragraph::with_text("a"), SectionBreak{}, PageBreak{}, Paragraph::with_text("b")}));
    cases.push_back({"breaks add no extra lines", d, raw_options(), "a\n\nb"});
  }
  {
    Document d;
    d.metadata.title = "T";
    d.pages.push_back(page(1, {Paragraph::with_text("x")}));
    RenderOptions o = raw_options();
    o.include_frontmatter = true;
    o.page_markers = PageMarkerStyle::Comment;
    cases.push_back({"front matter then marker after a blank line", d, o,
                     "---\ntitle: \"T\"\npages: 0\n---\n\n<!-- page 1 -->\n\nx"});
  }
  for (const auto& c : cases) EXPECT_EQ(render(c.document, c.options), c.expected) << c.name;
}

// A block standing on a Letter page from `top` down to its baseline `bottom`, in 10-point type.
Block placed(Block block, float top, float bottom) {
  block.place = BlockPlace{top, bottom, 10.0f};
  return block;
}

// A Letter page of placed blocks.
Page letter_page(uint32_t number, std::vector<Block> blocks) {
  Page p = page(number, std::move(blocks));
  p.visible_area = VisibleArea{0.0f, 792.0f};
  return p;
}

// The standard clean-up takes a line of only a number for a page number where the block holding
// it stands in a running head or a footer, set apart from the page's body near its top or bottom,
// and where the writer cannot place it; a number in the body stays, whatever comes between the
// pages.
TEST(MarkdownRender, StandardCleanupDropsNumbersOutsideTheBody) {
  const auto text = [](const char* t, float top, float bottom) {
    return placed(Paragraph::with_text(t), top, bottom);
  };
  Document d;
  // A page number alone at the top and one at the bottom, numbers in the body.
  d.pages.push_back(
      letter_page(1, {text("1", 760, 750), text("One.", 700, 690), text("42", 500, 490),
                      text("Two.", 300, 290), text("1", 50, 40)}));
  // A running head with its number on one baseline; a year at mid-page, the page's last line.
  d.pages.push_back(letter_page(2, {text("Chapter 2", 740, 730), text("2", 740, 730),
                                    text("Three.", 690, 600), text("1999", 400, 390)}));
  // Lists around numbers; a number set close above a body that runs down the page stays.
  d.pages.push_back(
      letter_page(3, {text("2024", 770, 760), text("Four.", 758, 500),
                      placed(list_item("item", UnorderedList{}, 0), 450, 440), text("7", 430, 420),
                      text("Five.", 400, 390),
                      placed(list_item("last", UnorderedList{}, 0), 100, 90), text("3", 50, 40)}));
  // Blocks the writer cannot place: every line of only a number goes.
  d.pages.push_back(page(4, {Paragraph::with_text("Six."), Paragraph::with_text("8")}));
  d.form_fields.push_back({"f", FieldType::Text, FieldText{"12"}, std::nullopt});
  struct Case {
    const char* name;
    PageMarkerStyle markers;
    bool frontmatter;
    std::string expected;
  };
  const std::string body =
      "One.\n\n42\n\nTwo.\n\nChapter 2\n\nThree.\n\n1999\n\n2024\n\nFour.\n\n- item\n\n7\n\n"
      "Five.\n\n- last\n\nSix.\n\n## Form Fields\n\n- **f**: 12";
  const Case cases[] = {
      {"no markers", PageMarkerStyle::None, false, body},
      {"markers and front matter", PageMarkerStyle::Comment, true,
       "---\npages: 0\n---\n\n<!-- page 1 -->\n\nOne.\n\n42\n\nTwo.\n\n<!-- page 2 -->\n\n"
       "Chapter 2\n\nThree.\n\n1999\n\n<!-- page 3 -->\n\n2024\n\nFour.\n\n- item\n\n7\n\n"
       "Five.\n\n- last\n\n<!-- page 4 -->\n\nSix.\n\n## Form Fields\n\n- **f**: 12"},
  };
  for (const Case& c : cases) {
    RenderOptions o;
    o.cleanup = CleanupOptions::standard();
    o.page_markers = c.markers;
    o.include_frontmatter = c.frontmatter;
    EXPECT_EQ(render(d, o), c.expected) << c.name;
  }
  // Only the selected pages are written, each placed on its own.
  RenderOptions o;
  o.pages = PageSelection::pages({2});
  EXPECT_EQ(render(d, o), "Chapter 2\n\nThree.\n\n1999\n\n## Form Fields\n\n- **f**: 12");
  // Without the page-number step nothing is marked and every number stays.
  o.pages = PageSelection::pages({1});
  o.cleanup->remove_page_numbers = false;
  EXPECT_EQ(render(d, o), "1\n\nOne.\n\n42\n\nTwo.\n\n1\n\n## Form Fields\n\n- **f**: 12");
}

// A page number the extraction read as a heading goes as a plain one does; a number heading in
// the body stays a heading.
TEST(MarkdownRender, StandardCleanupDropsPageNumbersReadAsHeadings) {
  Document d;
  for (uint32_t n = 1; n <= 3; ++n) {
    d.pages.push_back(letter_page(n, {placed(heading(std::to_string(n), 2), 760, 750),
                                      placed(Paragraph::with_text("Prose."), 700, 300),
                                      placed(heading("1999", 2), 250, 240)}));
  }
  RenderOptions o;
  o.cleanup = CleanupOptions::standard();
  EXPECT_EQ(render(d, o), "Prose.\n\n## 1999\n\nProse.\n\n## 1999\n\nProse.\n\n## 1999");
}

// Text written as Markdown reads back through a GitHub-flavoured reader (tables, strikethrough,
// autolinks) as itself, wherever an ASCII punctuation character stands in it: alone, doubled or
// tripled, at the start or end, between letters, paired around a word, beside blanks, after a
// number; in a paragraph, a heading, a list item and on the line after a hard break; and again
// after the refinement has read and written it.
// Each ASCII punctuation character alone, doubled or tripled, at the start or end, between
// letters, paired around a word, beside blanks, after a number.
std::vector<std::string> punctuation_texts() {
  std::vector<std::string> texts;
  for (char c = '!'; c <= '~'; ++c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
    const std::string p(1, c);
    const std::string pp = p + p;
    for (const std::string& text :
         {p, pp, pp + p, p + "a", "a" + p, "a" + p + "b", p + "a" + p, "a" + p + "b" + p + "c",
          pp + "a" + pp, p + " a", "a " + p, "a " + p + " b", "a " + pp + " b",
          p + " " + p + " " + p, "1" + p + " a", "a" + p + "1"}) {
      texts.push_back(text);
    }
  }
  return texts;
}

TEST(MarkdownRender, PunctuationReadsBackAsItself) {
  const std::vector<std::string> texts = punctuation_texts();
  struct Form {
    const char* name;
    std::function<Block(const std::string&)> block;
    std::function<std::string(const std::string&)> read;
  };
  const Form forms[] = {
      {"paragraph", [](const std::string& t) { return Block{Paragraph::with_text(t)}; },
       [](const std::string& t) { return "p{" + t + "}"; }},
      {"heading", [](const std::string& t) { return Block{heading(t, 2)}; },
       [](const std::string& t) { return "heading2{" + t + "}"; }},
      {"list item", [](const std::string& t) { return Block{list_item(t, UnorderedList{}, 0)}; },
       [](const std::string& t) { return "list{item{p{" + t + "}}}"; }},
      {"lines after a hard break",
       [](const std::string& t) {
         Paragraph p;
         p.content.emplace_back(TextRun{"x", {}});
         p.content.emplace_back(LineBreak{});
         p.content.emplace_back(TextRun{t, {}});
         return Block{p};
       },
       [](const std::string& t) { return "p{xlinebreak{}" + t + "}"; }},
  };
  for (const Form& form : forms) {
    for (const std::string& text : texts) {
      Document d;
      d.pages.push_back(page(1, {form.block(text)}));
      RenderOptions o = raw_options();
      o.preserve_line_breaks = true;
      const std::string written = render(d, o);
      EXPECT_EQ(cmark_outline(written), form.read(text)) << form.name << ": " << written;
      o.refine = true;
      const std::string refined = render(d, o);
      // The refinement gives a heading its anchor, "{ #id }", at the end.
      std::string read = cmark_outline(refined);
      if (const size_t anchor = read.rfind(" { #"); anchor != std::string::npos) {
        read.erase(anchor, read.size() - anchor - 1);
      }
      EXPECT_EQ(read, form.read(text)) << form.name << ", refined: " << refined;
    }
  }
}

// A tag, comment or character reference split over two or three runs (a font change inside
// it) is escaped as it is written whole, so it reads back as the text, not as markup.
TEST(MarkdownRender, MarkupSplitOverRunsReadsBackAsItself) {
  const std::string text = "x <b> y &amp; z </p> <!-- c --> &#65; &alpha; <?p ?>";
  for (size_t cut = 1; cut < text.size(); ++cut) {
    for (size_t second = cut; second < text.size(); second += 3) {
      Paragraph p;
      p.content.emplace_back(TextRun{text.substr(0, cut), {}});
      if (second > cut) p.content.emplace_back(TextRun{text.substr(cut, second - cut), {}});
      p.content.emplace_back(TextRun{text.substr(second), {}});
      Document d;
      d.pages.push_back(page(1, {Block{p}}));
      const std::string written = render(d, raw_options());
      EXPECT_EQ(cmark_outline(written), "p{" + text + "}")
          << cut << ", " << second << ": " << written;
    }
  }
  // The same with the run after the cut in italics, bold or struck through: its marker stands
  // between.
  for (size_t cut = 1; cut < text.size(); ++cut) {
    for (int flag = 0; flag < 3; ++flag) {
      TextStyle styled;
      styled.italic = flag == 0;
      styled.bold = flag == 1;
      styled.strikethrough = flag == 2;
      Paragraph p;
      p.content.emplace_back(TextRun{text.substr(0, cut), {}});
      p.content.emplace_back(TextRun{text.substr(cut), styled});
      Document d;
      d.pages.push_back(page(1, {Block{p}}));
      const std::string written = render(d, raw_options());
      EXPECT_EQ(tavlo_test::cmark_text(written), text + "\n")
          << cut << ", style " << flag << ": " << written;
    }
  }
}

// Where a text is written for the read-back tests, and how a reader outlines it there.
struct Place {
  const char* name;
  std::function<Block(const std::string&)> block;
  std::function<std::string(const std::string&)> read;
};

const Place kPlaces[] = {
    {"paragraph", [](const std::string& t) { return Block{Paragraph::with_text(t)}; },
     [](const std::string& t) { return "p{" + t + "}"; }},
    {"list item", [](const std::string& t) { return Block{list_item(t, UnorderedList{}, 0)}; },
     [](const std::string& t) { return "list{item{p{" + t + "}}}"; }},
    {"table cell",
     [](const std::string& t) {
       Table table;
       table.rows.push_back(TableRow{{TableCell::text("k"), TableCell::text("v")}, true});
       table.rows.push_back(TableRow{{TableCell::text("1"), TableCell::text(t)}, false});
       table.header_rows = 1;
       return Block{table};
     },
     [](const std::string& t) { return "table{row{cell{k}cell{v}}row{cell{1}cell{" + t + "}}}"; }},
};

// The Markdown of one block under the flag word's two common settings: the standard clean-up
// (flags 0), and the refinement after it (flags 0x10).
std::vector<std::pair<std::string, std::string>> written_both_ways(const Block& block) {
  Document d;
  d.pages.push_back(page(1, {block}));
  RenderOptions o;
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("flags 0", render(d, o));
  o.refine = true;
  out.emplace_back("flags 0x10", render(d, o));
  return out;
}

// Writes `text` in every place both ways and expects a reader to outline it there as `read`.
void expect_read_everywhere(const std::string& text, const std::string& read) {
  for (const Place& place : kPlaces) {
    for (const auto& [how, written] : written_both_ways(place.block(text))) {
      EXPECT_EQ(cmark_outline(written), place.read(read))
          << place.name << ", " << how << ": " << written;
    }
  }
}

// Every cell of a pipe table reads back as the cell's text, before and after the refinement:
// markup a cell holds stays text, and nothing it holds splits its row.
TEST(MarkdownRender, TableCellsReadBackAsTheirText) {
  std::vector<std::string> texts = punctuation_texts();
  for (const char* shape : {"a*b*c",
                            "2**8**2",
                            "__init__",
                            "_x_",
                            "`ls -l`",
                            "std::vector<int>",
                            "<stdio.h>",
                            "<b>bold</b>",
                            "&amp;",
                            "&lt;tag&gt;",
                            "\\d+\\.\\d*",
                            "C:\\\\temp\\\\",
                            "[x](y)",
                            "![a](b.png)",
                            "Array<T>",
                            "\"<Anonymous>\"",
                            "__profiler_enable__",
                            "a \\| b",
                            "\\|",
                            "a\\",
                            "x ~~y~~ z",
                            "<!-- c -->",
                            "&#65;",
                            "HEAD~1"}) {
    texts.emplace_back(shape);
  }
  const Place& cell = kPlaces[2];
  for (const std::string& text : texts) {
    for (const auto& [how, written] : written_both_ways(cell.block(text))) {
      EXPECT_EQ(cmark_outline(written), cell.read(text)) << how << ": " << written;
    }
  }
}

// A backslash before any ASCII punctuation character reads back as itself, in every place.
TEST(MarkdownRender, BackslashBeforePunctuationReadsBackAsItself) {
  for (char c = '!'; c <= '~'; ++c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
    for (const std::string& text : {"\\" + std::string(1, c) + "a", "a \\" + std::string(1, c),
                                    "x\\" + std::string(1, c) + "y\\" + std::string(1, c)}) {
      expect_read_everywhere(text, text);
    }
  }
}

// A bare URL reads back as a link to itself with itself as its text, ended where a reader ends
// it; never with a backslash inside and never as a link to another address.
TEST(MarkdownRender, BareLinksReadBackAsTheSameLink) {
  struct Case {
    std::string text;
    std::string read;  // the outline inside the place
  };
  const std::string tilde = "https://www.example.edu/~smith/notes.html";
  const std::string mt = "http://www.math.sci.hiroshima-u.ac.jp/~m-mat/MT/emt.html";
  const std::string under = "https://example.org/user_guide.html";
  const std::string star = "https://example.org/a*b*c";
  const std::string hash = "https://example.org/doc#section_2";
  const std::string paren = "https://en.wikipedia.org/wiki/Set_(mathematics)";
  const auto link = [](const std::string& url) { return "link<" + url + ">{" + url + "}"; };
  const Case cases[] = {
      {tilde, link(tilde)},
      {"see " + mt + ".", "see " + link(mt) + "."},
      {under + " and " + star, link(under) + " and " + link(star)},
      {hash + ",", link(hash) + ","},
      {"(" + paren + ")", "(" + link(paren) + ")"},
      {paren + "))", link(paren) + "))"},
      {"(see " + under + ")", "(see " + link(under) + ")"},
      {"www.example.com/~a_b/", "link<http://www.example.com/~a_b/>{www.example.com/~a_b/}"},
      {"at www.example.com.", "at link<http://www.example.com>{www.example.com}."},
      {"mail first_last@example.org.",
       "mail link<mailto:first_last@example.org>{first_last@example.org}."},
      {"x " + under + "<tt>y", "x " + link(under) + "<tt>y"},
      {under + "_", link(under) + "_"},
      {"a_b " + under + " c_d", "a_b " + link(under) + " c_d"},
      {"~" + tilde + "~", "~" + link(tilde) + "~"},
      // Past the longest host the writer follows, no reader links it, and the text stays.
      {"www." + std::string(300, 'a') + ".com", "www." + std::string(300, 'a') + ".com"},
      {"https://" + std::string(300, 'a') + ".org/x",
       "https://" + std::string(300, 'a') + ".org/x"},
  };
  for (const Case& c : cases) expect_read_everywhere(c.text, c.read);
}

// A URL reads back as a link to the address as the page shows it, whatever follows it: where a
// reader's own end of a bare link would run on into the text after the address (a ">", a closing
// bracket, a full stop of CJK text, a line's hyphenated word the clean-up joins), or a "<" before
// an address would make an autolink of it.
TEST(MarkdownRender, LinksEndWhereThePageShowsTheAddressEnd) {
  struct Case {
    std::string text;
    std::string read;  // the outline inside the place
  };
  const auto link = [](const std::string& url) { return "link<" + url + ">{" + url + "}"; };
  const auto mail = [](const std::string& to) { return "link<mailto:" + to + ">{" + to + "}"; };
  const std::string fsf = "https://fsf.org/";
  const std::string oak = "http://en.wikipedia.org/wiki/Oak_Apple_Day";
  const std::string tex = "http://tex.stackexchange.com/a/64848";
  const std::string ftp = "ftp://ftp.example.org/pub/a_b.tar.gz";
  const std::string query = "http://example.org/q?a=1";
  const std::string piped = "http://example.org/a|b";
  const std::string guide = "https://example.org/docs/user_guide/";
  const std::string id = "20020313140010.A5765@mail.example.com";
  const Case cases[] = {
      {"<" + fsf + ">", "<" + link(fsf) + ">"},
      {"see <" + fsf + ">.", "see <" + link(fsf) + ">."},
      {"(see " + oak + ")]", "(see " + link(oak) + ")]"},
      {"[" + oak + "]", "[" + link(oak) + "]"},
      {tex + "\u3002", link(tex) + "\u3002"},
      {"\u300c" + tex + "\u300d\u3002", "\u300c" + link(tex) + "\u300d\u3002"},
      {ftp, link(ftp)},
      {"see " + query + "&amp; more", "see " + link(query) + "&amp; more"},
      {piped + " x", link(piped) + " x"},
      // A "<" that opens no markup ends the reader's link where the address ends.
      {"see " + query + "<-b c", "see " + link(query) + "<-b c"},
      // No angle brackets make a link of "www.": the reader would take the ">" into it.
      {"<www.example.org>", "<www.example.org>"},
      {"see " + guide + "chapter-\ntwo_notes.html today",
       "see " + link(guide + "chaptertwo_notes.html") + " today"},
      {"Message-ID: <" + id + ">", "Message-ID: <" + mail(id) + ">"},
      {"Write to <+admin@example.org>", "Write to <" + mail("+admin@example.org") + ">"},
      {"<_x@example.org> and <1@2>", "<" + mail("_x@example.org") + "> and <1@2>"},
  };
  for (const Case& c : cases) expect_read_everywhere(c.text, c.read);
}

// A bare URL straight after a closing emphasis or strikethrough marker and before text that
// reads on into it: the link ends where the styled address ends, or no reader links it.
TEST(MarkdownRender, StyledLinksReadBackAsTheirAddress) {
  TextStyle bold;
  bold.bold = true;
  TextStyle italic;
  italic.italic = true;
  const std::string guide = "http://example.org/guide";
  const std::string erlang = "http://www.erlang.org/download.html";
  const auto link = [](const std::string& url) { return "link<" + url + ">{" + url + "}"; };
  struct Case {
    const char* name;
    std::vector<InlineContent> runs;
    std::string read;
    bool angles;  // written with an autolink's angle brackets
  };
  const Case cases[] = {
      // A bold URL with a letter after it: its markers cannot close beside a ">".
      {"letter after",
       {TextRun{guide, bold}, TextRun{"s and more", {}}},
       "p{strong{" + guide + "}s and more}",
       false},
      {"letters and a bracket around",
       {TextRun{"x", {}}, TextRun{guide, bold}, TextRun{">", {}}},
       "p{xstrong{" + guide + "}>}",
       false},
      // Markers between letters move in past the brackets, where no autolink's may stand.
      {"brackets between letters",
       {TextRun{"a", {}}, TextRun{"(" + guide + ")", bold}, TextRun{"b", {}}},
       "p{a(strong{" + guide + "})b}",
       false},
      // What follows the markers is only what a reader drops from a link's end: written bare.
      {"full stop after",
       {TextRun{erlang, bold}, TextRun{".", {}}},
       "p{strong{" + link(erlang) + "}.}",
       false},
      {"full stop and more after",
       {TextRun{"see ", {}}, TextRun{erlang, italic}, TextRun{". Then", {}}},
       "p{see emph{" + link(erlang) + "}. Then}",
       false},
      {"end of the paragraph", {TextRun{erlang, bold}}, "p{strong{" + link(erlang) + "}}", false},
      // A bracket after the markers: the reader would run on into it.
      {"bracket after",
       {TextRun{erlang, bold}, TextRun{"> x", {}}},
       "p{strong{" + link(erlang) + "}> x}",
       true},
      // The address carries on after the styled part: no link to the part.
      {"address carried on",
       {TextRun{"https://svn.r-project.org/R/branches/R-", {}}, TextRun{"x", italic},
        TextRun{"-branch/", {}}},
       "p{https://svn.r-project.org/R/branches/R-emph{x}-branch/}",
       false},
  };
  for (const Case& c : cases) {
    Paragraph p;
    p.content = c.runs;
    for (const auto& [how, written] : written_both_ways(Block{p})) {
      EXPECT_EQ(cmark_outline(written), c.read) << c.name << ", " << how << ": " << written;
      EXPECT_EQ(written.find('<') != std::string::npos, c.angles)
          << c.name << ", " << how << ": " << written;
    }
  }
}

// A link ends where an address can end: before a character that no URL holds as written (a
// brace, a double quote, a backslash, a caret, a backtick), before a character reference but not
// at any "&", after the underscore a broken line ends with; and a closing quote stays outside.
TEST(MarkdownRender, LinksEndWhereAnAddressCanEnd) {
  struct Case {
    std::string text;
    std::string read;  // the outline inside the place
  };
  const auto link = [](const std::string& url) { return "link<" + url + ">{" + url + "}"; };
  const std::string faq = "https://CRAN.R-project.org/doc/FAQ/R-FAQ.html";
  const std::string r = "https://www.R-project.org";
  const std::string prov = "http://www.w3.org/TR/prov-o/";
  const std::string ctan = "http://www.ctan.org";
  const std::string varna = "https://varnamudra.com";
  const std::string orcid = "https://orcid.org/";
  const std::string check = "https://example.org/status/path";
  const std::string ctex = "http://bbs.ctex.org/forum.php?mod=viewthread&tid=71563";
  const std::string quoted = "https://example.org/a";
  const Case cases[] = {
      {"see \\url{" + faq + "} and {" + r + "}",
       "see \\url{" + link(faq) + "} and {" + link(r) + "}"},
      {"\\url{" + prov + "}", "\\url{" + link(prov) + "}"},
      {"\\href{" + ctan + "}{CTAN}", "\\href{" + link(ctan) + "}{CTAN}"},
      {"\\url{" + varna + "})\\\\", "\\url{" + link(varna) + "})\\\\"},
      {"\\url{" + orcid + "\\orcidno}", "\\url{" + link(orcid) + "\\orcidno}"},
      {"{check, \"" + check + "\"}", "{check, \"" + link(check) + "\"}"},
      {check + "^2 and " + check + "`x`", link(check) + "^2 and " + link(check) + "`x`"},
      {"Forum: " + ctex + "\u3002", "Forum: " + link(ctex) + "\u3002"},
      {"'" + quoted + "'\u3002", "'" + link(quoted) + "'\u3002"},
      // Letters of any script stand in an address: a host name of them keeps its link.
      {"see https://b\u00fccher.example/katalog today",
       "see " + link("https://b\u00fccher.example/katalog") + " today"},
      // Written in angle brackets in a table cell, its pipe splits no row.
      {"https://example.org/a|b>", link("https://example.org/a|b") + ">"},
  };
  for (const Case& c : cases) expect_read_everywhere(c.text, c.read);
  // An address broken after an underscore at a line end keeps it, the end of the text does not.
  const std::string broken = "https://en.wikipedia.org/wiki/List_of_HTTP_";
  for (const char* blank : {" ", "\n"}) {
    expect_read_everywhere("see " + broken + blank + "status_codes for more",
                           "see " + link(broken) + " status_codes for more");
  }
  expect_read_everywhere("see " + broken, "see " + link(broken.substr(0, broken.size() - 1)) + "_");
}

// A bold or italic URL that a hyphen splits over a line end reads as one link to the address
// the clean-up joins, as it does in roman type: the markers between its halves go.
TEST(MarkdownRender, StyledLinksSplitByAHyphenLinkWhole) {
  TextStyle bold;
  bold.bold = true;
  TextStyle italic;
  italic.italic = true;
  const auto link = [](const std::string& url) { return "link<" + url + ">{" + url + "}"; };
  const std::string wiki = "http://wiki.example.org/project/submitting";
  struct Case {
    const char* name;
    std::vector<InlineContent> runs;
    std::string read;
  };
  const Case cases[] = {
      {"bold",
       {TextRun{"see ", {}}, TextRun{wiki + "-", bold}, TextRun{"\n", {}}, TextRun{"patches", bold},
        TextRun{" for more", {}}},
       "p{see strong{" + link(wiki + "patches") + "} for more}"},
      {"italic, ending the paragraph",
       {TextRun{wiki + "-", italic}, TextRun{"\n", {}}, TextRun{"patches/", italic}},
       "p{emph{" + link(wiki + "patches/") + "}}"},
      {"digits keep the hyphen",
       {TextRun{"http://example.org/v1-", bold}, TextRun{" ", {}}, TextRun{"2/notes", bold}},
       "p{strong{" + link("http://example.org/v1-2/notes") + "}}"},
      // The words of two styles stay apart: the clean-up does not join them.
      {"another style after",
       {TextRun{wiki + "-", bold}, TextRun{" ", {}}, TextRun{"patches", italic}},
       "p{strong{" + link(wiki + "-") + "} emph{patches}}"},
  };
  for (const Case& c : cases) {
    Paragraph p;
    p.content = c.runs;
    for (const auto& [how, written] : written_both_ways(Block{p})) {
      EXPECT_EQ(cmark_outline(written), c.read) << c.name << ", " << how << ": " << written;
    }
  }
}

// A link that ends inside a run, before a styled word that could carry an address on, keeps its
// link; a bold URL with a letter after it and brackets around links no "**".
TEST(MarkdownRender, StyledNeighboursOfALink) {
  TextStyle bold;
  bold.bold = true;
  const std::string guide = "https://example.org/guide";
  struct Case {
    const char* name;
    std::vector<InlineContent> runs;
    std::string read;
  };
  const Case cases[] = {
      {"styled word after the link's run",
       {TextRun{"Visit " + guide + " and the ", {}}, TextRun{"manual", bold}},
       "p{Visit link<" + guide + ">{" + guide + "} and the strong{manual}}"},
      {"letter after a bracketed bold URL",
       {TextRun{"(" + guide + ")", bold}, TextRun{"b", {}}},
       "p{strong{(" + guide + "})b}"},
  };
  for (const Case& c : cases) {
    Paragraph p;
    p.content = c.runs;
    for (const auto& [how, written] : written_both_ways(Block{p})) {
      EXPECT_EQ(cmark_outline(written), c.read) << c.name << ", " << how << ": " << written;
    }
  }
}

// A mail address a reader would link by itself inside another address, one with a scheme or of
// the form host:path, never reads as a mail link: the whole address is linked.
TEST(MarkdownRender, NoMailLinkInsideAnotherAddress) {
  struct Case {
    std::string text;
    std::string read;  // the outline inside the place
  };
  const auto link = [](const std::string& url) { return "link<" + url + ">{" + url + "}"; };
  const std::string git = "git@github.com:wxWidgets/wxWidgets.git";
  const std::string ssh = "ssh://git@github.com:2222/project.git";
  const std::string uri = "foo://user@example.com:8042/over/there?name=ferret";
  const Case cases[] = {
      {"git clone " + git, "git clone " + link(git)},
      {"(" + git + ").", "(" + link(git) + ")."},
      {"see " + ssh + " or " + uri, "see " + link(ssh) + " or " + link(uri)},
      {"a_b <" + uri + "> c", "a_b <" + link(uri) + "> c"},
      // A host without a dot makes no mail link: nothing to keep from linking.
      {"ssh://git@host:2222/x", "ssh://git@host:2222/x"},
      // A mail address alone, after "mailto:" or before a colon that ends a sentence, is one.
      {"mailto:joe@example.com", "link<mailto:joe@example.com>{mailto:joe@example.com}"},
      {"write to joe@example.com: soon",
       "write to link<mailto:joe@example.com>{joe@example.com}: soon"},
  };
  for (const Case& c : cases) expect_read_everywhere(c.text, c.read);
}

// A lone tilde after styled text reads as itself and lets the style close: after italics that
// end in punctuation (which a reader would otherwise not close), and after a struck-through run.
TEST(MarkdownRender, ATildeAfterStyledTextReadsBackAsItself) {
  TextStyle italic;
  italic.italic = true;
  TextStyle struck;
  struck.strikethrough = true;
  struct Case {
    const char* name;
    std::vector<InlineContent> runs;
    std::string read;
  };
  const Case cases[] = {
      {"after italics",
       {TextRun{"The editor keeps the file ", {}}, TextRun{"notes.", italic}, TextRun{"~1", {}}},
       "p{The editor keeps the file emph{notes.}~1}"},
      {"after struck text", {TextRun{"b", struck}, TextRun{"~d", {}}}, "p{strikethrough{b}~d}"},
  };
  for (const Case& c : cases) {
    Paragraph p;
    p.content = c.runs;
    for (const auto& [how, written] : written_both_ways(Block{p})) {
      EXPECT_EQ(cmark_outline(written), c.read) << c.name << ", " << how << ": " << written;
    }
  }
}

// A "<" or "&" is escaped as the characters it stands before read once the clean-up has spelt
// out a ligature or dropped a private-use or replacement character.
TEST(MarkdownRender, MarkupBeforeALigatureReadsBackAsText) {
  struct Case {
    std::string text, read;
  };
  const Case cases[] = {
      {"convert <\uFB01le>", "convert <file>"},
      {"a <\uFB00oo> b", "a <ffoo> b"},
      {"x &\uFB01lig; y", "x &filig; y"},
      {"<\uFFFDb>bold</\uFFFDb>", "<b>bold</b>"},
  };
  for (const Case& c : cases) expect_read_everywhere(c.text, c.read);
}

// A line that starts with what opens a quote, heading or list item after an indent reads as the
// paragraph's text: a paragraph's first line (whose long indent the clean-up shortens), and the
// line after a hard break.
TEST(MarkdownRender, IndentedBlockOpenersReadBackAsText) {
  for (const std::string_view opener : {">", "#", "-", "+", "1."}) {
    for (size_t blanks = 1; blanks <= 6; ++blanks) {
      const std::string text = std::string(blanks, ' ') + std::string(opener) + " x";
      const std::string read = std::string(opener) + " x";
      Paragraph broken;
      broken.content.emplace_back(TextRun{"a", {}});
      broken.content.emplace_back(LineBreak{});
      broken.content.emplace_back(TextRun{text, {}});
      // The clean-up joins the lines of a paragraph, so the line after a hard break is written
      // without it.
      for (const auto& [block, expected, cleaned] :
           {std::tuple{Block{Paragraph::with_text(text)}, "p{" + read + "}", true},
            std::tuple{Block{broken}, "p{alinebreak{}" + read + "}", false}}) {
        Document d;
        d.pages.push_back(page(1, {block}));
        RenderOptions o = cleaned ? RenderOptions{} : raw_options();
        o.preserve_line_breaks = true;
        const std::string written = render(d, o);
        EXPECT_EQ(cmark_outline(written), expected) << blanks << " blanks: " << written;
        o.refine = true;
        const std::string refined = render(d, o);
        EXPECT_EQ(cmark_outline(refined), expected) << blanks << " blanks, refined: " << refined;
      }
    }
  }
}

// A lone tilde that nothing in its block could pair with is written as it stands.
TEST(MarkdownRender, ALoneTildeIsWrittenAsItStands) {
  Document d;
  d.pages.push_back(page(
      1, {Paragraph::with_text("HEAD~1 is one back"), Paragraph::with_text("~/src and ~/bin")}));
  const std::string written = render(d, raw_options());
  EXPECT_EQ(written, "HEAD~1 is one back\n\n\\~/src and \\~/bin");
  EXPECT_EQ(cmark_outline(written), "p{HEAD~1 is one back}p{~/src and ~/bin}");
}

TEST(MarkdownRender, StatsOnlyWhenAsked) {
  RenderOptions o = golden_options();
  MarkdownRenderer quiet(o);
  ASSERT_TRUE(quiet.render_internal(golden_document()).ok());
  EXPECT_EQ(quiet.stats(), MarkdownRenderer::Stats{});
  o.collect_stats = true;
  MarkdownRenderer counting(o);
  ASSERT_TRUE(counting.render_internal(golden_document()).ok());
  const MarkdownRenderer::Stats expected{.pages = 2,
                                         .paragraphs = 2,
                                         .tables = 1,
                                         .images = 1,
                                         .list_items = 3,
                                         .headings = 2,
                                         .horizontal_rules = 1};
  EXPECT_EQ(counting.stats(), expected);
}

TEST(MarkdownRender, DefaultRefineIsTheDeterministicPass) {
  Document d;
  d.pages.push_back(page(1, {heading("Title", 1), Paragraph::with_text("Some *text*.")}));
  RenderOptions o = raw_options();
  const std::string plain = render(d, o);
  o.refine = true;
  EXPECT_EQ(render(d, o),
            morvel_shared::refine::refine(plain, tavlo::limits::kMaxRefineNestingDepth));
}

TEST(MarkdownRender, RefineHookRunsOnlyWhenOn) {
  ScopedHooks hooks({[](std::string_view md) { return "refined:" + std::string(md); }, nullptr});
  Document d;
  d.pages.push_back(page(1, {Paragraph::with_text("x")}));
  RenderOptions o = raw_options();
  EXPECT_EQ(render(d, o), "x");
  o.refine = true;
  EXPECT_EQ(render(d, o), "refined:x");
}

TEST(MarkdownRender, AiRefineSuccessReplacesText) {
  std::string seen_text;
  std::optional<std::string> seen_instructions;
  ScopedHooks hooks({nullptr,
                     [&](const morvel_shared::ai::config::AiConfig& config, std::string_view md,
                         std::optional<std::string> instructions)
                         -> morvel_shared::Expected<std::string, AiRefineFailure> {
                       EXPECT_EQ(config.model, "m");
                       seen_text = std::string(md);
                       seen_instructions = instructions;
                       return std::string();
                     }});
  Document d;
  d.pages.push_back(page(1, {Paragraph::with_text("x")}));
  RenderOptions o = raw_options();
  o.ai_refine = options::AiRefineOptions{};
  o.ai_refine->config.model = "m";
  o.ai_refine->instructions = "be brief";
  EXPECT_EQ(render(d, o), "");  // the writer takes the pass's text as it is
  EXPECT_EQ(seen_text, "x");
  EXPECT_EQ(seen_instructions, "be brief");
}

TEST(MarkdownRender, AiRefineFailureKeepsTextAndWarnsOnce) {
  Document d;
  d.pages.push_back(page(1, {Paragraph::with_text("keep me")}));
  RenderOptions o = raw_options();
  o.refine = true;
  o.ai_refine = options::AiRefineOptions{};
  struct Case {
    const char* name;
    RefinementHooks hooks;
    std::string message;
  };
  const Case cases[] = {
      {"failing pass",
       {[](std::string_view md) { return std::string(md) + "!"; },
        [](const morvel_shared::ai::config::AiConfig&, std::string_view,
           std::optional<std::string>) -> morvel_shared::Expected<std::string, AiRefineFailure> {
          return AiRefineFailure{"connection refused"};
        }},
       "AI refine failed, keeping the un-refined markdown: connection refused"},
      {"no pass installed",
       {[](std::string_view md) { return std::string(md) + "!"; }, nullptr},
       "AI refine failed, keeping the un-refined markdown: AI refinement is not available in "
       "this build"},
  };
  for (const auto& c : cases) {
    ScopedHooks hooks(c.hooks);
    tavlo_test::LogCapture capture;
    EXPECT_EQ(render(d, o), "keep me!") << c.name;
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].level, morvel_shared::log::Level::Warn);
    EXPECT_EQ(records[0].target, "tavlo::render::markdown");
    EXPECT_EQ(records[0].message, c.message);
  }
}

// The library's own AI pass, against the mock endpoint: its reply replaces the Markdown; a
// failure, an empty reply among them, leaves the Markdown and one warning, and the key shows in
// no record.
TEST(MarkdownRender, AiRefineThroughTheEndpoint) {
  using tavlo_test::MockReply;
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  constexpr std::string_view kKey = "sk-markdown-5ecret";
  Document d;
  d.pages.push_back(page(1, {heading("Report", 1), Paragraph::with_text("Some  text.")}));
  const std::string unrefined = "# Report\n\nSome  text.";

  MockReply denied;
  denied.status = 401;
  denied.body = "{\"error\": \"bad key\"}\n";
  // Some gateways echo the request in an error reply.
  MockReply echoed;
  echoed.status = 400;
  echoed.body = "Authorization: Bearer " + std::string(kKey);
  struct Case {
    const char* name;
    MockReply reply;
    std::string markdown;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"revised", tavlo_test::completion("\n# Report\n\nSome text.\n\n"), "# Report\n\nSome text.",
       ""},
      {"refused", denied, unrefined,
       "AI refine failed, keeping the un-refined markdown: AI endpoint responded with status 401: "
       "{\"error\": \"bad key\"}\\n"},
      {"echoed", echoed, unrefined,
       "AI refine failed, keeping the un-refined markdown: AI endpoint responded with status 400: "
       "Authorization: Bearer [redacted]"},
      {"empty reply", tavlo_test::completion("  \n"), unrefined,
       "AI refine failed, keeping the un-refined markdown: response did not match the expected "
       "schema: the reply to a non-empty document was empty"},
  };
  for (const Case& c : cases) {
    tavlo_test::MockAiServer server({c.reply});
    RenderOptions o = raw_options();
    o.ai_refine = options::AiRefineOptions{};
    o.ai_refine->config.base_url = server.base_url();
    o.ai_refine->config.api_key = kKey;
    o.ai_refine->config.model = "m";
    tavlo_test::LogCapture capture;
    EXPECT_EQ(render(d, o), c.markdown) << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
    const auto records = capture.records();
    if (c.warning.empty()) {
      EXPECT_TRUE(records.empty()) << c.name;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0].level, morvel_shared::log::Level::Warn);
      EXPECT_EQ(records[0].target, "tavlo::render::markdown");
      EXPECT_EQ(records[0].message, c.warning) << c.name;
    }
    for (const auto& record : records) {
      EXPECT_EQ(record.message.find(kKey), std::string::npos) << record.message;
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests[0].body.find("Some  text."), std::string::npos);
  }
}

}  // namespace
}  // namespace tavlo::render::markdown
