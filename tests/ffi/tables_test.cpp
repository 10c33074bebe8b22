/*
 * Checks the C functions tavlo_tables and tavlo_page_stats by comparing the JSON they return with
 * exact text. Each test builds a model::Document in memory, wraps it with hold and passes the raw
 * pointer on, while take turns the returned string into an optional that can be compared or tested
 * for presence. A refused call is expected to return null, and last_error is then read for the
 * code and message. Pages are given numbers that differ from their positions, so a lookup by index
 * would be noticed.
 */
#include <gtest/gtest.h>

#include <string>

#include "ffi/held.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

// One inner list makes one row and one string makes one text cell, so {{"a", "b"}} is a single row
// of two cells. Spans and the caption keep their defaults.
model::Table table(std::initializer_list<std::initializer_list<const char*>> rows) {
  model::Table t;
  for (const auto& row : rows) {
    model::TableRow r;
    for (const char* cell : row) r.cells.push_back(model::TableCell::text(cell));
    t.rows.push_back(std::move(r));
  }
  return t;
}

// The index starts again at 1 on each page and counts tables alone: the paragraph between the two
// tables on page 3 does not move the second one to 3. The page value is the page's own number,
// here 3 and 5, not its place in the list.
TEST(TableExport, EntriesCountTablesPerPage) {
  model::Document document;
  document.pages.push_back(text_page(3, {"before"}));
  document.pages[0].elements.emplace_back(table({{"a", "b"}}));
  document.pages[0].elements.emplace_back(model::Paragraph::with_text("between"));
  // Two layers of escaping meet here. The delimited text doubles the quotes and wraps the cell,
  // giving "say ""hi""", and the JSON string then puts a backslash before each of those quotes.
  document.pages[0].elements.emplace_back(table({{"x,y", "say \"hi\""}, {"1", "2"}}));
  document.pages.push_back(text_page(5, {}));
  document.pages[1].elements.emplace_back(table({{"tab\there"}}));
  Handle doc = hold(document);

  EXPECT_EQ(take(tavlo_tables(doc.get(), 0)),
            std::optional<std::string>(
                R"([{"index":1,"page":3,"text":"a,b\r\n"},)"
                R"({"index":2,"page":3,"text":"\"x,y\",\"say \"\"hi\"\"\"\r\n1,2\r\n"},)"
                R"({"index":1,"page":5,"text":"tab\there\r\n"}])"));
  // Any non-zero value picks the tab.
  for (int32_t tsv : {1, -1, 7}) {
    // With a tab as delimiter the need for quotes changes sides: x,y is written plain, while the
    // cell that holds a tab is now wrapped. The cell with quote marks is wrapped under both
    // delimiters.
    EXPECT_EQ(take(tavlo_tables(doc.get(), tsv)),
              std::optional<std::string>(
                  R"([{"index":1,"page":3,"text":"a\tb\r\n"},)"
                  R"({"index":2,"page":3,"text":"x,y\t\"say \"\"hi\"\"\"\r\n1\t2\r\n"},)"
                  R"({"index":1,"page":5,"text":"\"tab\there\"\r\n"}])"));
  }

  // A document without tables gives an empty array; null is what a failed call returns, so the two
  // cases stay apart.
  Handle none = hold(model::Document{});
  EXPECT_EQ(take(tavlo_tables(none.get(), 0)), std::optional<std::string>("[]"));
  EXPECT_EQ(take(tavlo_tables(none.get(), 1)), std::optional<std::string>("[]"));
  EXPECT_EQ(tavlo_tables(nullptr, 0), nullptr);
  EXPECT_EQ(last_error(), (LastError{100, "document is null"}));
}

