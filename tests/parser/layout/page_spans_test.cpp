#include "tavlo/parser/layout/page_spans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/failing_allocations.h"
#include "support/fake_backend.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/recording_admission.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using morvel_shared::log::Level;
using tavlo::parser::layout::InterpretedPage;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo_test::FakeBackend;
using tavlo_test::FakeFontMetrics;
using tavlo_test::LogCapture;

// A scanned page: a full-page image with an invisible text layer of the given words.
std::string scanned_page(const std::string& words, const char* image = "612 0 0 792 0 0") {
  return std::string("q ") + image + " cm /Im0 Do Q BT 3 Tr /F1 10 Tf 72 700 Td (" + words +
         ") Tj ET";
}

std::string spans_repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

bool logged(const LogCapture& logs, std::string_view message) {
  for (const auto& r : logs.records()) {
    if (r.target == "tavlo::parser::layout" && r.message == message) return true;
  }
  return false;
}

TEST(PageSpans, PageOutOfRange) {
  FakeBackend fake;
  fake.add_page(1, "BT /F1 10 Tf (a) Tj ET");
  fake.add_page(2);
  for (const uint32_t number : {0u, 3u}) {
    LayoutAnalyzer analyzer(fake, true);
    analyzer.form_op_count = 7;
    const auto result = analyzer.extract_page_spans_and_lattice_grids(number);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().variant(), tavlo::Error::Variant::PageOutOfRange);
    EXPECT_EQ(result.error().page(), number);
    EXPECT_EQ(result.error().page_count(), 2u);
    EXPECT_EQ(analyzer.form_op_count, 7u);
  }
}

TEST(PageSpans, UnreadableContentIsTheBackendsError) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  fake.set_content_error(page, tavlo::Error::other("Invalid content stream"));
  LayoutAnalyzer analyzer(fake, false);
  analyzer.undecodable_content_streams = 5;
  const auto result = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), tavlo::Error::other("Invalid content stream").message());
  EXPECT_EQ(analyzer.undecodable_content_streams, 5u);
}

TEST(PageSpans, LostStreamsAndFormsAreCounted) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  fake.set_content(page, "/Fm Do /Fm Do /Bad Do BT /F1 10 Tf 72 700 Td (a) Tj ET", 1);
  fake.add_form(page, "Fm", "BT /F1 10 Tf 72 600 Td (b) Tj ET");
  fake.add_undecodable_form(page, "Bad");
  LayoutAnalyzer analyzer(fake, false);
  const auto result = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->spans.size(), 3u);
  EXPECT_EQ(analyzer.undecodable_content_streams, 2u);
  EXPECT_EQ(analyzer.form_op_count, 3u);
  EXPECT_EQ(analyzer.text_op_count, 3u);
}

TEST(PageSpans, ASecondReadingOfAPageOfFormsDecodesNothingAgain) {
  // The plain-line road may read a page the structured road has read: a page that paints forms
  // gives the first reading again, and neither the page nor a form is decoded twice.
  FakeBackend fake;
  const auto page = fake.add_page(1);
  fake.set_content(page, "/Fm Do /Fm Do /Bad Do /Grid Do BT /F1 10 Tf 72 700 Td (a) Tj ET", 1);
  fake.add_form(page, "Fm", "BT /F1 10 Tf 72 600 Td (b) Tj ET");
  fake.add_undecodable_form(page, "Bad");
  fake.add_form(page, "Grid",
                "0 0 m 200 0 l S 0 20 m 200 20 l S 0 40 m 200 40 l S "
                "0 0 m 0 40 l S 100 0 m 100 40 l S 200 0 m 200 40 l S",
                {1, 0, 0, 1, 100, 300});
  LayoutAnalyzer analyzer(fake, false);
  const auto first = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->spans.size(), 3u);
  ASSERT_EQ(first->rulings.grids.size(), 1u);
  analyzer.ruled_tables = 9;  // as the table detection leaves it

  const auto second = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(fake.calls["decode_page_content"], 1);
  EXPECT_EQ(fake.calls["decode_content"], 2);  // Fm and Grid, once each
  ASSERT_EQ(second->spans.size(), first->spans.size());
  for (size_t i = 0; i < first->spans.size(); ++i) {
    EXPECT_EQ(second->spans.span(i).text, first->spans.span(i).text);
    EXPECT_EQ(second->spans.span(i).x, first->spans.span(i).x);
    EXPECT_EQ(second->spans.span(i).y, first->spans.span(i).y);
  }
  ASSERT_EQ(second->rulings.grids.size(), 1u);
  EXPECT_EQ(second->rulings.grids[0].row_edges, first->rulings.grids[0].row_edges);
  EXPECT_EQ(analyzer.undecodable_content_streams, 2u);
  EXPECT_EQ(analyzer.form_op_count, 4u);
  EXPECT_EQ(analyzer.text_op_count, 3u);
  EXPECT_EQ(analyzer.ruled_grids, 1u);
  EXPECT_EQ(analyzer.ruled_tables, 0u);

  // Another page is read afresh.
  fake.add_page(2, "BT /F1 10 Tf 72 700 Td (c) Tj ET");
  ASSERT_TRUE(analyzer.extract_page_spans_and_lattice_grids(2));
  EXPECT_EQ(fake.calls["decode_page_content"], 2);
  EXPECT_EQ(analyzer.form_op_count, 0u);
}

