#include "tavlo/parser/pipeline/page_numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavlo::parser::page_numbers {
namespace {

using Edge = model::PageNumberMark::Edge;

TEST(PageValue, ReadsThePageOfANumber) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"12", 12},
      {" 12 ", 12},
      {"- 12 -", 12},
      {"\xE2\x80\x93 7 \xE2\x80\x93", 7},
      {"- iv -", 4},
      {"Page 7", 7},
      {"26/312", 26},
      {"3 of 12", 3},
      {"| 23", 23},
      {"1234567890", std::nullopt},
      {"Total", std::nullopt},
      {"", std::nullopt},
      {"- x7 -", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(page_value(c.text), c.value) << c.text;
}

model::PageNumberMark mark(const std::string& number, Edge edge, float depth,
                           std::vector<std::string> words, bool removed) {
  model::PageNumberMark m;
  m.x = 300;
  m.y = 800 - depth;
  m.text = number;
  m.number = number;
  m.words = std::move(words);
  m.edge = edge;
  m.depth = depth;
  m.size = 9;
  m.removed = removed;
  return m;
}

// Pages 1.. each holding the marks `make(n)` gives.
template <class Make>
std::vector<model::Page> pages_of(uint32_t count, Make make) {
  std::vector<model::Page> pages(count);
  for (uint32_t n = 1; n <= count; ++n) {
    pages[n - 1].number = n;
    pages[n - 1].number_marks = make(n);
  }
  return pages;
}

std::vector<bool> verdicts(const std::vector<model::Page>& pages, size_t mark) {
  std::vector<bool> out;
  for (const model::Page& page : pages) out.push_back(page.number_marks.at(mark).removed);
  return out;
}

