// Which of a document's blocks are its page numbers, and which stand in the pages' bodies. The
// clean-up takes a line holding only a number for a page number where it is one, and for text in
// the body.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavlo/model/page.h"

namespace tavlo::render::margins {

// Blocks whose outer sides (tops at the top edge, baselines at the bottom one) lie within this many
// of the nearest block's font sizes of its own stand level with it, on its line, as a running head
// beside its page number does.
inline constexpr float kLevelSizes = 0.5f;
// How far apart, in pages, two page numbers at one edge may stand and still count up from one to
// the other: a page between them may carry none (a full-page figure, a chapter's first page).
inline constexpr uint32_t kNeighbourPages = 2;
// A page number stands in its page's margin: the side facing its edge within this share of the
// page's height (of its width, for a side margin); on a page judged alone, within this smaller
// share (give or take a line of the number's size at the top or bottom), where no sequence
// confirms it.
inline constexpr float kMarginShare = 0.25f;
inline constexpr float kOnePageMarginShare = 0.2f;
// The page numbers of one sequence stand at the same place on their pages within this many lines,
// a line being this many of the number's font size.
inline constexpr float kPlaceLines = 2.0f;
inline constexpr float kLineSizes = 1.2f;
// On a page judged alone, a page number stands apart from the block next to it: further from that
// block's line nearest it than the block's next line would stand, with room for a leading a
// quarter wider than the usual one.
inline constexpr float kApartLines = 1.25f;

// The value of a text that holds only a number, as the clean-up reads a page-number line: decimal
// digits, perhaps framed by dashes ("- 12 -", "\u201412", "12 -"), or a roman numeral framed by
// dashes on both sides ("- iv -", "\u2013 XII \u2013"), with white space around. None for any
// other text, and for a number of more digits than a page number has.
std::optional<uint32_t> lone_number(std::string_view text);

// The page numbers of a document, judged by what they are across it: numbers in the pages'
// margins that count with the pages. A page number is a paragraph holding only a number
// (lone_number), or a table whose row nearest the edge holds only one, that is the block nearest
// the top or the bottom edge of its page, the only such block among the blocks level with that
// nearest one (or one of two there, one more than the other: a sheet showing two pages side by
// side), within kMarginShare of the page's height from that edge, and whose value follows the
// document's page sequence:
//   - the page's number (twice it, for a sheet's pair) plus the offset that more than half of such
//     numbers (at either edge) share, and at least two of them at the number's own edge, at the
//     place most of those hold (within kPlaceLines);
//   - or the page's own number, where no offset is shared that way and no other page shows the
//     same number at that edge (a constant is no count);
//   - or counting up by one a page (two, for a sheet's pair) from a number at the same edge of a
//     page at most kNeighbourPages away: such a lone number at the same place, or the number a
//     running head or footer nearest that edge begins or ends with;
//   - or repeating on consecutive pages at the same place and then going up by one on the next
//     (slides built up step by step);
//   - or, in roman numerals where the sequence is in digits or the other way round, standing on a
//     page before the sequence's first number at that edge (at most kNeighbourPages before it), at
//     its place and in its size, and no higher than its page: front matter, as a contents page's
//     "- i -" before "-1-", "-2-".
// Where a page shows numbers found at both edges, only those of the edge that holds more of them
// across the document are its page numbers (at as many, the one nearer the page's own number).
// A lone number beside the body in an outer side margin (beyond every other block of its page on
// that side, level with some of them, within kMarginShare of the page's width from that side) is
// judged the same way among the numbers beside the bodies, their place being their height on the
// page, on one side or alternating sides; it is a page number on a page whose head and foot show
// none. Blocks without a horizontal reach, or a page without a known width, have no side margin.
// A document of one page has no sequence to judge by: there a lone number nearest an edge is a
// page number where it stands within kOnePageMarginShare of that edge (give or take a line),
// set apart from the block
// next to it (kApartLines), or where it is all the page holds and equals
// the page's number; so is one beside the body within kOnePageMarginShare of the page's width,
// set apart across from the block reaching furthest towards it by more than kApartLines of that
// block's lines; of several such, only the nearest to the page's number is.
// Any other lone number (a year, a count, an equation's number) is text, wherever it stands.
// Blocks are placed by the extraction; a block without a finite place, or on a page without a
// visible area, has no edge and is never a page number.
class PageNumbers {
 public:
  // Judged across `pages`, which are in document order.
  explicit PageNumbers(std::span<const model::Page> pages);

  // For each of the page's elements, whether it stands in the page's body: it has a finite place on
  // a page with a visible area, and it is not one of the page numbers. `page` is one of the pages
  // judged or a copy of one (known by its number), so that a page written alone is judged as in its
  // document.
  std::vector<bool> body_blocks(const model::Page& page) const;

  // For each of the page's elements, whether the writers leave it out as a page number: a
  // paragraph outside the page's body (body_blocks) that is one of the page numbers found or holds
  // only a number (lone_number). The clean-up of Markdown and text takes these out, and the JSON
  // leaves them out, so that every output reads the same.
  std::vector<bool> page_number_blocks(const model::Page& page) const;

  // The page numbers found, as (page number, element index), ascending.
  struct Found {
    uint32_t page;
    size_t element;
    auto operator<=>(const Found&) const = default;
  };
  const std::vector<Found>& found() const { return found_; }

 private:
  std::vector<Found> found_;
};

}  // namespace tavlo::render::margins
