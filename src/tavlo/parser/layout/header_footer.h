// Page numbers in the header and footer bands and in the side margins. Only what reads as a page
// number (and blank runs in the bands) is removed: running titles stay, and nothing is
// remembered from page to page.
#pragma once

#include <string_view>
#include <vector>

#include "tavlo/model/page.h"
#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/layout/span_list.h"
#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::layout {

// Removes page numbers from a page's spans, keeping the others in their order. The bands are
// the top and bottom 5 % of the box's height: there a number goes when it stands alone on its
// line or beside a running title, and stays among the words of a line or the cells of a row, or
// in a column of figures set at a steady step (a table's last row). In the side margins (15 % of
// the width on each side) a lone number beside the body text goes, while three or more down one
// side stay (they are line numbers), and so does one in line with two or more figures at a
// steady step, above and below it or along its line (a chart's ticks, a table's figures). A box
// without height or width removes nothing. The box is in the frame of the spans
// (framed_crop_box for a page's own).
//
// A page is judged alone here; the document judges the numbers found again with every page in
// view. Given `marks`, each number that stands where page numbers stand (in a band, or beside the
// body past the side test) is shown there with its line's words and whether it went; given
// `verdicts` (the page's marks as the document judged them), a span found among them goes or
// stays as its verdict says.
struct NumberJudgement {
  std::vector<model::PageNumberMark>* marks = nullptr;
  const std::vector<model::PageNumberMark>* verdicts = nullptr;
};
void filter_header_footer_spans(SpanList& spans, const backend::PageBox& box,
                                const NumberJudgement& judgement = {});

// Whether the filter could take every one of the spans, whatever the box: each is blank, a run of
// digits or a page-number pattern. When not, at least one span always stays. True for no spans.
bool all_page_number_like(const SpanList& spans);

// "- 12 -", "- iv -", "Page 7", "3/12", "3 of 12" and the like. A bare number is not a pattern
// (the filter tests digit runs itself), nor are "Page 7 of 9", "PAGE 3", a roman numeral without
// its dashes, or dates.
bool is_page_number_pattern(std::string_view text);

}  // namespace tavlo::parser::layout
