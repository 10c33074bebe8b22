// Side headings and marginal notes: short upright notes set in a narrow column beside a page's
// body, each level with a line of the paragraph it belongs to (contracts, statutes, textbooks,
// side-head manuals). A reader takes each note and then its paragraph whole; set level with the
// paragraph's lines, the note would otherwise be read as words of one of them.
#pragma once

#include <cstddef>
#include <vector>

#include "tavlo/parser/layout/text_line.h"

namespace tavlo::parser::layout {

// A note of one line or a few, and the line of the body it stands level with.
struct SideNote {
  std::vector<TextLine> lines;
  size_t home = 0;  // among the lines left once the notes are taken out
};

// Takes the side notes out of the lines (in reading order) of a page or of one of its parts and
// returns them, top first. A page has side notes when its body, the lines starting at the left edge
// most of its lines share (a number or label hung before a line's words leaves it a line of the
// body), has beside it (wholly left of that edge, or wholly right of the body's right end, more
// than kNoteGutter sizes off) short pieces of words in a column at most kNoteColumnShare of the
// body's width, at least kMinNotes of them, at most one for every two lines of the body and at most
// one line of notes for each; a piece stands apart from the rest of its line by such a gutter, or
// is a line of its own. Lines of a note follow each other at most kNotePitch sizes apart, up to
// kMaxNoteLines of them (kMaxLongNoteLines beside a line that opens a paragraph), and a line beside
// a numbered or bulleted line of the body starts a note of its own; a note is one when its first
// line is level with a line of the body, its home (or lies between two lines of the body that
// follow each other, the upper its home), which reaches kHomeReach of the body's width, or, on a
// page with such notes, ends a paragraph short under such a line. Notes stand on either side of the
// body or on both, and on a page of two columns beside either column. Pieces that are bare list
// markers or roman numbers, hold no letter or number, lie in a run of more lines or of a piece that
// is no note, or stand by no line of the body (a caption beside a figure) stay where they are. A
// piece of fewer than kNoteLetters letters, or a number with a sign (5 %), is a note only standing
// alone, a note of one line, within the column of the page's other notes. A margin some line of
// text crosses into the body (a page whose paragraphs start there) holds no notes at all, unless
// that line is a heading. O(n log n) in the spans.
std::vector<SideNote> take_side_notes(std::vector<TextLine>& lines);

// The spans [from, to) of each line that take_side_notes would take out as a piece of a note,
// leaving the lines as they are: empty (from == to) for a line holding none, and no entry at all
// for lines with no notes among them.
struct NoteSpans {
  size_t from = 0;
  size_t to = 0;
};
std::vector<NoteSpans> side_note_spans(const std::vector<TextLine>& lines);

}  // namespace tavlo::parser::layout
