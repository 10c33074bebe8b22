#include "tavlo/render/margins.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fmt/format.h"

namespace tavlo::render::margins {
namespace {

using model::BlockPlace;
using model::Page;
using model::Paragraph;
using model::VisibleArea;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::optional<VisibleArea> kLetter = VisibleArea{0, 792};
const std::optional<VisibleArea> kA4 = VisibleArea{0, 841.89f};

TEST(LoneNumber, ReadsWhatTheCleanupTakesForAPageNumberLine) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {
      {"12", 12},
      {" \t12\n", 12},
      {"- 12 -", 12},
      {"\u20137\u2013", 7},
      {"\u2014 12 \u2014", 12},
      {"\u201412", 12},
      {"- 12", 12},
      {"12 -", 12},
      {"12-", 12},
      {"0", 0},
      {"007", 7},
      {"123456789", 123456789},
      // Arabic-Indic digits, as the clean-up's \d takes them.
      {"\u0661\u0662", 12},
      {"-12", std::nullopt},
      {"1234567890", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"3/12", std::nullopt},
      {"Page 3", std::nullopt},
      {"iv", std::nullopt},
      {"- iv -", 4},
      {"\u2013XII\u2013", 12},
      {"\u2014 mmxxiv \u2014", 2024},
      {"- iv", std::nullopt},
      {"iv -", std::nullopt},
      {"- iV -", std::nullopt},
      {"- iiii -", std::nullopt},
      {"- vx -", std::nullopt},
      {"- mid -", std::nullopt},
      {"- -", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lone_number(c.text), c.value) << c.text;
}

// A block of text, placed or not.
struct Spot {
  std::string text;
  std::optional<BlockPlace> place;
};

Page page_of(uint32_t number, std::optional<VisibleArea> area, const std::vector<Spot>& spots) {
  Page page;
  page.number = number;
  page.visible_area = area;
  for (const Spot& spot : spots) {
    model::Block block{Paragraph::with_text(spot.text)};
    block.place = spot.place;
    page.elements.push_back(std::move(block));
  }
  return page;
}

// Prose down a Letter page, and a number alone at its top or bottom.
Spot prose() { return {"Prose.", BlockPlace{700, 300, 10}}; }
Spot top(std::string text) { return {std::move(text), BlockPlace{760, 750, 10}}; }
Spot bottom(std::string text) { return {std::move(text), BlockPlace{64, 54, 10}}; }

// Letter pages numbered from 1, each of prose and the spots given for it.
std::vector<Page> letter_pages(const std::vector<std::vector<Spot>>& pages) {
  std::vector<Page> out;
  for (size_t i = 0; i < pages.size(); ++i) {
    out.push_back(page_of(static_cast<uint32_t>(i + 1), kLetter, pages[i]));
  }
  return out;
}

using Found = PageNumbers::Found;

// A number is a page number by what it is across the document: the block nearest the top or
// bottom edge of its page, alone of its kind on that row, with a value that follows the sequence
// of such numbers at that edge. Where on the page it stands plays no part.
TEST(PageNumbers, FollowTheDocumentsSequence) {
  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::vector<Found> found;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"numbers at the bottom, ten ahead of the pages",
       letter_pages({{prose(), bottom("11")}, {prose(), bottom("12")}, {prose(), bottom("13")}}),
       {{1, 1}, {2, 1}, {3, 1}}});
  // LaTeX on A4: the body ends 169 points above the bottom edge, the number 30 points lower, in
  // the body's size; at 12 points it stands closer to the body than two of its sizes.
  {
    std::vector<Page> pages;
    for (uint32_t n = 1; n <= 3; ++n) {
      pages.push_back(page_of(
          n, kA4,
          {{"Prose.", BlockPlace{732, 169, 12}}, {std::to_string(n), BlockPlace{151, 139, 12}}}));
    }
    cases.push_back({"LaTeX's A4 footer", pages, {{1, 1}, {2, 1}, {3, 1}}});
  }
  // One leading under the last line, as close as the body's own lines.
  {
    std::vector<Page> pages;
    for (uint32_t n = 1; n <= 3; ++n) {
      pages.push_back(page_of(
          n, kLetter,
          {{"Prose.", BlockPlace{700, 100, 10}}, {std::to_string(n + 4), BlockPlace{98, 88, 10}}}));
    }
    cases.push_back({"a footer at the body's leading", pages, {{1, 1}, {2, 1}, {3, 1}}});
  }
  cases.push_back(
      {"a running head beside its number",
       letter_pages(
           {{{"Chapter 1", BlockPlace{744, 734, 10}}, {"3", BlockPlace{744, 734, 10}}, prose()},
            {{"4", BlockPlace{744, 734, 10}}, {"Chapter 1", BlockPlace{745, 734, 11}}, prose()}}),
       {{1, 1}, {2, 0}}});
  cases.push_back({"a year opening the body, numbers at the bottom",
                   letter_pages({{prose(), bottom("1")},
                                 {top("1807"), prose(), bottom("2")},
                                 {prose(), bottom("3")},
                                 {top("1812"), prose(), bottom("4")}}),
                   {{1, 1}, {2, 2}, {3, 1}, {4, 2}}});
  cases.push_back({"numbers first and last on pages without page numbers",
                   letter_pages({{top("250"), prose(), bottom("1200")},
                                 {top("36"), prose(), bottom("4100")},
                                 {top("77"), prose(), bottom("980")},
                                 {top("5"), prose(), bottom("61")}}),
                   {}});
  cases.push_back({"a number above or below another block is no page number",
                   letter_pages({{prose(), {"1", BlockPlace{200, 190, 10}}, bottom("Notes")},
                                 {{"Notes", BlockPlace{770, 760, 10}}, top("2"), prose()}}),
                   {}});
  cases.push_back({"two numbers level at the edge are figures",
                   letter_pages({{prose(), bottom("1"), {"2", BlockPlace{64, 54, 10}}},
                                 {prose(), bottom("2"), {"4", BlockPlace{66, 55, 10}}}}),
                   {}});
  // Numbering that starts again in each chapter, a page without a number inside a chapter.
  cases.push_back({"counting up from the neighbours, over a page without a number",
                   letter_pages({{prose(), bottom("1")},
                                 {prose(), bottom("2")},
                                 {prose(), bottom("1")},
                                 {prose(), bottom("2")},
                                 {prose()},
                                 {prose(), bottom("4")},
                                 {prose(), bottom("1")},
                                 {prose(), bottom("2")}}),
                   {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}, {7, 1}, {8, 1}}});
  // Where the other pages carry their numbers in a running footer's line, the lone number counts
  // up from those.
  cases.push_back({"counting up from a running footer's number",
                   letter_pages({{prose(), bottom("4 Census Bureau")},
                                 {prose(), bottom("Census Bureau 5")},
                                 {prose(), bottom("6"), {"Census Bureau", BlockPlace{66, 54, 10}}},
                                 {prose(), bottom("Census Bureau 8")}}),
                   {{3, 1}}});
  // Two pages between them is too far; an offset held by only half the numbers is no shared one.
  cases.push_back({"numbers three pages apart, offsets held by half",
                   letter_pages({{prose(), bottom("6")},
                                 {prose()},
                                 {prose()},
                                 {prose(), bottom("9")},
                                 {prose()},
                                 {prose(), bottom("106")},
                                 {prose()},
                                 {prose()},
                                 {prose(), bottom("109")}}),
                   {}});
  // The top and the bottom each keep their own sequence.
  cases.push_back({"numbers at different edges do not count up from each other",
                   letter_pages({{prose(), bottom("20")}, {top("21"), prose()}}),
                   {}});
  cases.push_back({"a shared offset outvotes the stray numbers",
                   letter_pages({{prose(), bottom("3")},
                                 {prose(), bottom("4")},
                                 {prose(), bottom("1999")},
                                 {prose(), bottom("6")},
                                 {prose(), bottom("4")}}),
                   {{1, 1}, {2, 1}, {4, 1}}});
  // With no offset shared, a page's own number is its page number; a lone other number is not.
  cases.push_back(
      {"a one-page document's own number", letter_pages({{prose(), bottom("1")}}), {{1, 1}}});
  // A document of one page shows no more of its sequence than that page's number.
  cases.push_back({"a one-page document's number, whatever its value",
                   letter_pages({{prose(), bottom("1234")}}),
                   {{1, 1}}});
  cases.push_back({"a year opening a one-page document numbered at its foot",
                   letter_pages({{top("1807"), prose(), bottom("1")}}),
                   {{1, 2}}});
  cases.push_back({"a year at the top of one page of many",
                   letter_pages({{prose()}, {prose()}, {top("1807"), prose()}, {prose()}}),
                   {}});
  cases.push_back({"a dashed number", letter_pages({{top("- 1 -"), prose()}}), {{1, 0}}});
  cases.push_back({"a page of nothing but its number",
                   letter_pages({{{"1", BlockPlace{411, 400, 10}}}}),
                   {{1, 0}}});
  cases.push_back(
      {"a crop box away from the origin",
       {page_of(1, VisibleArea{100, 892},
                {{"Prose.", BlockPlace{800, 400, 10}}, {"1", BlockPlace{150, 140, 10}}}),
        page_of(2, VisibleArea{100, 892},
                {{"Prose.", BlockPlace{800, 400, 10}}, {"7", BlockPlace{150, 140, 10}}})},
       {{1, 1}}});
  // Pages the extraction did not place, and blocks it did not place, have no edges.
  cases.push_back({"pages without a visible area",
                   {page_of(1, std::nullopt, {prose(), bottom("1")}),
                    page_of(2, VisibleArea{792, 0}, {prose(), bottom("2")}),
                    page_of(3, VisibleArea{0, kNaN}, {prose(), bottom("3")})},
                   {}});
  cases.push_back({"blocks without a place",
                   letter_pages({{prose(), bottom("1"), {"9", std::nullopt}},
                                 {prose(), {"2", BlockPlace{kNaN, 54, 10}}}}),
                   {{1, 1}}});
  // An index page's number taken into the first row of the table of columns below it: that row
  // reads as a line of its own in plain text. A table whose first row is a number out of the
  // sequence, and one whose number row is its last but stands at the top, stay tables.
  {
    const auto table_of = [](std::vector<std::string> rows) {
      model::Table table;
      for (std::string& text : rows) {
        model::TableCell cell;
        cell.content.push_back(Paragraph::with_text(std::move(text)));
        model::TableRow row;
        row.cells.push_back(std::move(cell));
        row.cells.emplace_back();
        table.rows.push_back(std::move(row));
      }
      return table;
    };
    const auto at_top = [](model::Table table) {
      model::Block block{std::move(table)};
      block.place = BlockPlace{760, 600, 10};
      return block;
    };
    std::vector<Page> pages =
        letter_pages({{top("5"), prose()}, {prose()}, {top("7"), prose()}, {prose()}, {prose()}});
    pages[1].elements.push_back(at_top(table_of({"6", "jitter, 310", "JohnsonJohnson, 754"})));
    pages[3].elements.push_back(at_top(table_of({"1807", "Harvest"})));
    pages[4].elements.push_back(at_top(table_of({"jitter, 310", "9"})));
    cases.push_back(
        {"an index page's number in its table's first row", pages, {{1, 0}, {2, 1}, {3, 0}}});
  }
  cases.push_back({"a size that is not a number",
                   letter_pages({{prose(), {"1", BlockPlace{64, 54, kNaN}}}}),
                   {{1, 1}}});
  for (const Case& c : cases) {
    EXPECT_EQ(PageNumbers(c.pages).found(), c.found) << c.name;
  }
}

