// Shapes of generated documents of several pages as every output reads them (Markdown with and
// without the clean-up, text, tables, JSON), whichever way the pages are turned: page numbers in
// running heads and feet that hold more than the number, numbers of the body that stand where
// page numbers stand, which the document judges; and table cells held apart by character
// spacing, which read as the same gaps made by TJ numbers do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/held.h"
#include "fmt/format.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

// Pages as they are seen: A4 upright. A page of a turned document is drawn turned, so that it
// shows the same.
constexpr int kWidth = 595;
constexpr int kHeight = 842;

std::string pdf_of(const std::vector<std::string>& contents, int rotate) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[3] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  pdf.objects[4] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string content = contents[i];
    std::string box = fmt::format("0 0 {} {}", kWidth, kHeight);
    if (rotate == 90) {
      content = fmt::format("q 0 1 -1 0 {} 0 cm\n{}Q\n", kHeight, content);
      box = fmt::format("0 0 {} {}", kHeight, kWidth);
    } else if (rotate == 270) {
      content = fmt::format("q 0 -1 1 0 0 {} cm\n{}Q\n", kWidth, content);
      box = fmt::format("0 0 {} {}", kHeight, kWidth);
    }
    const uint32_t page = 10 + 2 * static_cast<uint32_t>(i);
    kids += fmt::format("{} 0 R ", page);
    pdf.objects[page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Rotate {} /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>",
        box, rotate, page + 1);
    pdf.objects[page + 1] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  }
  pdf.objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size());
  return pdf.classic();
}

// A line of Helvetica (font 2: bold) at a baseline; the text is a PDF string's.
std::string text(int x, int y, int size, std::string_view s, int font = 1) {
  return fmt::format("BT /F{} {} Tf {} {} Td ({}) Tj ET\n", font, size, x, y, s);
}

std::string rule(int x0, int x1, int y) { return fmt::format("{} {} m {} {} l S\n", x0, y, x1, y); }

// `lines` lines of 11-point prose from the baseline `top` down, paragraphs of three.
std::string prose(int top, int lines) {
  static const char* const kText[] = {"The harbour opened in the spring of that year and",
                                      "the boats came in from all along the coast to trade",
                                      "their catch for grain, rope and timber at the piers."};
  std::string out;
  int y = top;
  for (int i = 0; i < lines; ++i) {
    out += text(72, y, 11, kText[i % 3]);
    y -= i % 3 == 2 ? 24 : 14;
  }
  return out;
}

// Rows of a label and a count, 14 points apart, the first at `top`; gives the last's baseline.
int rows(std::string& out, int top, int count) {
  int y = top;
  for (int k = 0; k < count; ++k) {
    out += text(72, y, 10, fmt::format("Gauge {}", static_cast<char>('A' + k)));
    out += text(400, y, 10, std::to_string(10 + 3 * k));
    if (k + 1 < count) y -= 14;
  }
  return y;
}

struct Outputs {
  std::string md;
  std::string md_cleaned;
  std::string text;
  std::string tables;
  std::string json;
};

Outputs outputs_of(const std::string& pdf) {
  const auto* data = reinterpret_cast<const uint8_t*>(pdf.data());
  Handle doc(tavlo_parse_bytes_with_options(data, pdf.size(), nullptr));
  if (!doc) return {};
  return {take(tavlo_to_markdown(doc.get(), 0)).value_or(""),
          take(tavlo_to_markdown(doc.get(), 0x10)).value_or(""),
          take(tavlo_to_text(doc.get())).value_or(""),
          take(tavlo_tables(doc.get(), 0)).value_or(""),
          take(tavlo_to_json(doc.get(), 1)).value_or("")};
}

struct ShapeCase {
  const char* name;
  // Page n (from 1) of the document.
  std::function<std::string(int)> page;
  int pages;
  // Texts no output holds (page numbers), and texts every output but the tables holds (the
  // running titles' words and the body's numbers); `in_tables` also in the tables.
  std::vector<std::string> gone;
  std::vector<std::string> kept;
  std::vector<std::string> in_tables = {};
};

