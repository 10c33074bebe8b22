// The document's judgement of the numbers its pages' layouts found where page numbers stand. One
// page cannot tell a running head's page number from a total in its last row; the document can:
// a running head or foot repeats its words from page to page while its number steps with the
// page, and a table's figures, a year or a footnote's number do neither.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tavlo/model/page.h"

namespace tavlo::parser::page_numbers {

// The value a mark's number text shows of its page: digits ("12", "- 12 -", "Page 12"), the
// first of "12/40" or "12 of 40", or a roman numeral between dashes ("- iv -"). None for any
// other text and for more digits than a page number has.
std::optional<int64_t> page_value(std::string_view number);

// Sets every mark of `pages` (in document order) to the document's verdict: a page number where
// it follows the pages' sequence (its value less its page's number is the offset most pages
// share, or one a page near it shares at the same place) and its line's words, if it has any,
// stand on a page near it at the same place again. A mark the verdict does not settle either way
// (nothing near it follows a sequence) keeps its page's judgement. A document of one page keeps
// every page's judgement. Answers the indices of the pages where a verdict differs from the
// page's own, ascending; linear in the marks but for sorting them.
std::vector<size_t> judge(std::vector<model::Page>& pages);

// Takes a page's numbers that the document judged page numbers, where the page kept them, out of
// the paragraphs that hold them: each number found once as a word in one paragraph standing where
// the number stands; a paragraph left empty goes. False, and the page unchanged, when a number
// cannot be taken out so (it stands in a table, twice, or nowhere), or when a number the page took
// out must come back: the page must then be laid out again.
bool take_out_in_place(model::Page& page);

}  // namespace tavlo::parser::page_numbers