TEST(PageSpans, EmptyPage) {
  FakeBackend fake;
  fake.add_page(1);
  LayoutAnalyzer analyzer(fake, false);
  analyzer.ruled_grids = 3;
  analyzer.ruled_tables = 4;
  analyzer.image_coverage = 0.5f;
  LogCapture logs(Level::Debug);
  const auto result = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->spans.empty());
  EXPECT_TRUE(result->rulings.grids.empty());
  EXPECT_TRUE(result->rulings.rule_stacks.empty());
  EXPECT_EQ(analyzer.ruled_grids, 0u);
  EXPECT_EQ(analyzer.ruled_tables, 0u);
  EXPECT_EQ(analyzer.image_coverage, 0.0f);
  EXPECT_TRUE(logged(logs, "page has 0 painted vector line segments; 0 lattice grid(s) inferred"));
}

TEST(PageSpans, InterpreterWritesCoverage) {
  FakeBackend fake;
  const auto page = fake.add_page(1, "q 306 0 0 792 0 0 cm /Im0 Do Q 10 10 m 100 10 l S");
  fake.add_image(page, "Im0");
  LayoutAnalyzer analyzer(fake, false);
  LogCapture logs(Level::Debug);
  const auto result = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(result);
  EXPECT_FLOAT_EQ(analyzer.image_coverage, 0.5f);
  EXPECT_EQ(analyzer.image_op_count, 1u);
  EXPECT_TRUE(logged(logs, "page has 1 painted vector line segments; 0 lattice grid(s) inferred"));
}

TEST(PageSpans, RulingsComeFromTheExpandedPage) {
  // A 2 x 2 ruled grid drawn by a form placed at (100, 600).
  FakeBackend fake;
  const auto page = fake.add_page(1, "/Grid Do BT /F1 10 Tf 105 625 Td (cell) Tj ET");
  fake.add_form(page, "Grid",
                "0 0 m 200 0 l S 0 20 m 200 20 l S 0 40 m 200 40 l S "
                "0 0 m 0 40 l S 100 0 m 100 40 l S 200 0 m 200 40 l S",
                {1, 0, 0, 1, 100, 600});
  LayoutAnalyzer analyzer(fake, false);
  analyzer.ruled_tables = 9;
  const auto result = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->rulings.grids.size(), 1u);
  const auto& grid = result->rulings.grids[0];
  EXPECT_EQ(grid.row_edges, (std::vector<float>{640, 620, 600}));
  EXPECT_EQ(grid.column_edges, (std::vector<float>{100, 200, 300}));
  ASSERT_EQ(result->rulings.rule_stacks.size(), 1u);
  EXPECT_EQ(result->rulings.rule_stacks[0].rule_ys, (std::vector<float>{640, 620, 600}));
  EXPECT_EQ(analyzer.ruled_grids, 1u);
  EXPECT_EQ(analyzer.ruled_tables, 0u);
  EXPECT_EQ(analyzer.form_op_count, 1u);
  ASSERT_EQ(result->spans.size(), 1u);
  EXPECT_EQ(result->spans.span(0).text, "cell");
}

