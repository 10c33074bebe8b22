// Markdown syntax for model values: tables, the escaper of special characters and styled text
// runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/model/paragraph.h"
#include "tavlo/model/table.h"
#include "tavlo/render/options.h"

namespace tavlo::render::syntax {

// A pipe table ending with a blank line; a table with spanning cells becomes an HTML table when
// the fallback is Html. Empty for a table without rows or cells. `hyphens_join`: the clean-up
// will join the words a hyphen splits (see EscapeContext).
std::string render_table(const model::Table& table, options::TableFallback fallback,
                         bool hyphens_join = false);

// An HTML table (with rowspan and colspan) ending with a blank line. The first `header_rows`
// rows form the head.
std::string render_table_html(const model::Table& table);

// Appends one "<tr>" row; cell text is escaped so it cannot break or inject markup.
void render_html_row(std::string& out, const std::vector<model::TableCell>& cells, bool header);

// Where escaped text stands, as far as the escaping depends on it.
struct EscapeContext {
  // The text written straight after this one, read where a "<" or "&" near the end needs what
  // follows it.
  std::string_view after;
  // The characters written directly before and after the text; none at the block's edges.
  std::optional<char32_t> previous;
  std::optional<char32_t> next;
  // A reader links bare URLs here (not inside a link's text).
  bool bare_links = true;
  // The text stands in a pipe-table cell: a pipe is escaped even inside a bare link.
  bool table = false;
  // Another tilde of the same block could pair with one of this text into strikethrough.
  bool tildes_pair = true;
  // What is written after the text up to the next blank is only what a reader drops from the
  // end of a link (closing emphasis markers, a full stop), so a bare URL may end the text.
  bool link_may_end_text = false;
  // The text goes inside emphasis or strikethrough markers with a letter or digit outside them
  // before it (`word_before_markers`) or after it (`word_after_markers`): a marker there flanks
  // only beside a letter or digit of the text, never beside an autolink's "<" or ">".
  bool word_before_markers = false;
  bool word_after_markers = false;
  // The clean-up joins the words a hyphen splits over a line end, a bare URL's among them.
  bool hyphens_join = false;
  // The text written next carries on an address that ends this text (a styled part of it): a
  // link to the part here would be a link to another address.
  bool address_continues = false;
};

// Backslash before every character that could start emphasis, strikethrough, a link, code or a
// table cell, and before a "<" or "&" that would start a tag, an autolink or a character
// reference (as the characters read once ligatures are spelt out): the text reads back as itself
// wherever it stands inside a line. A bare URL that a reader links is written as it stands, for
// the link's text is its bytes, a backslash included; where the reader would not end it where it
// ends, it goes in angle brackets or is written so that no reader links it. An address that holds
// a mail address a reader would link by itself (after a scheme, or before a ":path") is linked
// whole, so that no link goes to the mail address alone.
std::string escape_markdown(std::string_view text, const EscapeContext& context);
std::string escape_markdown(std::string_view text, std::string_view after = {});

// How many tildes the text holds, up to two: whether two of a block could pair into strikethrough
// is all that counts.
size_t tilde_count(std::string_view text);

// The same for the starts of the lines of a block's text written from `from` to the end of `out`,
// where a heading, quote, list item, rule or setext underline could open: a backslash goes before
// the character that would open it. For a heading's text (`heading`), only its end, where closing
// number signs would be dropped.
void escape_line_starts(std::string& out, size_t from, bool heading);

// Wraps the run in the markers of its style. `previous` and `next` are the characters directly
// around the run in the output (none at its edges); leading and trailing white space stays
// outside the markers.
std::string apply_text_style(std::string_view text, const model::TextStyle& style,
                             std::optional<char32_t> previous, std::optional<char32_t> next);

}  // namespace tavlo::render::syntax
