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

// Sets every mark of `pages` (in document order) to the document's verdict where the document
// shows clearly that the page judged it wrongly. A number the page kept is a page number where it
// steps with the page at its place (a page near it shows a number there at the same offset from
// its page) and its line's words, if it has any, stand there on a page near it too, or, where
// the words change from page to page, it steps so with more than one page near it. A number the
// page took is given back where it follows no sequence (its offset is neither the one most pages
// share nor one a page near it shares at its place) while a sequence holds at its place on a page
// near it, on its own page at another place, or on the pages near it at the offset most pages
// share. Every other mark keeps its page's judgement, and a
// document of one page keeps every page's. Answers the indices of the pages where a verdict
// differs from the page's own, ascending; linear in the marks but for sorting them.
std::vector<size_t> judge(std::vector<model::Page>& pages);

// Takes a page's numbers that the document judged page numbers, where the page kept them, out of
// the blocks that hold them: each number found once as a word where the number stands, in a
// paragraph (a heading, a list item) or a table's cell; a paragraph left empty goes, and so does
// a table's row left empty. A number not found so (twice, or nowhere) stays, its verdict set back
// to the page's own. False, and the page unchanged, when a number the page took must come back:
// the page must then be laid out again.
bool take_out_in_place(model::Page& page);

}  // namespace tavlo::parser::page_numbers