TEST(PageSpans, InvisibleOcrLayer) {
  const std::string garbage = spans_repeat("~ . a | ", 15);  // 60 symbols and one-letter words
  struct Case {
    const char* name;
    std::string content;
    bool option;
    bool dropped;
  };
  const Case cases[] = {
      {"garbage over a scan", scanned_page(garbage), true, true},
      {"option unset", scanned_page(garbage), false, false},
      {"readable words", scanned_page(spans_repeat("Invoice total amount due ", 4)), true, false},
      {"39 characters", scanned_page(spans_repeat("~ ", 39)), true, false},
      {"image covers 80 percent", scanned_page(garbage, "612 0 0 633.6 0 0"), true, false},
      {"visible garbage",
       "q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 10 Tf 72 700 Td (" + garbage + ") Tj ET", true,
       false},
      {"Hangul jamo only", scanned_page(spans_repeat("\xE1\x84\x80 ", 50)), true, true},
      {"CJK ideographs only", scanned_page(spans_repeat("\xE4\xB8\xAD ", 50)), true, false},
  };
  for (const Case& c : cases) {
    FakeBackend fake;
    const auto page = fake.add_page(4, c.content);
    fake.add_image(page, "Im0");
    fake.set_content(page, c.content + " 0 0 m 500 0 l S 0 20 m 500 20 l S");
    LayoutAnalyzer analyzer(fake, c.option);
    LogCapture logs(Level::Debug);
    const auto result = analyzer.extract_page_spans_and_lattice_grids(4);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->spans.empty(), c.dropped) << c.name;
    EXPECT_EQ(analyzer.ocr_text_suppressed, c.dropped) << c.name;
    EXPECT_EQ(logged(logs,
                     "Page 4: dropping invisible OCR text layer \u2014 no readable text "
                     "recognised"),
              c.dropped)
        << c.name;
    if (c.dropped) {
      EXPECT_TRUE(result->rulings.grids.empty() && result->rulings.rule_stacks.empty());
      EXPECT_EQ(analyzer.text_op_count, 1u);  // the counters stay as the interpreter left them
      EXPECT_EQ(analyzer.image_coverage, 1.0f);
    } else {
      EXPECT_EQ(result->rulings.rule_stacks.size(), 1u) << c.name;
    }
  }
}

TEST(PageSpans, SuppressionIsNeverCleared) {
  FakeBackend fake;
  fake.add_page(1, scanned_page(spans_repeat("~ . a | ", 15)));
  fake.add_page(2, "BT /F1 10 Tf 72 700 Td (Readable text) Tj ET");
  LayoutAnalyzer analyzer(fake, true);
  ASSERT_TRUE(analyzer.extract_page_spans_and_lattice_grids(1));
  EXPECT_TRUE(analyzer.ocr_text_suppressed);
  const auto second = analyzer.extract_page_spans_and_lattice_grids(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->spans.size(), 1u);
  EXPECT_TRUE(analyzer.ocr_text_suppressed);
}

// A page of tests/fixtures/hostile/ through the whole span extraction.
struct HostilePage {
  explicit HostilePage(const std::string& name)
      : bytes(tavlo_test::read_fixture("hostile/" + name)),
        backend(std::move(
            *tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt))),
        analyzer(*backend, false) {}

  std::vector<uint8_t> bytes;
  std::unique_ptr<tavlo::parser::backend::RawBackend> backend;
  LayoutAnalyzer analyzer;
};

TEST(PageSpans, SavesNestedBeyondTheDepthAreIgnoredWithTheirRestores) {
  // 20,000 nested "q" around a "cm" and the word "Deep", then as many "Q" and "Shallow": the
  // passes hold at most the depth limit of states, and every restore that is not ignored still
  // brings back what its own "q" saved, so the "cm" ends with the last "Q".
  LogCapture logs(Level::Warn);
  HostilePage page("q_nesting.pdf");
  auto spans = page.analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->spans.size(), 2u);
  EXPECT_EQ(spans->spans.span(0).text, "Deep");
  EXPECT_FLOAT_EQ(spans->spans.span(0).y, 600.0f);
  EXPECT_EQ(spans->spans.span(1).text, "Shallow");
  EXPECT_FLOAT_EQ(spans->spans.span(1).y, 650.0f);
  EXPECT_EQ(page.analyzer.ignored_state_saves, 20'000u - tavlo::limits::kMaxSavedStateDepth);
  size_t warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.message.find("nested deeper than") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
}