// A page number stands in the margin, at the place its sequence holds, and counts with the pages
// in the ways documents count them; a document of one page has no sequence, and only its margin
// tells.
TEST(PageNumbers, JudgedAsTheMarginSequence) {
  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::vector<Found> found;
  };
  const auto at = [](std::string text, float bottom) {
    return Spot{std::move(text), BlockPlace{bottom + 10, bottom, 10}};
  };
  // Prose down to just above the foot, at the leading of its lines.
  const Spot low_prose{"Prose.", BlockPlace{700, 100, 10}};
  std::vector<Case> cases;
  cases.push_back({"a title page's year at a quarter of the height",
                   letter_pages({{{"Annual Report", BlockPlace{600, 580, 20}}, at("2023", 198)}}),
                   {}});
  cases.push_back(
      {"a year ending a note at 70 % of the height, a page number at the foot",
       letter_pages({{{"Prose.", BlockPlace{760, 600, 10}}, at("1999", 554), bottom("1")}}),
       {{1, 2}}});
  cases.push_back({"a total set apart mid-page", letter_pages({{prose(), at("1999", 270)}}), {}});
  cases.push_back({"a total under the body at its leading, near the foot",
                   letter_pages({{low_prose, at("1999", 88)}}),
                   {}});
  cases.push_back(
      {"a foot's number set apart", letter_pages({{low_prose, at("17", 60)}}), {{1, 1}}});
  // LaTeX on Letter paper: a short last page, its number a line higher than a fifth of the page.
  cases.push_back({"a foot's number a line beyond the outer fifth",
                   letter_pages({{{"Prose.", BlockPlace{700, 400, 10}}, at("16", 163)}}),
                   {{1, 1}}});
  cases.push_back({"a foot's number two lines beyond the outer fifth",
                   letter_pages({{{"Prose.", BlockPlace{700, 400, 10}}, at("16", 185)}}),
                   {}});
  cases.push_back(
      {"a page of nothing but a number not its own", letter_pages({{at("2", 400)}}), {}});
  cases.push_back({"a head's number and a foot's year on one page",
                   {page_of(3, kLetter, {top("3"), prose(), bottom("2024")})},
                   {{3, 0}}});
  cases.push_back({"a head's number and a foot's year as far from the page's own",
                   {page_of(3, kLetter, {top("1"), prose(), bottom("5")})},
                   {}});
  {
    std::vector<std::vector<Spot>> pages;
    for (int n = 1; n <= 9; ++n) pages.push_back({low_prose, at("7", 88)});
    cases.push_back({"a constant at every foot, also on its own page", letter_pages(pages), {}});
  }
  {
    // Numbers in the head, and a count alone lower down, each page's lowest block.
    std::vector<std::vector<Spot>> mid;
    std::vector<std::vector<Spot>> low;
    for (int n = 1; n <= 6; ++n) {
      mid.push_back({top(std::to_string(n)),
                     {"Prose.", BlockPlace{700, 400, 10}},
                     at(std::to_string(1950 + n), 300)});
      low.push_back({top(std::to_string(n)),
                     {"Prose.", BlockPlace{700, 400, 10}},
                     at(std::to_string(1950 + n), 150)});
    }
    cases.push_back({"a second count mid-page",
                     letter_pages(mid),
                     {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}});
    cases.push_back({"a second count in the margin of pages numbered at the head",
                     letter_pages(low),
                     {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}});
  }
  {
    std::vector<std::vector<Spot>> pages;
    for (int n = 1; n <= 4; ++n) {
      pages.push_back({prose(),
                       bottom(std::to_string(2 * n - 1)),
                       {std::to_string(2 * n), BlockPlace{64, 54, 10}}});
    }
    cases.push_back({"two-up sheets",
                     letter_pages(pages),
                     {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}, {4, 2}}});
    cases.push_back({"a two-up sheet alone", {page_of(3, kLetter, pages[2])}, {{3, 1}, {3, 2}}});
  }
  {
    std::vector<std::vector<Spot>> pages;
    for (const int n : {1, 1, 1, 1, 2, 2, 3, 4, 4, 4, 5}) {
      pages.push_back({prose(), bottom(std::to_string(n))});
    }
    std::vector<Found> found;
    for (uint32_t p = 1; p <= 11; ++p) found.push_back({p, 1});
    cases.push_back({"slides built up step by step", letter_pages(pages), found});
    // A repeat that never goes up by one is a constant.
    pages.resize(4);
    cases.push_back({"a number repeated and never counting", letter_pages(pages), {}});
  }
  cases.push_back({"a number of the sequence away from its place",
                   letter_pages({{prose(), bottom("11")},
                                 {prose(), bottom("12")},
                                 {prose(), at("13", 150)},
                                 {prose(), bottom("14")}}),
                   {{1, 1}, {2, 1}, {4, 1}}});
  for (const Case& c : cases) {
    EXPECT_EQ(PageNumbers(c.pages).found(), c.found) << c.name;
  }
}

