// Model paragraphs from layout blocks: text runs that keep the bold and italic style of the spans
// they come from, and list items with their list information.
#pragma once

#include <string_view>
#include <vector>

#include "tavlo/model/paragraph.h"
#include "tavlo/parser/layout/text_block.h"

namespace tavlo::parser::paragraphs {

// Appends the text to the last run when that run has the same bold and italic, else as a new run
// holding only those two style flags.
void push_run(std::vector<model::TextRun>& runs, std::string_view text, bool bold, bool italic);

// The block as runs of equal style. Line seams lose the white space at their ends and take the
// separator line_join asks for, unstyled; a space between two spans of a line takes the style of
// the left span. A block holding right-to-left text is one unstyled run of its reordered text,
// since the spans' styles no longer line up with it.
model::Paragraph styled_paragraph(const layout::TextBlock& block);
// The same from the block's text_parts(), for a caller that has them.
model::Paragraph styled_paragraph(const layout::TextBlock& block, const layout::BlockText& parts);

// styled_paragraph without the list marker and the white space around it, with list
// information: numbered markers give a decimal list starting at 1 with the marker's number,
// bullets an unordered list with U+2022.
model::Paragraph list_item_paragraph(const layout::TextBlock& block);
model::Paragraph list_item_paragraph(const layout::TextBlock& block,
                                     const layout::BlockText& parts);

}  // namespace tavlo::parser::paragraphs