// What one reading of a page gives and writes.
struct Reading {
  InterpretedPage page;
  std::vector<uint32_t> counters;
  std::vector<size_t> sizes;
  float image_coverage = 0;
  std::vector<tavlo::model::UnreadableFont> unreadable_fonts;
};

Reading read_in_pieces(const tavlo::parser::backend::PdfBackend& backend, uint32_t number,
                       size_t piece_ops) {
  LayoutAnalyzer analyzer(backend, false);
  analyzer.content_piece_ops = piece_ops;
  auto page = analyzer.interpret_page(backend.pages().at(number));
  EXPECT_TRUE(page) << (page ? "" : page.error().message());
  Reading r;
  if (page) r.page = std::move(*page);
  r.counters = {analyzer.text_op_count,     analyzer.image_op_count, analyzer.form_op_count,
                analyzer.rotated_text_runs, analyzer.ruled_grids,    analyzer.ruled_tables};
  r.sizes = {analyzer.suppressed_text_runs, analyzer.undecodable_content_streams,
             analyzer.ignored_state_saves};
  r.image_coverage = analyzer.image_coverage;
  r.unreadable_fonts = analyzer.unreadable_fonts;
  return r;
}

void expect_same_reading(const Reading& got, const Reading& whole, const std::string& where) {
  EXPECT_EQ(got.page.spans, whole.page.spans) << where;
  EXPECT_EQ(got.page.rulings, whole.page.rulings) << where;
  EXPECT_EQ(got.page.invisible_text_ratio, whole.page.invisible_text_ratio) << where;
  EXPECT_EQ(got.page.has_full_page_image, whole.page.has_full_page_image) << where;
  EXPECT_EQ(got.counters, whole.counters) << where;
  EXPECT_EQ(got.sizes, whole.sizes) << where;
  EXPECT_EQ(got.image_coverage, whole.image_coverage) << where;
  EXPECT_EQ(got.unreadable_fonts, whole.unreadable_fonts) << where;
}

// A page of more operations than the layout holds at once is lexed again and interpreted a piece
// at a time; the passes carry their state (CTM, text state, clip, saved states, open paths, fills)
// from piece to piece, so the result is the page's whole reading. A page that paints an XObject
// is read in pieces of its expanded operations: an image's Do, and a form's operations inline.
TEST(PageSpans, APageReadInPiecesReadsAsAWholePage) {
  const std::string drawn =
      "q 1 0 0 1 10 20 cm 0 0 m 200 0 l S 0 20 m 200 20 l S 0 40 m 200 40 l S "
      "0 0 m 0 40 l S 100 0 m 100 40 l S 200 0 m 200 40 l S Q "
      "1 0 0 rg 50 500 100 100 re f 60 510 20 20 re f 0 0 0 RG 72 400 m 500 400 l S "
      "q 100 0 0 100 300 300 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q "
      "BT /F1 10 Tf 72 700 Td (Hello) Tj [(Wor) -300 (ld)] TJ 12 TL T* (next) ' ET "
      "BT 3 Tr /F1 8 Tf 72 650 Td (hidden text) Tj ET "
      "q 0 1 -1 0 300 300 cm BT /F1 10 Tf 0 0 Td (rotated) Tj ET Q "
      "q 40 40 300 300 re W n BT /F2 12 Tf 1 0 0 1 72 300 Tm (clipped font) Tj ET Q "
      "BT /F1 10 Tf 72 100 Td (last";
  FakeBackend fake;
  fake.add_page(1, drawn + ") Tj ET");
  const auto painting = fake.add_page(2, drawn + ") Tj ET q 200 0 0 200 0 0 cm /Im0 Do Q");
  fake.add_image(painting, "Im0");
  // The form shows text in its own text object, moved by its matrix and clipped by its box.
  const auto form_page = fake.add_page(3, drawn + ") Tj ET q 1 0 0 1 0 -50 cm /Fm Do Q 1 w");
  fake.add_form(form_page, "Fm",
                "BT /F1 10 Tf 72 300 Td (in the form) Tj 0 -12 Td (second line) Tj ET "
                "0 0 m 300 0 l S",
                {2, 0, 0, 2, 10, 0}, tavlo::parser::backend::PageBox{0, 0, 400, 400});
  const std::pair<uint32_t, size_t> pages[] = {{1, 7}, {2, 7}, {3, 9}};

  for (const auto& [number, spans] : pages) {
    fake.calls.clear();
    const Reading whole = read_in_pieces(fake, number, tavlo::limits::kContentPieceOps);
    EXPECT_EQ(fake.calls["decode_page_content"], 1);
    ASSERT_EQ(whole.page.spans.size(), spans);
    ASSERT_EQ(whole.page.rulings.grids.size(), 1u);
    for (const size_t piece_ops : {1u, 2u, 3u, 7u, 40u}) {
      fake.calls.clear();
      const Reading got = read_in_pieces(fake, number, piece_ops);
      expect_same_reading(
          got, whole,
          "page " + std::to_string(number) + ", pieces of " + std::to_string(piece_ops));
      // Lexed again for the pieces, or, for the page that paints an image, for the whole list,
      // from the content read once.
      EXPECT_EQ(fake.calls["decode_page_content"], 1);
    }
  }
}

