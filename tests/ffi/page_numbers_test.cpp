// Page numbers of generated documents, as a host reads them: the Markdown without and with the
// clean-up pass, and the text, of the whole document and of each page parsed alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/held.h"
#include "fmt/format.h"
#include "morvel_shared/utf8.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

// A line of Helvetica at a baseline: upright (font 1), bold (2) or oblique (3). The text is a PDF
// string's: "\\227" is an em dash, "\\226" an en dash.
struct Line {
  int x;
  int y;
  int size;
  std::string text;
  int font = 1;
};
using PageLines = std::vector<Line>;

constexpr std::string_view kA4 = "0 0 595 842";
constexpr std::string_view kA4Landscape = "0 0 842 595";

std::string pdf_of(const std::vector<PageLines>& pages, std::string_view media_box) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  const char* const fonts[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique"};
  for (uint32_t f = 0; f < 3; ++f) {
    pdf.objects[3 + f] = fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>", fonts[f]);
  }
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string content;
    for (const Line& line : pages[i]) {
      content += fmt::format("BT /F{} {} Tf {} {} Td ({}) Tj ET\n", line.font, line.size, line.x,
                             line.y, line.text);
    }
    const uint32_t page = 10 + 2 * static_cast<uint32_t>(i);
    kids += fmt::format("{} 0 R ", page);
    pdf.objects[page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> >> >>",
        media_box, page + 1);
    pdf.objects[page + 1] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  }
  pdf.objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  return pdf.classic();
}

// Paragraphs of three 11-point lines on a 14-point leading from the baseline `top` down, `lines`
// lines in all, from x; gives the last line's baseline.
int prose(PageLines& page, int x, int top, int lines) {
  static const char* const kText[] = {"The harbour opened in the spring of that year and",
                                      "the boats came in from all along the coast to trade",
                                      "their catch for grain, rope and timber at the piers."};
  int y = top;
  for (int i = 0; i < lines; ++i) {
    page.push_back({x, y, 11, kText[i % 3]});
    if (i + 1 < lines) y -= i % 3 == 2 ? 24 : 14;
  }
  return y;
}

// The number each line of a text shows where the line holds nothing but a number, in digits or
// roman numerals, perhaps framed by dashes, escaped, bold or italic, or written as a list item
// ("• 3 -").
std::vector<std::string> number_lines(std::string_view text) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t nl = std::min(text.find('\n', start), text.size());
    std::string line(text.substr(start, nl - start));
    start = nl + 1;
    for (const std::string_view frame :
         {"\xe2\x80\xa2", "\xe2\x80\x93", "\xe2\x80\x94", "\\", "-", "*", "_"}) {
      for (size_t at = line.find(frame); at != std::string::npos; at = line.find(frame)) {
        line.erase(at, frame.size());
      }
    }
    const std::string_view digits = morvel_shared::utf8::trim(line);
    if (!digits.empty() && (digits.find_first_not_of("0123456789") == std::string_view::npos ||
                            digits.find_first_not_of("ivxlcdmIVXLCDM") == std::string_view::npos)) {
      found.emplace_back(digits);
    }
  }
  return found;
}

// The Markdown with flags 0 and 0x10 and the text of a document parsed with these options.
std::vector<std::string> outputs(const std::string& pdf, const char* options) {
  const auto* data = reinterpret_cast<const uint8_t*>(pdf.data());
  Handle doc(tavlo_parse_bytes_with_options(data, pdf.size(), options));
  if (!doc) return {};
  return {take(tavlo_to_markdown(doc.get(), 0)).value_or("<failed>"),
          take(tavlo_to_markdown(doc.get(), 0x10)).value_or("<failed>"),
          take(tavlo_to_text(doc.get())).value_or("<failed>")};
}

struct Case {
  const char* name;
  std::string_view media_box;
  std::vector<PageLines> pages;
  // The lone numbers each page keeps: its body's, none of its page numbers.
  std::vector<std::vector<std::string>> kept;
};