// Front matter numbered in its own style before the body's sequence, as groff's -ms sets a
// contents page "- i -" before "-1-", "-2-" with no number on the first page of the body: the
// page before the sequence, at its place and in its size, numbered no higher than its page.
TEST(PageNumbers, FrontMatterBeforeTheSequence) {
  struct Case {
    const char* name;
    std::vector<Spot> front;
    // The pages of the body before its first number, each without one.
    int gap;
    std::vector<Found> found;
  };
  const Spot larger{"- i -", BlockPlace{760, 736, 24}};
  const Spot lower{"- i -", BlockPlace{730, 720, 10}};
  const Case cases[] = {
      {"a contents page numbered - i -", {top("- i -"), prose()}, 1, {{1, 0}}},
      {"upper-case numerals", {top("- I -"), prose()}, 1, {{1, 0}}},
      {"two body pages without a number", {top("- i -"), prose()}, 2, {}},
      {"front matter numbered iii on its first page", {top("- iii -"), prose()}, 1, {}},
      {"digits before digits, counting from nothing", {top("- 1 -"), prose()}, 1, {}},
      {"a larger numeral at the place", {larger, prose()}, 1, {}},
      {"a numeral lower down the page", {lower, prose()}, 1, {}},
  };
  for (const Case& c : cases) {
    // The front page, then the body, numbered at the head by its own pages from "-{gap + 1}-".
    std::vector<std::vector<Spot>> pages{c.front};
    std::vector<Found> found = c.found;
    for (int n = 1; n <= c.gap + 4; ++n) {
      pages.push_back({prose()});
      if (n <= c.gap) continue;
      pages.back().insert(pages.back().begin(), top(fmt::format("-{}-", n)));
      found.push_back({static_cast<uint32_t>(pages.size()), 0});
    }
    EXPECT_EQ(PageNumbers(letter_pages(pages)).found(), found) << c.name;
  }
  // A numeral after the sequence has begun is a chapter's or a plate's: it counts from nothing.
  EXPECT_EQ(PageNumbers(letter_pages({{top("-1-"), prose()},
                                      {top("-2-"), prose()},
                                      {top("- I -"), prose()},
                                      {top("-4-"), prose()},
                                      {top("-5-"), prose()}}))
                .found(),
            (std::vector<Found>{{1, 0}, {2, 0}, {4, 0}, {5, 0}}));
}