void check_shape(const ShapeCase& c) {
  for (const int rotate : {0, 90, 270}) {
    std::vector<std::string> contents;
    for (int n = 1; n <= c.pages; ++n) contents.push_back(c.page(n));
    const Outputs out = outputs_of(pdf_of(contents, rotate));
    const std::string where = fmt::format("{}, /Rotate {}", c.name, rotate);
    const std::pair<const char*, const std::string*> all[] = {{"md 0", &out.md},
                                                              {"md 0x10", &out.md_cleaned},
                                                              {"text", &out.text},
                                                              {"tables", &out.tables},
                                                              {"json", &out.json}};
    for (const auto& [mode, written] : all) {
      for (const std::string& g : c.gone) {
        EXPECT_EQ(written->find(g), std::string::npos)
            << where << ": " << mode << " keeps " << g << "\n"
            << *written;
      }
      const bool tables = std::string_view(mode) == "tables";
      for (const std::string& k : tables ? c.in_tables : c.kept) {
        EXPECT_NE(written->find(k), std::string::npos)
            << where << ": " << mode << " loses " << k << "\n"
            << *written;
      }
    }
  }
}

// Running heads and feet holding years, versions, issue numbers and N/M beside their page
// number: the number that steps with the page goes, wherever it stands on the line and whatever
// other numbers the line holds; the rest of the line stays.
TEST(RunningLines, PageNumbersBesideOtherNumbers) {
  const ShapeCase cases[] = {
      {"a journal's foot, the number first and as N/M",
       [](int n) {
         return prose(770, 20) + text(72, 30, 9, std::to_string(n + 116)) +
                text(150, 30, 9, "The EFSA Journal") + text(240, 30, 9, "2009") +
                text(265, 30, 9, "\\226 223") + text(500, 30, 9, fmt::format("{}/312", n + 116));
       },
       5,
       {"117", "118", "119", "120", "121"},
       {"The EFSA Journal", "2009", "223"}},
      {"a report's head, its year set apart from its number",
       [](int n) {
         return prose(770, 20) + text(72, 810, 9, "Annual report") + text(200, 810, 9, "2023") +
                text(515, 810, 9, std::to_string(n + 140));
       },
       5,
       {"141", "142", "143", "144", "145"},
       {"Annual report", "2023"}},
      {"a two-line foot with a large number beside it",
       [](int n) {
         return prose(770, 20) + text(400, 36, 7, "ECB Working Paper Series No 1299") +
                text(400, 28, 7, "February 2011") + text(525, 36, 18, std::to_string(n + 500));
       },
       5,
       {"501", "502", "503", "504", "505"},
       {"1299", "February 2011"}},
      {"a manual's head with its version, set an inch in",
       [](int n) {
         const std::string number = std::to_string(n + 119);
         const std::string head =
             n % 2 == 0 ? text(72, 760, 9, number) + text(260, 760, 9, "libharbour 5.4") +
                              text(430, 760, 9, "Chapter 8: Base modules")
                        : text(72, 760, 9, "Chapter 8: Base modules") +
                              text(260, 760, 9, "libharbour 5.4") + text(530, 760, 9, number);
         return head + prose(730, 30);
       },
       6,
       {"120", "121", "122", "123", "124", "125"},
       {"libharbour 5.4", "Chapter 8: Base modules"}},
  };
  for (const ShapeCase& c : cases) check_shape(c);
}

// Heads over columns of numbers: a contents page's page numbers under its head's number, and an
// index's. The head's number goes, the column's stay, and the head makes no table with them.
TEST(RunningLines, HeadsOverColumnsOfNumbers) {
  const ShapeCase cases[] = {
      {"contents",
       [](int n) {
         std::string page = text(72, 810, 9, "CONTENTS") + text(250, 810, 9, "gnuplot 5.4") +
                            text(515, 810, 9, std::to_string(n + 300));
         for (int k = 0; k < 40; ++k) {
           page += text(90, 780 - 18 * k, 10, fmt::format("Section {}.{} of the guide", n, k));
           page += text(515, 780 - 18 * k, 10, std::to_string(n * 40 + k + 20));
         }
         return page;
       },
       5,
       {"5.4 30", "| 30"},
       {"CONTENTS", "gnuplot 5.4", "60", "259"}},
      {"an index",
       [](int n) {
         std::string page = text(72, 810, 9, "INDEX") + text(250, 810, 9, "gnuplot 5.4") +
                            text(515, 810, 9, std::to_string(n + 400));
         for (int k = 0; k < 40; ++k) {
           page += text(72, 780 - 18 * k, 10, fmt::format("vectors{}, 62, 81, 122", k));
           page += text(320, 780 - 18 * k, 10, fmt::format("xterm{}, 286", k));
         }
         return page;
       },
       5,
       {"5.4 40", "| 40", "INDEX |"},
       {"INDEX", "gnuplot 5.4", "vectors39, 62, 81, 122", "xterm39, 286"}},
  };
  for (const ShapeCase& c : cases) check_shape(c);
}