// A page is charged what it holds at once. Held whole: its own operations, and then its forms'
// as they are expanded. Read in pieces: a piece, then a piece and a span per text-showing
// operation, never more than the page's operations once expanded.
TEST(PageSpans, APageIsChargedForWhatItHolds) {
  const std::string shows = "BT /F1 10 Tf " + spans_repeat("1 0 0 rg (a) Tj ", 10) + "ET";
  FakeBackend fake;
  fake.add_page(1, shows);                            // 23 operations
  const auto with_form = fake.add_page(2, "/Fm Do");  // 1 own operation, 25 expanded
  fake.add_form(with_form, "Fm", shows);
  struct Case {
    uint32_t page;
    size_t piece_ops;
    std::vector<size_t> charged;
    const char* what;
  };
  const Case cases[] = {
      {1, 100, {23}, "held whole"},
      {1, 23, {23}, "held whole: one full piece"},
      {1, 4, {14}, "a piece and ten shows"},
      {1, 15, {23}, "a piece and ten shows are more than the page"},
      {2, 100, {1, 25}, "form: held whole, the page, then its form"},
      {2, 25, {1, 25}, "form: held whole, one full piece"},
      {2, 4, {1, 4, 14}, "form: a piece, then a piece and ten shows"},
      {2, 15, {1, 15, 25}, "form: a piece and ten shows are more than the expanded page"},
  };
  for (const auto& c : cases) {
    tavlo_test::RecordingAdmission recording;
    const tavlo::parser::form_xobject::ScopedContentAdmission installed(recording);
    LayoutAnalyzer analyzer(fake, false);
    analyzer.content_piece_ops = c.piece_ops;
    ASSERT_TRUE(analyzer.extract_page_spans_and_lattice_grids(c.page)) << c.what;
    EXPECT_EQ(recording.charged, c.charged) << c.what;
    EXPECT_EQ(analyzer.text_op_count, 10u) << c.what;
    EXPECT_EQ(analyzer.form_op_count, c.page == 2 ? 1u : 0u) << c.what;
  }
}

// Everything one reading logs, in order.
std::vector<std::string> log_lines(const LogCapture& logs) {
  std::vector<std::string> lines;
  for (const auto& r : logs.records()) lines.push_back(std::string(r.target) + ": " + r.message);
  return lines;
}

// The largest charge made to the admission.
struct MostCharged final : tavlo::parser::form_xobject::ContentAdmission {
  size_t most = 0;
  bool try_admit(size_t ops) override {
    most = std::max(most, ops);
    return true;
  }
  void admit(size_t ops) override { most = std::max(most, ops); }
};