void check(const Case& c) {
  const std::string pdf = pdf_of(c.pages, c.media_box);
  std::vector<std::string> whole;
  for (const auto& page : c.kept) whole.insert(whole.end(), page.begin(), page.end());
  const auto all = outputs(pdf, nullptr);
  ASSERT_EQ(all.size(), 3u) << c.name;
  for (const std::string& out : all) {
    EXPECT_EQ(number_lines(out), whole) << c.name << "\n" << out;
    EXPECT_NE(out.find("harbour"), std::string::npos) << c.name << "\n" << out;
  }
  for (size_t n = 1; n <= c.pages.size(); ++n) {
    const std::string options = fmt::format(R"({{"pages":{{"pages":[{}]}}}})", n);
    const auto alone = outputs(pdf, options.c_str());
    ASSERT_EQ(alone.size(), 3u) << c.name << ", page " << n;
    for (const std::string& out : alone) {
      EXPECT_EQ(number_lines(out), c.kept[n - 1]) << c.name << ", page " << n << "\n" << out;
    }
  }
}

using Kept = std::vector<std::vector<std::string>>;

// A document of one page: a lone number is its page number only out in the margin, set apart
// from the text next to it; a title page's year, a year or a total standing apart in the body
// stay.
TEST(PageNumberExports, OnePage) {
  const auto page = [](std::vector<Line> extra, int prose_top = 780) {
    PageLines lines;
    prose(lines, 72, prose_top, 9);
    lines.insert(lines.end(), extra.begin(), extra.end());
    return std::vector<PageLines>{lines};
  };
  std::vector<Case> cases = {
      {"a title page's year at a quarter of the height",
       kA4,
       {{{72, 600, 24, "Annual Report"},
         {72, 560, 11, "The harbour board, its accounts and works"},
         {72, 210, 11, "2023"}}},
       {{"2023"}}},
      {"a note whose last block is a year at 70 % of the height, its page number at the foot",
       kA4,
       page({{72, 590, 11, "1999"}, {290, 50, 10, "1"}}),
       {{"1999"}}},
      {"a price list whose total is set apart", kA4, page({{300, 270, 11, "1999"}}), {{"1999"}}},
      {"a foot's number", kA4, page({{290, 50, 10, "17"}}), {{}}},
      {"a foot's dashed number", kA4, page({{285, 50, 10, "- 1 -"}}), {{}}},
      {"a foot's bold number", kA4, page({{290, 50, 10, "1", 2}}), {{}}},
      {"a foot's italic number", kA4, page({{290, 50, 10, "1", 3}}), {{}}},
      {"a foot's roman number between em dashes",
       kA4,
       page({{285, 50, 10, "\\227 i \\227"}}),
       {{}}},
      // A bold total standing where a page's number stands, set apart at the foot: the page
      // alone cannot tell the two apart, and every output reads it the same way.
      {"a bold total at the foot", kA4, page({{450, 120, 11, "1999", 2}}), {{}}},
      {"a head's number", kA4, page({{290, 790, 10, "1"}}, 760), {{}}},
  };
  for (const Case& c : cases) check(c);
}