TEST(Judge, NumbersThatStepWithThePagesBesideRepeatedWords) {
  // A foot of a title, a year and a page number at an offset of 116, on five pages: the page
  // kept all three; the page numbers go, the years stay.
  auto pages = pages_of(5, [](uint32_t n) {
    return std::vector<model::PageNumberMark>{
        mark(std::to_string(n + 116), Edge::kBottom, 30, {"efsa", "journal"}, false),
        mark("2009", Edge::kBottom, 30, {"efsa", "journal"}, false)};
  });
  EXPECT_EQ(judge(pages), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(verdicts(pages, 0), std::vector<bool>(5, true));
  EXPECT_EQ(verdicts(pages, 1), std::vector<bool>(5, false));
}

TEST(Judge, NumbersOffTheSequenceComeBack) {
  // Page numbers at the foot; on page 3 a total ("Total 65"), a footnote's number ("1 Source")
  // and a lone figure, which the page took: they follow no sequence, so they stay.
  auto pages = pages_of(5, [](uint32_t n) {
    std::vector<model::PageNumberMark> marks{mark(std::to_string(n), Edge::kBottom, 30, {}, true)};
    if (n == 3) {
      marks.push_back(mark("65", Edge::kBottom, 30, {"total"}, true));
      marks.push_back(mark("1", Edge::kBottom, 34, {"source", "census"}, true));
      marks.push_back(mark("77", Edge::kBottom, 36, {}, true));
    }
    return marks;
  });
  EXPECT_EQ(judge(pages), (std::vector<size_t>{2}));
  EXPECT_EQ(verdicts(pages, 0), std::vector<bool>(5, true));
  for (size_t m = 1; m < 4; ++m) {
    EXPECT_FALSE(pages[2].number_marks[m].removed) << m;
    EXPECT_TRUE(pages[2].number_marks[m].changed) << m;
  }
}

TEST(Judge, WordsMustRepeatAtTheSamePlace) {
  // A number at the offset most pages share, beside words no page near repeats there: a
  // footnote's number, not a running line's.
  auto pages = pages_of(4, [](uint32_t n) {
    std::vector<model::PageNumberMark> marks{mark(std::to_string(n), Edge::kTop, 20, {}, true)};
    if (n == 2) marks.push_back(mark("2", Edge::kBottom, 30, {"source", "census"}, false));
    return marks;
  });
  EXPECT_TRUE(judge(pages).empty());
  EXPECT_FALSE(pages[1].number_marks[1].removed);
  // The same words at the foot of the next page, the number stepping: a running foot.
  pages = pages_of(4, [](uint32_t n) {
    return std::vector<model::PageNumberMark>{
        mark(std::to_string(n + 10), Edge::kBottom, 30, {"working", "paper"}, false)};
  });
  EXPECT_EQ(judge(pages).size(), 4u);
  EXPECT_EQ(verdicts(pages, 0), std::vector<bool>(4, true));
  // Far from each other's place, they are no sequence.
  pages = pages_of(2, [](uint32_t n) {
    return std::vector<model::PageNumberMark>{
        mark(std::to_string(n + 10), Edge::kBottom, n == 1 ? 30.0f : 90.0f, {"paper"}, false)};
  });
  EXPECT_TRUE(judge(pages).empty());
}

TEST(Judge, OnlyClearEvidenceChangesThePagesJudgement) {
  // A number the page kept that steps with the pages at the offset most share, but at a place no
  // page near it shows one: it stays (a figure that happens to match).
  auto pages = pages_of(6, [](uint32_t n) {
    std::vector<model::PageNumberMark> marks{mark(std::to_string(n), Edge::kBottom, 30, {}, true)};
    if (n == 4) marks.push_back(mark("4", Edge::kTop, 40, {}, false));
    return marks;
  });
  EXPECT_TRUE(judge(pages).empty());
  EXPECT_FALSE(pages[3].number_marks[1].removed);
  // A number the page took on its line's words alone, that follows the sequence though no page
  // near it repeats those words: it stays taken.
  pages = pages_of(6, [](uint32_t n) {
    return std::vector<model::PageNumberMark>{
        mark(std::to_string(n), Edge::kBottom, 30, {n == 3 ? "preface" : "manual"}, true)};
  });
  EXPECT_TRUE(judge(pages).empty());
  EXPECT_EQ(verdicts(pages, 0), std::vector<bool>(6, true));
  // A number the page took, off the sequence, far from where the sequence stands and on a page
  // that shows no number of it: it stays taken.
  pages = pages_of(20, [](uint32_t n) {
    std::vector<model::PageNumberMark> marks;
    if (n < 10) marks.push_back(mark(std::to_string(n), Edge::kBottom, 30, {}, true));
    if (n == 19) marks.push_back(mark("65", Edge::kTop, 20, {}, true));
    return marks;
  });
  EXPECT_TRUE(judge(pages).empty());
  EXPECT_TRUE(pages[18].number_marks[0].removed);
  // Sheets showing two pages side by side, their numbers at the foot: each pair steps two a
  // sheet, and every number stays taken.
  pages = pages_of(6, [](uint32_t n) {
    return std::vector<model::PageNumberMark>{
        mark(std::to_string(2 * n - 1), Edge::kBottom, 30, {}, true),
        mark(std::to_string(2 * n), Edge::kBottom, 30, {}, true)};
  });
  EXPECT_TRUE(judge(pages).empty());
  // A number beside a footnote's words on a page of a document numbered one a page: no sheet of
  // two pages is made of it by a later page's number that happens to be twice its page less it.
  pages = pages_of(5, [](uint32_t n) {
    std::vector<model::PageNumberMark> marks{mark(std::to_string(n), Edge::kBottom, 30, {}, true)};
    if (n == 3) marks.push_back(mark("1", Edge::kBottom, 34, {"source"}, true));
    return marks;
  });
  EXPECT_EQ(judge(pages), (std::vector<size_t>{2}));
  EXPECT_FALSE(pages[2].number_marks[1].removed);
}

TEST(Judge, WithoutASequenceThePagesJudgementStands) {
  // Lone numbers the pages took, none following another: nothing shows they are not page
  // numbers.
  auto pages = pages_of(3, [](uint32_t n) {
    return std::vector<model::PageNumberMark>{
        mark(std::to_string(n * 7), Edge::kBottom, 30, {}, true)};
  });
  EXPECT_TRUE(judge(pages).empty());
  EXPECT_EQ(verdicts(pages, 0), std::vector<bool>(3, true));
  // A document of one page keeps its page's judgement.
  pages = pages_of(1, [](uint32_t) {
    return std::vector<model::PageNumberMark>{mark("65", Edge::kBottom, 30, {"total"}, true)};
  });
  EXPECT_TRUE(judge(pages).empty());
  EXPECT_TRUE(pages[0].number_marks[0].removed);
}

std::string text_of(const model::Block& block) {
  std::string out;
  block.append_plain_text(out);
  return out;
}

TEST(TakeOutInPlace, RemovesTheNumberFromItsParagraph) {
  const auto page_with = [](std::vector<std::string> texts, float top) {
    model::Page page;
    page.number = 4;
    for (std::string& t : texts) {
      model::Block block{model::Paragraph::with_text(std::move(t))};
      block.place = model::BlockPlace{top, top - 10, 9, 72, 540};
      page.elements.push_back(std::move(block));
      top -= 100;
    }
    return page;
  };
  const auto taken = [](model::PageNumberMark m) {
    m.removed = true;
    m.changed = true;
    return m;
  };
  // At the end, at the start, in the middle; a paragraph of the number alone goes.
  struct Case {
    std::string text;
    std::string left;
  };
  const Case cases[] = {
      {"Chapter 5: Arrays and matrices 21", "Chapter 5: Arrays and matrices"},
      {"21 gnuplot 5.4 CONTENTS", "gnuplot 5.4 CONTENTS"},
      {"ECB Working Paper No 1299 21 February 2011", "ECB Working Paper No 1299 February 2011"},
      {"21", ""}};
  for (const Case& c : cases) {
    model::Page page = page_with({c.text, "Body 21 times"}, 760);
    model::PageNumberMark m = taken(mark("21", Edge::kTop, 40, {}, false));
    m.y = 755;
    page.number_marks = {m};
    ASSERT_TRUE(take_out_in_place(page)) << c.text;
    if (c.left.empty()) {
      ASSERT_EQ(page.elements.size(), 1u);
    } else {
      EXPECT_EQ(text_of(page.elements.at(0)), c.left);
    }
    EXPECT_EQ(text_of(page.elements.back()), "Body 21 times");
  }
  // Twice in its paragraph: the page keeps it, as it judged.
  model::Page page = page_with({"21 Chapter 21"}, 760);
  model::PageNumberMark m = taken(mark("21", Edge::kTop, 40, {}, false));
  m.y = 755;
  page.number_marks = {m};
  EXPECT_TRUE(take_out_in_place(page));
  EXPECT_EQ(text_of(page.elements.at(0)), "21 Chapter 21");
  EXPECT_FALSE(page.number_marks[0].removed);
  EXPECT_FALSE(page.number_marks[0].changed);
  // A number the page took that must come back: laid out again, the page left as it is.
  page.number_marks[0].changed = true;
  EXPECT_FALSE(take_out_in_place(page));
  EXPECT_EQ(text_of(page.elements.at(0)), "21 Chapter 21");
}

model::TableCell cell(std::string text) { return model::TableCell::text(std::move(text)); }

TEST(TakeOutInPlace, RemovesTheNumberFromATablesCell) {
  // A running head read as a table's head row over an argument list: the number goes from its
  // cell and the table stays as it was read; a row left empty goes, and a number also among the
  // table's figures stays.
  const auto page_with = [](std::vector<model::TableRow> rows) {
    model::Table table;
    table.rows = std::move(rows);
    table.header_rows = 1;
    table.rows.front().is_header = true;
    model::Block block{std::move(table)};
    block.place = model::BlockPlace{760, 600, 9, 72, 540};
    model::Page page;
    page.number = 40;
    page.elements.push_back(std::move(block));
    model::PageNumberMark m = mark("1155", Edge::kTop, 40, {"grid", "raster"}, true);
    m.changed = true;
    m.x = 500;
    m.y = 755;
    page.number_marks = {m};
    return page;
  };
  model::Page page = page_with(
      {{{cell("grid.raster"), cell("1155")}}, {{cell("vp"), cell("A Grid viewport object")}}});
  ASSERT_TRUE(take_out_in_place(page));
  const auto& table = std::get<model::Table>(page.elements.at(0).value);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].plain_text(), "grid.raster\t");
  EXPECT_EQ(table.rows[1].plain_text(), "vp\tA Grid viewport object");
  EXPECT_EQ(table.header_rows, 1);

  page = page_with({{{cell(""), cell("1155")}}, {{cell("vp"), cell("object")}}});
  ASSERT_TRUE(take_out_in_place(page));
  const auto& rest = std::get<model::Table>(page.elements.at(0).value);
  ASSERT_EQ(rest.rows.size(), 1u);
  EXPECT_EQ(rest.rows[0].plain_text(), "vp\tobject");
  EXPECT_EQ(rest.header_rows, 0);

  page = page_with({{{cell("grid.raster"), cell("1155")}}, {{cell("total"), cell("1155")}}});
  ASSERT_TRUE(take_out_in_place(page));
  EXPECT_EQ(std::get<model::Table>(page.elements.at(0).value).rows[0].plain_text(),
            "grid.raster\t1155");
}

}  // namespace
}  // namespace tavlo::parser::page_numbers