// Which blocks the writers mark as the page's body: the placed ones that are not page numbers.
// A page written alone is judged as a page of its document.
// Numbers beside the body in an outer side margin, on Letter pages whose width is known: they
// count with the pages as a head's or a foot's do, on one side or on alternating sides.
TEST(PageNumbers, BesideTheBody) {
  const VisibleArea letter{0, 792, 0, 612};
  const BlockPlace body{700, 100, 10, 72, 540};
  const auto at = [](float left, float top = 400) {
    return BlockPlace{top, top - 10, 10, left, left + 10};
  };
  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::vector<Found> found;
  };
  const auto pages = [&](auto spots, uint32_t count = 3) {
    std::vector<Page> out;
    for (uint32_t n = 1; n <= count; ++n) out.push_back(page_of(n, letter, spots(n)));
    return out;
  };
  const auto number = [](uint32_t n, BlockPlace place) { return Spot{std::to_string(n), place}; };
  const Case cases[] = {
      {"on the right",
       pages([&](uint32_t n) {
         return std::vector<Spot>{{"Prose.", body}, number(n, at(570))};
       }),
       {{1, 1}, {2, 1}, {3, 1}}},
      {"on alternating sides, a line apart in height",
       pages([&](uint32_t n) {
         return std::vector<Spot>{{"Prose.", body},
                                  number(n, n % 2 == 1 ? at(570, 400) : at(30, 412))};
       }),
       {{1, 1}, {2, 1}, {3, 1}}},
      {"within the body's width",
       pages([&](uint32_t n) {
         return std::vector<Spot>{{"Prose.", body}, number(n, at(520))};
       }),
       {}},
      {"nearer the middle than the outer quarter of the width",
       pages([&](uint32_t n) {
         const BlockPlace narrow{700, 100, 10, 72, 300};
         return std::vector<Spot>{{"Prose.", narrow}, number(n, at(420))};
       }),
       {}},
      {"a constant",
       pages([&](uint32_t) {
         return std::vector<Spot>{{"Prose.", body}, number(7, at(570))};
       }),
       {}},
      // The head's sequence holds its pages; beside it, a count is the body's.
      {"beside a head's page numbers",
       pages([&](uint32_t n) {
         return std::vector<Spot>{{std::to_string(n), BlockPlace{760, 750, 10, 300, 310}},
                                  {"Prose.", body},
                                  number(n + 10, at(570))};
       }),
       {{1, 0}, {2, 0}, {3, 0}}},
      {"a page whose width is not known",
       {page_of(1, kLetter, {{"Prose.", body}, number(1, at(570))}),
        page_of(2, kLetter, {{"Prose.", body}, number(2, at(570))})},
       {}},
      {"a block without a reach on its page",
       pages([&](uint32_t n) {
         return std::vector<Spot>{
             {"Prose.", body}, {"Note.", BlockPlace{300, 200, 10}}, number(n, at(570))};
       }),
       {}},
      // One page: the outer fifth of the width, apart across from the body by more than a line.
      {"one page, out in the margin",
       pages(
           [&](uint32_t) {
             return std::vector<Spot>{{"Prose.", body}, number(1, at(570))};
           },
           1),
       {{1, 1}}},
      {"one page, close to the body",
       pages(
           [&](uint32_t) {
             return std::vector<Spot>{{"Prose.", body}, number(1, at(550))};
           },
           1),
       {}},
      {"one page, within the outer quarter only",
       pages(
           [&](uint32_t) {
             const BlockPlace narrow{700, 100, 10, 72, 400};
             return std::vector<Spot>{{"Prose.", narrow}, number(1, at(480))};
           },
           1),
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PageNumbers(c.pages).found(), c.found) << c.name;
}

TEST(PageNumbers, BodyBlocks) {
  const std::vector<Page> pages = letter_pages({{prose(), bottom("11"), {"x", std::nullopt}},
                                                {prose(), bottom("12")},
                                                {prose(), bottom("3")},
                                                {prose(), bottom("14")}});
  const PageNumbers numbers(pages);
  EXPECT_EQ(numbers.body_blocks(pages[0]), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(numbers.body_blocks(pages[2]), (std::vector<bool>{true, true}));
  // A copy of page 2, and page 3 judged alone, where its "3" would be its own number.
  const Page copy = pages[1];
  EXPECT_EQ(numbers.body_blocks(copy), (std::vector<bool>{true, false}));
  EXPECT_EQ(PageNumbers(std::span(&pages[2], 1)).body_blocks(pages[2]),
            (std::vector<bool>{true, false}));
  // A page that is none of the document's, and one without a visible area.
  EXPECT_EQ(numbers.body_blocks(page_of(9, kLetter, {prose(), bottom("19")})),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(numbers.body_blocks(page_of(1, std::nullopt, {prose(), bottom("11")})),
            (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace tavlo::render::margins