// Lone page numbers set an inch above the foot, out of the bands, which the writers' judgement of
// the margins takes for page numbers: no output keeps them, the JSON no more than the text; a
// lone number in the body stays in all.
TEST(RunningLines, LoneNumbersOutOfTheBandsGoFromEveryOutput) {
  const ShapeCase c{"lone numbers an inch above the foot",
                    [](int n) {
                      std::string page = prose(770, 12);
                      if (n == 2) page += text(72, 480, 11, "4711");
                      return page + text(290, 72, 10, std::to_string(n + 60));
                    },
                    4,
                    {"\"text\":\"61", "\"text\":\"62", "\"text\":\"63", "\"text\":\"64", "\n62\n"},
                    {"4711"}};
  check_shape(c);
}

// A page number centred under a table's column of figures, one row step below its last row (or
// 1.05 steps): the pages' other numbers show it is the page's, not the table's.
TEST(RunningLines, PageNumberUnderAColumnOfFigures) {
  for (const double step : {14.0, 14.7}) {
    const ShapeCase c{
        step == 14.0 ? "one step under" : "1.05 steps under",
        [step](int n) {
          if (n != 3) return prose(770, 20) + text(290, 30, 10, std::to_string(n + 60));
          std::string page = prose(770, 8);
          for (int k = 0; k < 20; ++k) {
            page += text(100, 44 + 14 * (19 - k), 10, fmt::format("Row {} of figures", k));
            page += text(290, 44 + 14 * (19 - k), 10, std::to_string(700 + 13 * k));
          }
          return page + fmt::format("BT /F1 10 Tf 290 {} Td ({}) Tj ET\n", 44 - step, n + 60);
        },
        4,
        {"947 63", "\n63\n", "| 63", "\"63\""},
        {"700", "947"}};
    check_shape(c);
  }
}

// Numbers of the body that stand in the head or foot band, alone on their line or beside a word:
// they follow no page sequence, so they stay, in every output.
TEST(RunningLines, BodyNumbersInTheBands) {
  const auto document = [](std::function<std::string()> special) {
    return [special](int n) {
      return n == 2 ? special() : prose(770, 20) + text(290, 30, 10, std::to_string(n));
    };
  };
  const ShapeCase cases[] = {
      {"a totals row past a rule",
       document([] {
         std::string page = prose(770, 6);
         const int last = rows(page, 60 + 14 * 14, 15);
         return page + rule(72, 450, last - 6) + text(72, last - 26, 10, "Total", 2) +
                text(400, last - 26, 10, "2561", 2);
       }),
       4,
       {},
       {"2561"}},
      {"a dash above the last count",
       document([] {
         std::string page = prose(770, 6);
         const int last = rows(page, 64 + 14 * 14, 15);
         return page + text(72, last - 14, 10, "Dry gauge") + text(400, last - 14, 10, "\\226") +
                text(72, last - 28, 10, "Low gauge") + text(400, last - 28, 10, "35");
       }),
       4,
       {},
       {"Low gauge", "35"},
       {"35"}},
      {"rows of uneven height, the last in the band",
       document([] {
         std::string page = prose(770, 6);
         const int heights[] = {14, 26, 14, 30, 14, 22, 14, 18};
         int y = 36;
         for (const int h : heights) y += h;
         for (int k = 0; k < 8; ++k) {
           page += text(72, y, 10, fmt::format("Station {}", static_cast<char>('A' + k)));
           page += text(400, y, 10, std::to_string(30 + 6 * k));
           y -= heights[k];
         }
         return page + text(72, y, 10, "Station Z") + text(400, y, 10, "77");
       }),
       4,
       {},
       {"Station Z", "77"}},
      {"a head row of one year over a rule",
       document([] {
         std::string page =
             text(72, 815, 10, "Measure", 2) + text(400, 815, 10, "2023", 2) + rule(72, 450, 808);
         for (int k = 0; k < 20; ++k) {
           page +=
               text(72, 790 - 14 * k, 10, fmt::format("Measure {}", static_cast<char>('A' + k)));
           page += text(400, 790 - 14 * k, 10, std::to_string(100 + 7 * k));
         }
         return page + prose(480, 10);
       }),
       4,
       {},
       {"2023"},
       {"2023"}},
      {"a footnote whose number hangs before its text",
       document([] {
         return prose(770, 20) + rule(72, 200, 50) + text(72, 34, 8, "1") +
                text(90, 34, 8, "Source: census 2020, table 4.");
       }),
       4,
       {},
       {"1 Source: census 2020, table 4."}},
      {"a lone total row in the band",
       document([] {
         std::string page = prose(770, 6);
         rows(page, 60 + 14 * 14, 15);
         return page + text(72, 34, 10, "Total") + text(400, 34, 10, "65");
       }),
       4,
       {},
       {"65"}},
  };
  for (const ShapeCase& c : cases) check_shape(c);
}