// Pages that paint forms, larger than a piece once expanded, read in pieces as they read whole:
// the same spans, rulings and counters, and the same log lines (nothing said twice by the second
// expansion).
TEST(PageSpans, PagesThatPaintFormsReadInPiecesReadAsWholePages) {
  const std::string grid =
      "0 0 m 200 0 l S 0 20 m 200 20 l S 0 40 m 200 40 l S "
      "0 0 m 0 40 l S 100 0 m 100 40 l S 200 0 m 200 40 l S";
  struct Case {
    const char* name;
    std::function<void(FakeBackend&, tavlo::parser::backend::ObjectId)> build;
    std::string content;
  };
  const Case cases[] = {
      {"nested forms",
       [&](FakeBackend& fake, auto page) {
         const auto outer = fake.add_form(
             page, "Outer", "BT /F1 10 Tf 72 650 Td (outer) Tj ET /Inner Do", {1, 0, 0, 1, 0, -20});
         fake.add_form(outer, "Inner", "BT /F1 10 Tf 72 600 Td (inner) Tj ET /Grid Do");
         fake.add_form(page, "Grid", grid, {1, 0, 0, 1, 100, 300});
       },
       "BT /F1 10 Tf 72 700 Td (page) Tj ET /Outer Do BT /F1 10 Tf 72 100 Td (after) Tj ET"},
      {"a form painted twice",
       [&](FakeBackend& fake, auto page) {
         fake.add_form(page, "Fm", "BT /F1 10 Tf 72 600 Td (twice) Tj ET 0 0 m 50 0 l S",
                       {1, 0, 0, 1, 0, 0}, tavlo::parser::backend::PageBox{0, 0, 300, 700});
       },
       "/Fm Do q 1 0 0 1 0 -100 cm /Fm Do Q BT /F1 10 Tf 72 100 Td (after) Tj ET"},
      {"a form that paints itself",
       [&](FakeBackend& fake, auto page) {
         fake.add_form(page, "Self", "BT /F1 10 Tf 72 600 Td (self) Tj ET 1 w /Self Do 2 w");
         fake.add_form(page, "A", "BT /F1 10 Tf 72 500 Td (a) Tj ET /B Do");
         fake.add_form(page, "B", "BT /F1 10 Tf 72 400 Td (b) Tj ET /A Do");
       },
       "/Self Do /A Do BT /F1 10 Tf 72 100 Td (after) Tj ET"},
      {"an undecodable form",
       [&](FakeBackend& fake, auto page) {
         fake.add_undecodable_form(page, "Bad");
         fake.add_form(page, "Fm", "BT /F1 10 Tf 72 600 Td (good) Tj ET");
       },
       "/Bad Do /Fm Do /Bad Do BT /F1 10 Tf 72 100 Td (after) Tj ET"},
  };
  for (const Case& c : cases) {
    FakeBackend fake;
    const auto page = fake.add_page(1, c.content);
    c.build(fake, page);
    Reading whole;
    std::vector<std::string> whole_lines;
    {
      LogCapture whole_logs(Level::Debug);
      whole = read_in_pieces(fake, 1, tavlo::limits::kContentPieceOps);
      whole_lines = log_lines(whole_logs);
    }
    ASSERT_GE(whole.page.spans.size(), 2u) << c.name;
    ASSERT_GT(whole.counters[2], 0u) << c.name;  // forms painted
    const size_t expanded = tavlo::parser::form_xobject::page_operations(fake, page)->ops.size();
    const size_t shows = whole.counters[0];
    for (const size_t piece_ops : {1u, 2u, 3u, 5u}) {
      const std::string where = std::string(c.name) + ", pieces of " + std::to_string(piece_ops);
      ASSERT_GT(expanded, piece_ops) << where;
      LogCapture logs(Level::Debug);
      MostCharged charges;
      {
        const tavlo::parser::form_xobject::ScopedContentAdmission installed(charges);
        expect_same_reading(read_in_pieces(fake, 1, piece_ops), whole, where);
      }
      EXPECT_EQ(log_lines(logs), whole_lines) << where;
      // Read in pieces: what it holds at once is a piece and a span per text-showing operation.
      EXPECT_EQ(charges.most, std::min(expanded, piece_ops + shows)) << where;
    }
  }
}

