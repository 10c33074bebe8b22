// Blocks of lines (a paragraph, a heading or a list item) and how their text is put together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/parser/layout/list_marker.h"
#include "tavlo/parser/layout/text_line.h"

namespace tavlo::parser::layout {

enum class BlockType : uint8_t { Heading, Paragraph, ListItem, Unknown };

// "Heading", "Paragraph", "ListItem", "Unknown".
std::string_view debug_text(BlockType type);

// A block's text as text() puts it together, with the parts it is made of, so that a caller
// that needs the parts as well builds each line's text once.
struct BlockText {
  // Each line's text, in order.
  std::vector<std::string> lines;
  // hangul_breaks_in_words of the lines.
  std::vector<bool> hangul_breaks;
  // What text() gives.
  std::string joined;
};

struct TextBlock {
  // In reading order; never empty in a block that block grouping makes.
  std::vector<TextLine> lines;
  // For a list item the marker at the start of its first line; every other block holds a bullet
  // with text_start 0, so that its item text is its whole text.
  ListMarker list_marker;
  BlockType block_type = BlockType::Paragraph;
  // 1 to 4 for a heading, 0 otherwise.
  uint8_t heading_level = 0;

  // For each pair of consecutive lines, whether the break between them falls inside a word of
  // Korean text set to the margin (justified text broken anywhere). Looks at geometry and white
  // space only.
  static std::vector<bool> hangul_breaks_in_words(const std::vector<TextLine>& lines);
  // The same with the lines' texts already built (`texts[k]` is `lines[k].text()`).
  static std::vector<bool> hangul_breaks_in_words(const std::vector<TextLine>& lines,
                                                  const std::vector<std::string>& texts);

  // The lines' texts joined with line_join; inner seams lose their white space, the first line
  // keeps its leading and the last line its trailing white space.
  std::string text() const;
  // text() with the line texts and breaks it is made of.
  BlockText text_parts() const;
  // The text after the list marker, without leading white space: always a suffix of text().
  std::string list_item_text() const;
  // The same from the block's text_parts().
  std::string list_item_text(const BlockText& parts) const;
};

// The separator between two joined lines: nothing between CJK characters, nothing between Hangul
// characters when the break is flagged as inside a word, one space otherwise.
std::string_view line_join(std::string_view previous, std::string_view next, bool hangul_break);

// The text without a run of leader dots (more than 3 dots, "..." counting 3, or three spaced
// dots) at its end and at its start. A text that is nothing but a leader comes back trimmed.
std::string_view trim_leaders(std::string_view text);

}  // namespace tavlo::parser::layout
