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

// The marks a writer puts around the text of a block that stands in a page's body (as
// margins::PageNumbers tells), so that a line holding only a number there is kept as text (a year,
// a count, a chapter number) while one that is a page number, or that the writer cannot place, is
// taken for a page number. The clean-up removes every mark, whatever its switches. They start with
// NUL, which written text never holds.
inline constexpr std::string_view kBodyBegin("\0BODY\0", 6);
inline constexpr std::string_view kBodyEnd("\0END\0", 5);

// A body range of a written text: [begin, end) in bytes.
struct Range {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Range&) const = default;
};

// kBodyBegin put at the beginning and kBodyEnd at the end of each range (ascending, apart, none
// past the end of the text), in the string's own buffer.
void mark_body(std::string& text, std::span<const Range> ranges);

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