// A table's rows each drawn as one string, its cells held 0.3, 0.5 or 0.7 em apart by character
// spacing and the digits of a cell pulled together by kerning: every output reads them as it
// reads the same gaps made by TJ numbers, the cells apart.
TEST(CharacterSpacing, CellsApartReadAsTjGaps) {
  const char* const kStates[] = {"New Jersey", "New York", "Ohio", "Texas", "Utah", "Maine"};
  const auto row = [](int y, double em, std::string_view label, int k, bool by_numbers) {
    const std::string cells[] = {"0", "3462", std::to_string(4704 + k), "147"};
    std::string out = text(72, y, 10, label);
    const int gap = static_cast<int>(em * 1000 + 0.5);
    std::string array;
    for (const std::string& cell : cells) {
      if (by_numbers) {
        array += fmt::format("({}) -{} ", cell, gap);
        continue;
      }
      for (size_t i = 0; i < cell.size(); ++i) {
        array += fmt::format("({}) ", cell[i]);
        if (i + 1 < cell.size()) array += fmt::format("{} ", gap);
      }
    }
    const std::string spacing = by_numbers ? "0" : fmt::format("{}", em * 10);
    return out + fmt::format("BT /F1 10 Tf {} Tc 250 {} Td [{}] TJ 0 Tc ET\n", spacing, y, array);
  };
  for (const double em : {0.3, 0.5, 0.7}) {
    for (const int rotate : {0, 90, 270}) {
      Outputs read[2];
      for (const bool by_numbers : {false, true}) {
        std::vector<std::string> pages;
        for (int n = 1; n <= 2; ++n) {
          std::string page = prose(770, 10);
          for (int k = 0; k < 6; ++k) page += row(500 - 14 * k, em, kStates[k], k, by_numbers);
          pages.push_back(page + text(290, 30, 10, std::to_string(n)));
        }
        read[by_numbers] = outputs_of(pdf_of(pages, rotate));
      }
      const std::string where = fmt::format("{} em, /Rotate {}", em, rotate);
      EXPECT_NE(read[0].text.find("0 3462 4704 147"), std::string::npos) << where << read[0].text;
      EXPECT_NE(read[0].json.find("0 3462 4704 147"), std::string::npos) << where << read[0].json;
      EXPECT_EQ(read[0].md, read[1].md) << where;
      EXPECT_EQ(read[0].md_cleaned, read[1].md_cleaned) << where;
      EXPECT_EQ(read[0].text, read[1].text) << where;
      EXPECT_EQ(read[0].tables, read[1].tables) << where;
    }
  }
}

}  // namespace
}  // namespace tavlo::ffi::testing