// Documents of many pages: numbers in the pages' margins that count with the pages go, in the
// ways documents count them; numbers that do not, or stand nearer the middle of the page, stay.
TEST(PageNumberExports, ManyPages) {
  std::vector<Case> cases;
  {
    // A total right under each page's body, at its leading, near the foot.
    Case c{"ten pages each ending with a total", kA4, {}, {}};
    for (int n = 1; n <= 10; ++n) {
      PageLines page;
      const int last = prose(page, 72, 780, 40);
      page.push_back({300, last - 14, 11, "1999"});
      c.pages.push_back(page);
      c.kept.push_back({"1999"});
    }
    cases.push_back(c);
  }
  {
    // The same number at every foot under the body, also on the page whose index it is.
    Case c{"a constant number at every foot", kA4, {}, {}};
    for (int n = 1; n <= 10; ++n) {
      PageLines page;
      const int last = prose(page, 72, 780, 40);
      page.push_back({300, last - 14, 11, "7"});
      c.pages.push_back(page);
      c.kept.push_back({"7"});
    }
    cases.push_back(c);
  }
  {
    // The year of each page's footer, its page number in the head.
    Case c{"a footer's year under a head's page number", kA4, {}, {}};
    for (int n = 1; n <= 4; ++n) {
      PageLines page{{290, 790, 10, std::to_string(n)}};
      prose(page, 72, 760, 9);
      page.push_back({290, 50, 10, "2024"});
      c.pages.push_back(page);
      c.kept.push_back({"2024"});
    }
    cases.push_back(c);
  }
  // Page numbers in sequence in the head, and a second count alone mid-page, each page's lowest
  // block: years, a table's totals.
  for (const int first : {1951, 43}) {
    Case c{first == 43 ? "totals counting mid-page" : "years counting mid-page", kA4, {}, {}};
    for (int n = 1; n <= 6; ++n) {
      PageLines page{{290, 790, 10, std::to_string(n)}};
      prose(page, 72, 760, 12);
      page.push_back({300, 330, 11, std::to_string(first + n - 1)});
      c.pages.push_back(page);
      c.kept.push_back({std::to_string(first + n - 1)});
    }
    cases.push_back(c);
  }
  {
    // Two pages side by side on each landscape sheet, a number under each half.
    Case c{"two-up sheets", kA4Landscape, {}, {}};
    for (int n = 1; n <= 5; ++n) {
      PageLines page;
      prose(page, 40, 540, 9);
      prose(page, 460, 540, 9);
      page.push_back({205, 40, 10, std::to_string(2 * n - 1)});
      page.push_back({626, 40, 10, std::to_string(2 * n)});
      c.pages.push_back(page);
      c.kept.emplace_back();
    }
    cases.push_back(c);
  }
  {
    // Each slide repeated while its points appear one by one, its number in the same corner.
    Case c{"slides built up step by step", kA4Landscape, {}, {}};
    const int steps[] = {4, 2, 1, 3, 1};
    for (int slide = 1; slide <= 5; ++slide) {
      for (int step = 1; step <= steps[slide - 1]; ++step) {
        PageLines page{{60, 520, 28, fmt::format("The harbour, part {}", slide)}};
        for (int point = 1; point <= step; ++point) {
          page.push_back({80, 460 - 40 * point, 18, fmt::format("Point {} of the talk", point)});
        }
        page.push_back({410, 40, 12, std::to_string(slide)});
        c.pages.push_back(page);
        c.kept.emplace_back();
      }
    }
    cases.push_back(c);
  }
  {
    Case c{"dashed numbers at the foot", kA4, {}, {}};
    for (int n = 1; n <= 3; ++n) {
      PageLines page;
      prose(page, 72, 780, 12);
      page.push_back({285, 50, 10, fmt::format("- {} -", n)});
      c.pages.push_back(page);
      c.kept.emplace_back();
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) check(c);
}

// Page numbers in any style or numerals at the foot of ten pages: bold or italic, or roman
// numerals between dashes of each kind (never read as list items). They go from every output,
// of the whole document and of each page alone, and the next page's first paragraph stays
// whole, its own paragraph.
TEST(PageNumberExports, StyledAndRomanNumbers) {
  const auto roman = [](int n) {
    static const char* const kNumerals[] = {"i",  "ii",  "iii",  "iv", "v",
                                            "vi", "vii", "viii", "ix", "x"};
    return std::string(kNumerals[n - 1]);
  };
  const auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  struct Numbering {
    const char* name;
    std::function<Line(int)> foot;
  };
  const Numbering numberings[] = {
      {"bold numbers",
       [](int n) {
         return Line{290, 50, 10, std::to_string(n), 2};
       }},
      {"italic numbers",
       [](int n) {
         return Line{290, 50, 10, std::to_string(n), 3};
       }},
      {"roman numerals between hyphens",
       [&](int n) {
         return Line{285, 50, 10, fmt::format("- {} -", roman(n))};
       }},
      {"upper-case roman numerals between en dashes",
       [&](int n) {
         return Line{285, 50, 10, fmt::format("\\226 {} \\226", upper(roman(n)))};
       }},
      {"roman numerals between em dashes",
       [&](int n) {
         return Line{285, 50, 10, fmt::format("\\227 {} \\227", roman(n))};
       }},
  };
  for (const Numbering& numbering : numberings) {
    Case c{numbering.name, kA4, {}, {}};
    for (int n = 1; n <= 10; ++n) {
      PageLines page{{72, 780, 11, fmt::format("Page {} opens with the harbour", n)}};
      prose(page, 72, 760, 12);
      page.push_back(numbering.foot(n));
      c.pages.push_back(page);
      c.kept.emplace_back();
    }
    check(c);
    const std::string pdf = pdf_of(c.pages, c.media_box);
    const auto opens = [&](const std::string& out, int n) {
      return ("\n" + out).find(fmt::format("\nPage {} opens with the harbour", n)) !=
             std::string::npos;
    };
    for (const std::string& out : outputs(pdf, nullptr)) {
      for (int n = 1; n <= 10; ++n) EXPECT_TRUE(opens(out, n)) << c.name << ", page " << n << out;
    }
    for (int n = 1; n <= 10; ++n) {
      const std::string options = fmt::format(R"({{"pages":{{"pages":[{}]}}}})", n);
      for (const std::string& out : outputs(pdf, options.c_str())) {
        EXPECT_TRUE(opens(out, n)) << c.name << ", page " << n << " alone\n" << out;
      }
    }
  }
}

// Numbers beside the body in an outer side margin, level with it: those counting with the pages
// go, on one side or alternating sides; a count within the body's width stays. The numbers stand
// within the outer fifth of the width but not its outer sixth and seventh, where the extraction
// drops a small number a page at a time.
TEST(PageNumberExports, SideMargins) {
  // Between two paragraphs of the prose, clear of its lines' baselines.
  constexpr int kBeside = 480;
  constexpr int kRight = 490;
  constexpr int kLeft = 100;
  const auto pages = [](const char* name, auto extra) {
    Case c{name, kA4, {}, {}};
    for (int n = 1; n <= 5; ++n) {
      PageLines page;
      prose(page, 130, 780, 24);
      c.kept.push_back(extra(page, n));
      c.pages.push_back(page);
    }
    return c;
  };
  const Case cases[] = {
      pages("numbers in the right margin",
            [](PageLines& page, int n) {
              page.push_back({kRight, kBeside, 10, std::to_string(n)});
              return std::vector<std::string>{};
            }),
      // Set larger than the text, where the extraction's own margin filter leaves a number.
      pages("large numbers in the right margin",
            [](PageLines& page, int n) {
              page.push_back({kRight, kBeside, 16, std::to_string(n)});
              return std::vector<std::string>{};
            }),
      pages("numbers on alternating sides",
            [](PageLines& page, int n) {
              page.push_back({n % 2 == 1 ? kRight : kLeft, kBeside, 10, std::to_string(n)});
              return std::vector<std::string>{};
            }),
      pages("a count beside a paragraph within the body's width",
            [](PageLines& page, int n) {
              page.push_back({72, 340, 11,
                              "The harbour opened in the spring of that year and the boats came"});
              page.push_back({360, 584, 11, std::to_string(20 + n)});
              page.push_back({kRight, kBeside, 10, std::to_string(n)});
              return std::vector<std::string>{std::to_string(20 + n)};
            }),
  };
  for (const Case& c : cases) check(c);
}

// A running title in the head or foot band with the page's number set right after it, in digits
// or roman numerals between em dashes: the number goes from every output, of the whole document
// and of each page alone, and the title stays whole. Words of roman-looking letters there stay.
TEST(PageNumberExports, NumberAfterARunningTitle) {
  const auto roman = [](int n) {
    static const char* const kNumerals[] = {"i", "ii", "iii", "iv", "v", "vi"};
    return std::string(kNumerals[n - 1]);
  };
  struct Numbering {
    const char* name;
    int y;
    std::function<std::string(int)> number;
  };
  const Numbering numberings[] = {
      {"digits in the head", 810, [](int n) { return std::to_string(n); }},
      {"roman numerals in the head", 810, roman},
      {"upper-case roman numerals in the head", 810,
       [&](int n) {
         std::string s = roman(n);
         for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
         return s;
       }},
      {"roman numerals in the foot", 30, roman},
  };
  for (const Numbering& numbering : numberings) {
    std::vector<PageLines> pages;
    for (int n = 1; n <= 6; ++n) {
      PageLines page{{72, numbering.y, 10, "Drainage of the lowlands"},
                     {192, numbering.y, 10, fmt::format("\\227 {} \\227", numbering.number(n))}};
      prose(page, 72, 760, 12);
      pages.push_back(page);
    }
    const std::string pdf = pdf_of(pages, kA4);
    const auto titled = [&](const std::string& out, const std::string& where) {
      EXPECT_NE(("\n" + out + "\n").find("\nDrainage of the lowlands\n"), std::string::npos)
          << numbering.name << where << "\n"
          << out;
      EXPECT_EQ(out.find("\xe2\x80\x94"), std::string::npos) << numbering.name << where << "\n"
                                                             << out;
    };
    for (const std::string& out : outputs(pdf, nullptr)) titled(out, "");
    for (size_t n = 1; n <= pages.size(); ++n) {
      const std::string options = fmt::format(R"({{"pages":{{"pages":[{}]}}}})", n);
      for (const std::string& out : outputs(pdf, options.c_str())) {
        titled(out, fmt::format(", page {} alone", n));
      }
    }
  }
  // Alone in the head, a word of roman letters is text: with its dashes as a numeral is framed,
  // or bare.
  std::vector<Case> cases;
  for (const char* word : {"Mix", "civil", "mid", "iiii", "I"}) {
    const bool bare = std::string_view(word) == "I";
    Case c{word, kA4, {}, {}};
    for (int n = 1; n <= 3; ++n) {
      PageLines page{
          {285, 810, 10, bare ? std::string(word) : fmt::format("\\227 {} \\227", word)}};
      prose(page, 72, 760, 12);
      c.pages.push_back(page);
      c.kept.push_back({word});
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) check(c);
  // A lone roman letter in a head's sentence is no page number either.
  std::vector<PageLines> pages;
  for (int n = 1; n <= 3; ++n) {
    PageLines page{{72, 810, 10, "Part v of the act"}, {192, 810, 10, std::to_string(n)}};
    prose(page, 72, 760, 12);
    pages.push_back(page);
  }
  for (const std::string& out : outputs(pdf_of(pages, kA4), nullptr)) {
    EXPECT_NE(out.find("Part v of the act"), std::string::npos) << out;
  }
}

// A contents page numbered "- i -" at the head before the body's "-2-", "-3-", as groff's -ms sets
// them with no number on the body's first page: the front page's number goes too.
TEST(PageNumberExports, FrontMatterBeforeTheSequence) {
  Case c{"a contents page before the body", kA4, {}, {}};
  PageLines contents{{285, 794, 10, "- i -"}, {250, 760, 12, "Table of Contents"}};
  const char* const entries[] = {"Ditches", "Pumps", "Dikes"};
  for (int k = 0; k < 3; ++k) {
    contents.push_back(
        {72, 730 - 14 * k, 10, fmt::format("{} . . . . . . . . . . {}", entries[k], k + 1)});
  }
  c.pages.push_back(contents);
  c.kept.emplace_back();
  for (int n = 1; n <= 5; ++n) {
    PageLines page;
    if (n > 1) page.push_back({288, 794, 10, fmt::format("-{}-", n)});
    prose(page, 72, 760, 30);
    c.pages.push_back(page);
    c.kept.emplace_back();
  }
  check(c);
}

}  // namespace
}  // namespace tavlo::ffi::testing