TEST(PageSpans, PagesOfTheLibrarysOwnReaderReadInPiecesReadAsWholePages) {
  for (const char* name : {"q_nesting.pdf", "split_escape.pdf"}) {
    HostilePage page(name);
    const Reading whole = read_in_pieces(*page.backend, 1, tavlo::limits::kContentPieceOps);
    ASSERT_FALSE(whole.page.spans.empty()) << name;
    for (const size_t piece_ops : {1u, 2u, 1000u}) {
      LogCapture logs(Level::Warn);
      expect_same_reading(read_in_pieces(*page.backend, 1, piece_ops), whole,
                          std::string(name) + ", pieces of " + std::to_string(piece_ops));
      // The passes warn once about the saves they ignored, not once per piece.
      size_t warnings = 0;
      for (const auto& r : logs.records()) {
        if (r.message.find("nested deeper than") != std::string::npos) ++warnings;
      }
      EXPECT_EQ(warnings, whole.sizes[2] > 0 ? 1u : 0u) << name;
    }
  }
}

TEST(PageSpans, ArrayCutInsideANameEscapeReadsAsTheJoinedStreams) {
  // The first stream ends with "/#]": the escape takes the "]" and the next stream's first
  // byte, so the array goes on into the second stream and both strings are shown.
  HostilePage page("split_escape.pdf");
  auto spans = page.analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(spans);
  std::string text;
  for (const auto& span : spans->spans.to_vector()) text += span.text + "|";
  EXPECT_EQ(text, "Hello|World|");
}

}  // namespace

namespace {

// A page of twice `lines` lines of 40 short runs, each run a few sizes from the next: `lines`
// upright lines, and as many more over them, upright too, or under them set turned (running up)
// when `turned`.
std::string short_runs_page(int lines, bool turned) {
  std::string c = "BT /F1 6 Tf\n";
  for (int half = 0; half < 2; ++half) {
    for (int l = 0; l < lines; ++l) {
      c += half == 0 || !turned ? "1 0 0 1 20 " + std::to_string(2000 * (half + 1) + 8 * l) + " Tm"
                                : "0 1 -1 0 " + std::to_string(20 + 8 * l) + " 20 Tm";
      for (int k = 0; k < 40; ++k) c += " (w" + std::to_string((l * 40 + k) % 97) + ") Tj 40 0 Td";
      c += "\n";
    }
  }
  return c + "ET";
}

struct PageCost {
  size_t peak = 0;
  size_t parts = 0;
  size_t spans = 0;
};

PageCost cost_of(const std::string& content) {
  FakeBackend fake;
  const auto page = fake.add_page(1, content);
  fake.set_crop_box(page, tavlo::parser::backend::PageBox{0, 0, 6000, 6000});
  LayoutAnalyzer analyzer(fake, true);
  // The thread's room for a page's glyphs is made by the first page and kept.
  if (!analyzer.extract_page_spans_and_lattice_grids(1)) return {};
  PageCost cost;
  const tavlo_test::CountedAllocations counted;
  const auto read = analyzer.extract_page_spans_and_lattice_grids(1);
  cost.peak = counted.peak();
  if (!read) return {};
  cost.parts = read->parts.size();
  cost.spans = read->spans.size();
  for (const auto& part : read->parts) cost.spans += part.spans.size();
  return cost;
}

}  // namespace

// A page read in parts holds its spans once as they go to the parts, not twice: it peaks no
// higher than the same runs set one way, give or take 1 %.
TEST(PageSpans, APageReadInPartsHoldsItsSpansOnce) {
  const PageCost one_way = cost_of(short_runs_page(100, false));
  const PageCost mixed = cost_of(short_runs_page(100, true));
  ASSERT_EQ(one_way.parts, 0u);
  ASSERT_EQ(mixed.parts, 2u);
  EXPECT_EQ(mixed.spans, one_way.spans);
  // Copying the page's spans into its parts raises the peak by some 4 %.
  EXPECT_LE(mixed.peak, one_way.peak + one_way.peak / 100);
}
