// Repairs the typical damage of text extracted from PDF pages once it has been written as
// Markdown or plain text: decomposed characters, ligatures, odd bullets, private-use and
// replacement characters, page-number lines, contents dot leaders, words hyphenated across
// lines, orphaned list markers, CJK lines broken mid-sentence, paragraphs broken into lines,
// decoration lines, runs of blanks and of empty lines. Each step has its own switch; the steps
// always run in one fixed order.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/render/options.h"
#include "tavlo/render/regex.h"

namespace tavlo::render::cleanup {

// Unicode white space removed at both ends, in the string's own buffer.
void trim_in_place(std::string& text);

// The mark a writer puts where one page's written text begins and where it ends, so that a line
// holding only a number is taken for a page number only at the top or the bottom of a page, where
// page numbers stand; between a page's first and last lines such a line is body text (a year, a
// count, a chapter number). A text without marks is one page. The clean-up removes every mark,
// whatever its switches. It starts with NUL, which written text never holds.
inline constexpr std::string_view kPageEdge("\0PAGE\0", 6);

// A page mark put at each of `offsets` (ascending, none past the end), in the string's own buffer.
void mark_page_edges(std::string& text, std::span<const size_t> offsets);

class CleanupPipeline {
 public:
  explicit CleanupPipeline(const options::CleanupOptions& options) : options_(options) {}

  // With front matter protection on, a leading "---" block passes unchanged and exactly one
  // empty line separates it from the cleaned rest; otherwise the whole text is cleaned. The text
  // handed over is cleaned in its own buffer (and one spare), so a caller done with it should
  // move it in rather than have it copied.
  std::string process(std::string&& text) const;
  std::string process(std::string_view text) const;
  // The switched steps in order, then trimming of white space at both ends.
  std::string process_content(std::string&& text) const;
  std::string process_content(std::string_view text) const;
  // One line with its contents dot leaders (and the page number after them) rewritten as
  // " (p.N)"; the line is unchanged when the patterns give up on it.
  std::string remove_toc_dot_leaders(std::string_view line) const;

  const options::CleanupOptions& options() const { return options_; }

 private:
  options::CleanupOptions options_;
};

namespace detail {

// The clean-up's patterns that carry a start hint, each with its source, so that a test can run
// the pattern with and without the hint and compare.
struct HintedPattern {
  std::string_view name;
  std::string_view source;
  const regex::Regex* regex;
};
std::vector<HintedPattern> hinted_patterns();

}  // namespace detail

}  // namespace tavlo::render::cleanup