TEST(PageStatsExport, SixteenKeysOfThePageWithThatNumber) {
  model::Document document;
  document.pages.push_back(text_page(4, {}));
  document.pages.push_back(text_page(6, {}));
  // The reference stays valid because no page is added after this line; another push_back could
  // move the pages.
  model::Page& p = document.pages[1];
  p.rotation = 90;
  p.ambiguous_layout_regions = 1;
  p.column_count = 2;
  p.form_op_count = 3;
  // 0.1 has no exact float, and the nearest one widened to double prints as 0.10000000149011612,
  // which is the text expected below.
  p.image_coverage = 0.1f;
  p.image_op_count = 4;
  p.ocr_text_suppressed = true;
  p.reading_regions = 5;
  p.rotated_text_runs = 6;
  p.ruled_grids = 7;
  p.ruled_tables = 8;
  p.suppressed_text_runs = 9;
  p.text_op_count = 10;
  p.undecodable_content_streams = 11;
  p.unsupported_image_count = 12;  // not part of the object
  // The quote mark in the name must come out escaped in the JSON, and the reason is written in
  // snake case, not as the enumerator is spelled.
  p.unreadable_fonts.push_back({"F\"1", model::UnreadableFontReason::BinaryDensity, 13});
  p.unreadable_fonts.push_back({"F2", model::UnreadableFontReason::CompositeUnresolved, 0});
  Handle doc = hold(document);

  EXPECT_EQ(take(tavlo_page_stats(doc.get(), 6)),
            std::optional<std::string>(
                R"({"ambiguous_layout_regions":1,"column_count":2,"form_op_count":3,)"
                R"("image_coverage":0.10000000149011612,"image_op_count":4,)"
                R"("ocr_text_suppressed":true,"page":6,"reading_regions":5,)"
                R"("rotated_text_runs":6,"rotation":90,"ruled_grids":7,"ruled_tables":8,)"
                R"("suppressed_text_runs":9,"text_op_count":10,"undecodable_content_streams":11,)"
                R"("unreadable_fonts":[{"name":"F\"1","reason":"binary_density","runs":13},)"
                R"({"name":"F2","reason":"composite_unresolved","runs":0}]})"));
  // A page left at its defaults still lists every key, with 0, false or an empty array; no key is
  // dropped for being zero.
  EXPECT_EQ(take(tavlo_page_stats(doc.get(), 4)),
            std::optional<std::string>(
                R"({"ambiguous_layout_regions":0,"column_count":0,"form_op_count":0,)"
                R"("image_coverage":0.0,"image_op_count":0,"ocr_text_suppressed":false,)"
                R"("page":4,"reading_regions":0,"rotated_text_runs":0,"rotation":0,)"
                R"("ruled_grids":0,"ruled_tables":0,"suppressed_text_runs":0,"text_op_count":0,)"
                R"("undecodable_content_streams":0,"unreadable_fonts":[]})"));
}

TEST(PageStatsExport, CoverageForms) {
  struct Case {
    float coverage;
    const char* text;
  };
  // Whole numbers keep a decimal point, small ones use an exponent, and NaN and infinity become
  // null because JSON has no number for them.
  const Case cases[] = {
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {1e-7f, "1.0000000116860974e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    model::Document document;
    document.pages.push_back(text_page(1, {}));
    document.pages[0].image_coverage = c.coverage;
    Handle doc = hold(document);
    const auto stats = take(tavlo_page_stats(doc.get(), 1));
    ASSERT_TRUE(stats);
    // The comma after the value pins its end, so that looking for 0.5 cannot succeed on a longer
    // number such as 0.51.
    EXPECT_NE(stats->find(std::string("\"image_coverage\":") + c.text + ","), std::string::npos)
        << *stats;
  }
}

TEST(PageStatsExport, MissingPagesByNumber) {
  model::Document document;
  for (uint32_t n : {4u, 5u, 6u}) document.pages.push_back(text_page(n, {}));
  Handle doc = hold(document);
  struct Case {
    int32_t page;
    const char* message;
  };
  // Page 1 would exist if pages were found by position, but the numbers here are 4 to 6. Zero and
  // negative values are echoed with their sign, down to INT32_MIN.
  const Case cases[] = {
      {1, "page 1 out of range (document has 3 pages)"},
      {7, "page 7 out of range (document has 3 pages)"},
      {0, "page 0 out of range (document has 3 pages)"},
      {-1, "page -1 out of range (document has 3 pages)"},
      {INT32_MIN, "page -2147483648 out of range (document has 3 pages)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavlo_page_stats(doc.get(), c.page), nullptr);
    EXPECT_EQ(last_error(), (LastError{14, c.message}));
  }
  // The handle still answers after the refused calls.
  EXPECT_TRUE(take(tavlo_page_stats(doc.get(), 5)));
  EXPECT_EQ(tavlo_page_stats(nullptr, 1), nullptr);
  EXPECT_EQ(last_error(), (LastError{100, "document is null"}));
}

}  // namespace
}  // namespace tavlo::ffi::testing
