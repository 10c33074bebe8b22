/*
 * Pins the state of a freshly built LayoutAnalyzer: it refers to the caller's own backend object,
 * keeps the OCR flag as passed, and starts with its counters at zero and its lists empty.
 */
#include "tavlo/parser/layout/analyzer.h"

#include <gtest/gtest.h>

#include "support/fake_backend.h"

namespace {

using tavlo::parser::layout::LayoutAnalyzer;

TEST(LayoutAnalyzer, StartsEmptyWithTheOptionAndTheSharedBackend) {
  tavlo_test::FakeBackend fake;
  const LayoutAnalyzer analyzer(fake, true);
  // Equal addresses show that the backend is not copied, so it has to outlive the analyzer.
  EXPECT_EQ(&analyzer.backend, &fake);
  EXPECT_TRUE(analyzer.suppress_low_confidence_ocr);
  EXPECT_FALSE(analyzer.ocr_text_suppressed);
  EXPECT_EQ(analyzer.font_stats, tavlo::parser::layout::FontStatistics{});
  // Zero means that analyze() has not run: on an empty histogram it would set 12.
  EXPECT_EQ(analyzer.font_stats.body_size, 0.0f);
  EXPECT_EQ(analyzer.suppressed_text_runs, 0u);
  EXPECT_TRUE(analyzer.unreadable_fonts.empty());
  EXPECT_EQ(analyzer.undecodable_content_streams, 0u);
  const uint32_t counters[] = {
      analyzer.text_op_count,     analyzer.image_op_count, analyzer.form_op_count,
      analyzer.rotated_text_runs, analyzer.ruled_grids,    analyzer.ruled_tables,
      analyzer.reading_regions,   analyzer.column_count,   analyzer.ambiguous_layout_regions};
  for (const uint32_t c : counters) EXPECT_EQ(c, 0u);
  EXPECT_EQ(analyzer.image_coverage, 0.0f);
  EXPECT_FALSE(LayoutAnalyzer(fake, false).suppress_low_confidence_ocr);
}

}  // namespace
