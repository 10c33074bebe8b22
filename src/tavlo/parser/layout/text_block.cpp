/*
 * Puts the lines of a block together into one string and cuts list markers and leader dots off
 * text. text_parts builds each line's text once, gets the Korean word breaks from those texts,
 * then trims the seams and lets line_join choose what goes between; text and list_item_text both
 * draw on its result. The helpers at the top walk UTF-8 backwards, so they work on byte offsets
 * that fall on character starts.
 */
#include "tavlo/parser/layout/text_block.h"

#include <algorithm>

#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/char_classes.h"

namespace tavlo::parser::layout {

namespace utf8 = morvel_shared::utf8;

namespace {

// Steps back over continuation bytes (10xxxxxx) to the byte that starts the character ending at
// `end`: for the two bytes C3 A9 and end 2 it gives 0. `end` must be above 0, or end - 1 wraps.
size_t previous_char_start(std::string_view s, size_t end) {
  size_t begin = end - 1;
  while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  return begin;
}

// Needs a text that is not empty; line_join checks this before each call.
char32_t block_last_char(std::string_view s) {
  size_t i = previous_char_start(s, s.size());
  return utf8::decode(s, i);
}

char32_t block_first_char(std::string_view s) {
  size_t i = 0;
  return utf8::decode(s, i);
}

std::string_view block_trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const size_t begin = previous_char_start(s, end);
    size_t probe = begin;
    const char32_t c = utf8::decode(s, probe);
    // When decoding from the start found does not finish exactly at `end`, the bytes are no whole
    // character, and trimming stops there.
    if (probe != end || !utf8::is_white_space(c)) break;
    end = begin;
  }
  return s.substr(0, end);
}

bool is_leader_char(char32_t c) { return c == 0x20 || c == 0xA0 || c == '.' || c == 0x2026; }

// Counts of a run of leader characters, read in either direction.
struct LeaderRun {
  size_t dots = 0;
  size_t plain_dots = 0;    // "." only
  bool spaced_dots = true;  // a space or U+00A0 between every two consecutive "."
  bool seen_dot = false;
  bool gap_since_dot = false;

  void add(char32_t c) {
    if (c == '.' || c == 0x2026) {
      if (c == '.') {
        if (seen_dot && !gap_since_dot) spaced_dots = false;
        ++plain_dots;
      } else {
        spaced_dots = false;
      }
      dots += c == '.' ? 1 : 3;
      seen_dot = true;
      gap_since_dot = false;
    } else {
      gap_since_dot = true;
    }
  }
  // "..." is kept as an ellipsis: 3 dots, not spaced. ". . ." is a leader by the second test, and
  // U+2026 followed by "." by the first, as 3 + 1 = 4.
  bool is_leader() const { return dots > 3 || (dots == 3 && plain_dots == 3 && spaced_dots); }
};

}  // namespace

std::string_view debug_text(BlockType type) {
  switch (type) {
    case BlockType::Heading:
      return "Heading";
    case BlockType::Paragraph:
      return "Paragraph";
    case BlockType::ListItem:
      return "ListItem";
    case BlockType::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::string_view line_join(std::string_view previous, std::string_view next, bool hangul_break) {
  // White space at the seam is tested before the character classes: the caller trims it away, so a
  // space has to stand in for it even between two CJK characters.
  if (!previous.empty() && utf8::is_white_space(block_last_char(previous))) return " ";
  if (!next.empty() && utf8::is_white_space(block_first_char(next))) return " ";
  if (previous.empty() || next.empty()) return " ";
  const char32_t a = block_last_char(previous);
  const char32_t b = block_first_char(next);
  if (is_cjk_unspaced(a) && is_cjk_unspaced(b)) return "";
  if (hangul_break && is_hangul(a) && is_hangul(b)) return "";
  return " ";
}

std::string_view trim_leaders(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  if (t.empty()) return t;

  std::string_view rest = t;
  {
    // Read from the end backwards, one whole character at a time. "Intro ...." counts 4 dots,
    // passes the space and stops at "o", leaving "Intro"; "Wait..." counts 3 unspaced dots and
    // stays whole.
    LeaderRun run;
    size_t start = rest.size();
    while (start > 0) {
      const size_t begin = previous_char_start(rest, start);
      size_t probe = begin;
      const char32_t c = utf8::decode(rest, probe);
      if (probe != start || !is_leader_char(c)) break;
      run.add(c);
      start = begin;
    }
    if (run.is_leader()) {
      rest = block_trim_end(rest.substr(0, start));
      if (rest.empty()) return t;
    }
  }
  {
    LeaderRun run;
    size_t end = 0;
    while (end < rest.size()) {
      size_t next = end;
      const char32_t c = utf8::decode(rest, next);
      if (!is_leader_char(c)) break;
      run.add(c);
      end = next;
    }
    if (run.is_leader()) {
      const std::string_view after = utf8::trim_start(rest.substr(end));
      return after.empty() ? t : after;
    }
  }
  return rest;
}

std::string TextBlock::text() const { return text_parts().joined; }

BlockText TextBlock::text_parts() const {
  BlockText parts;
  if (lines.empty()) return parts;
  parts.lines.reserve(lines.size());
  for (const TextLine& line : lines) parts.lines.push_back(line.text());
  parts.hangul_breaks = hangul_breaks_in_words(lines, parts.lines);
  const std::vector<std::string>& texts = parts.lines;
  // A single line has no seam, so it keeps the white space at both its ends.
  if (texts.size() == 1) {
    parts.joined = texts.front();
    return parts;
  }
  std::string& out = parts.joined;
  out = block_trim_end(texts.front());
  for (size_t k = 1; k < texts.size(); ++k) {
    // The separator is judged on the untrimmed texts, while the pieces added are trimmed: "foo "
    // and " bar" give "foo bar" with one space.
    out += line_join(texts[k - 1], texts[k], parts.hangul_breaks.at(k - 1));
    std::string_view piece = utf8::trim_start(texts[k]);
    if (k + 1 < texts.size()) piece = block_trim_end(piece);
    out += piece;
  }
  return parts;
}

std::string TextBlock::list_item_text() const { return list_item_text(text_parts()); }

std::string TextBlock::list_item_text(const BlockText& parts) const {
  const std::string& t = parts.joined;
  // The cut may not pass the trimmed end of the first line, or it would eat into the second. For a
  // first line "1. " with text_start 3, that end is 2; cutting "1. Text" at 2 and trimming the
  // start gives "Text".
  const size_t first = parts.lines.empty() ? 0 : block_trim_end(parts.lines.front()).size();
  const size_t s = std::min({list_marker.text_start, first, t.size()});
  return std::string(utf8::trim_start(std::string_view(t).substr(s)));
}

}  // namespace tavlo::parser::layout
