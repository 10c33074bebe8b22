// Test helper: reads Markdown back with cmark-gfm (tables, strikethrough and autolinks) so that
// tests can check what a reader makes of the text we write, not just the bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavlo_test {

// A compact outline of the parsed tree. Adjacent text is merged; a soft break reads as a blank.
// Blocks and inlines other than text are written as name{children}:
//   p{a strong{b}}  link<url "title">{text}  image<url>{alt}  code{x}  html{<u>}
//   table{row{cell{a}cell{b}}row{...}}  heading1{...}  hardbreak{}
std::string cmark_outline(std::string_view markdown);

// The text content alone: text, code and inline HTML literals in document order, with a blank for
// a soft or hard break and a line feed after each block.
std::string cmark_text(std::string_view markdown);

// Each link in document order: its destination and its text content.
struct ReadLink {
  std::string url;
  std::string text;
  bool operator==(const ReadLink&) const = default;
};
std::vector<ReadLink> cmark_links(std::string_view markdown);

}  // namespace tavlo_test
