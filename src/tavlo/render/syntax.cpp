#include "tavlo/render/syntax.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "morvel_shared/markdown.h"
#include "morvel_shared/refine/text.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"

namespace tavlo::render::syntax {

namespace {

bool has_span(const model::Table& table) {
  for (const auto& row : table.rows) {
    for (const auto& cell : row.cells) {
      if (cell.rowspan > 1 || cell.colspan > 1) return true;
    }
  }
  return false;
}

// One line of text, escaped as a paragraph's text is, its pipes too: a reader splits the row at
// every pipe without a backslash before it.
std::string pipe_cell_text(const model::TableCell& cell, bool hyphens_join) {
  std::string joined;
  for (size_t i = 0; i < cell.content.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += cell.content[i].plain_text();
  }
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  const std::string_view trimmed = morvel_shared::refine::text::trim(joined);
  EscapeContext context;
  // Written between "| " and " |".
  context.previous = U' ';
  context.next = U' ';
  context.table = true;
  context.hyphens_join = hyphens_join;
  context.tildes_pair = tilde_count(trimmed) > 1;
  return escape_markdown(trimmed, context);
}

std::string_view alignment_cell(model::Alignment a) {
  switch (a) {
    case model::Alignment::Center:
      return " :---: |";
    case model::Alignment::Right:
      return " ---: |";
    case model::Alignment::Left:
    case model::Alignment::Justify:
      break;
  }
  return " --- |";
}

void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string render_table(const model::Table& table, options::TableFallback fallback,
                         bool hyphens_join) {
  if (table.rows.empty()) return {};
  if (fallback == options::TableFallback::Html && has_span(table)) {
    return render_table_html(table);
  }
  if (table.placement().column_count == 0) return {};
  std::string out;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const auto& cells = table.rows[r].cells;
    out += '|';
    for (const auto& cell : cells) {
      out += ' ';
      out += pipe_cell_text(cell, hyphens_join);
      out += " |";
    }
    out += '\n';
    if (r == 0) {
      out += '|';
      for (const auto& cell : cells) out += alignment_cell(cell.alignment);
      out += '\n';
    }
  }
  out += '\n';
  return out;
}

std::string render_table_html(const model::Table& table) {
  // A header count beyond the rows puts every row in the head.
  const size_t header_rows = std::min<size_t>(table.header_rows, table.rows.size());
  std::string out = "<table>\n";
  if (header_rows > 0) {
    out += "<thead>\n";
    for (size_t r = 0; r < header_rows; ++r) render_html_row(out, table.rows[r].cells, true);
    out += "</thead>\n";
  }
  out += "<tbody>\n";
  for (size_t r = header_rows; r < table.rows.size(); ++r) {
    render_html_row(out, table.rows[r].cells, false);
  }
  out += "</tbody>\n</table>\n\n";
  return out;
}

void render_html_row(std::string& out, const std::vector<model::TableCell>& cells, bool header) {
  const std::string_view tag = header ? "th" : "td";
  out += "<tr>";
  for (const auto& cell : cells) {
    out += '<';
    out += tag;
    if (cell.rowspan > 1) out += fmt::format(" rowspan=\"{}\"", cell.rowspan);
    if (cell.colspan > 1) out += fmt::format(" colspan=\"{}\"", cell.colspan);
    out += '>';
    append_html_escaped(out, cell.plain_text());
    out += "</";
    out += tag;
    out += '>';
  }
  out += "</tr>\n";
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_removed_by_cleanup(char32_t c) {
  return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
         (c >= 0x100000 && c <= 0x10FFFD);
}

// `text` as a reader gets it once the clean-up has spelt out the ligatures and dropped the private
// use and replacement characters: "<" before the ligature "fi" opens a tag all the same.
std::string_view as_read(std::string_view text, std::string& scratch) {
  if (std::all_of(text.begin(), text.end(),
                  [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    return text;
  }
  static constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  scratch.clear();
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t c = morvel_shared::utf8::decode(text, i);
    if (c >= 0xFB00 && c <= 0xFB06) {
      scratch += kLigatures[c - 0xFB00];
    } else if (!is_removed_by_cleanup(c) || i - start == 1) {
      scratch.append(text, start, i - start);
    }
  }
  return scratch;
}

// Whether the text after a "<" reads, with it, as an e-mail autolink ("<20020313.A5@host.org>",
// "<+admin@example.org>"): characters of a local part, "@", labels of letters, digits and
// hyphens, and ">". Where `cut` the text was cut short before that could be told, it may.
bool opens_mail_autolink(std::string_view rest, bool cut) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  while (i < rest.size() &&
         (is_ascii_letter(rest[i]) || is_digit(rest[i]) ||
          std::string_view(".!#$%&'*+/=?^_`{|}~-").find(rest[i]) != std::string_view::npos)) {
    ++i;
  }
  if (i == rest.size()) return cut;
  if (i == 0 || rest[i] != '@') return false;
  // Labels of up to 63 characters, each starting and ending with a letter or digit.
  size_t label = 0;
  for (++i; i < rest.size(); ++i) {
    const char c = rest[i];
    if (is_ascii_letter(c) || is_digit(c)) {
      if (++label > 63) return false;
    } else if (c == '-' && label > 0) {
      if (++label > 63) return false;
    } else if (c == '.' || c == '>') {
      if (label == 0 || rest[i - 1] == '-') return false;
      if (c == '>') return true;
      label = 0;
    } else {
      return false;
    }
  }
  return cut;
}

// Whether the "<" or "&" at `at` starts what a reader takes for markup: a tag, comment or
// autolink ("<b>", "</p>", "<!--", "<?x", "<http://...>"), or a character reference ("&amp;").
// Everywhere else ("a < b", "x<-y", "R&D") they stand for themselves. Near the end of `text`,
// what follows is read on into `after`, the text written next.
bool opens_markup(std::string_view text, size_t at, std::string_view after) {
  constexpr size_t kReach = morvel_shared::markdown::kCharacterReferenceReach;
  // A ligature spells out as up to three letters, and a dropped character takes up to four bytes.
  constexpr size_t kBytes = 4 * kReach;
  std::string_view rest = text.substr(at + 1, kBytes);
  std::string joined;
  if (rest.size() < kBytes && !after.empty()) {
    joined.reserve(kBytes);
    joined.append(rest);
    joined.append(after.substr(0, kBytes - rest.size()));
    rest = joined;
  }
  std::string spelt;
  if (text[at] == '&') {
    return morvel_shared::markdown::starts_character_reference(
        as_read(rest.substr(0, kBytes), spelt));
  }
  if (rest.empty()) return false;
  // Only a character past ASCII can read as another.
  if (static_cast<unsigned char>(rest[0]) >= 0x80) rest = as_read(rest, spelt);
  if (rest.empty()) return false;
  const char next = rest[0];
  return is_ascii_letter(next) || next == '/' || next == '!' || next == '?' ||
         opens_mail_autolink(rest, rest.size() >= kBytes);
}

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text from a bare link's start on as the clean-up leaves it once it has joined the words a
// hyphen split over a line end ("chapter-" and "two" make "chaptertwo", "1-" and "2" make
// "1-2"), as far as a reader scans the link; and where each piece it takes out stood.
struct JoinedText {
  std::string text;
  size_t base = 0;  // where `text` starts in the text it was made of
  std::optional<char32_t> previous;
  bool more = false;
  // (offset in `text`, bytes taken out there), in order.
  std::vector<std::pair<size_t, size_t>> cuts;
  size_t last_join = 0;  // where the words joined last start again, in the source

  // The offset in the source of offset `p` of `text`, as an end: a piece taken out right at `p`
  // stays after it.
  size_t source(size_t p) const {
    size_t out = base + p;
    for (const auto& [at, length] : cuts) {
      if (at < p) out += length;
    }
    return out;
  }

  // Takes in the next line's word when the clean-up joins it to the link `link` of the text
  // seen so far (`text` itself the first time); false when it does not.
  bool extend(std::string_view source_text, const morvel_shared::markdown::BareLink& link,
              std::string_view seen, bool source_more, std::optional<char32_t> source_previous) {
    if (link.link.end != link.scan_end || link.scan_end >= seen.size()) return false;
    const bool first = cuts.empty() && text.empty();
    const size_t blank = first ? link.scan_end : source(link.scan_end);
    if (blank < 2 || blank >= source_text.size() || !is_ascii_blank(source_text[blank]) ||
        source_text[blank - 1] != '-') {
      return false;
    }
    size_t word = blank;
    while (word < source_text.size() && is_ascii_blank(source_text[word])) ++word;
    if (word == source_text.size()) return false;
    const char before = source_text[blank - 2];
    const char after = source_text[word];
    const auto is_digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    size_t cut = 0;
    if (is_ascii_letter(before) && after >= 'a' && after <= 'z') {
      cut = blank - 1;  // the hyphen goes too
    } else if (is_digit(before) && is_digit(after)) {
      cut = blank;
    } else {
      return false;
    }
    // The clean-up's join takes the letters on both sides: one already joined is not joined
    // again.
    if (!first && blank - 2 <= last_join) return false;
    if (first) {
      base = link.link.start;
      previous = source_previous;
      if (base > 0) previous = static_cast<unsigned char>(source_text[base - 1]);
      text.assign(source_text, base, cut - base);
    } else {
      text.erase(text.size() - (source(text.size()) - cut));
    }
    cuts.emplace_back(text.size(), word - cut);
    last_join = word;
    // As far as the reader scans it, and the byte that stops the scan.
    size_t stop = word;
    while (stop < source_text.size() && !is_ascii_blank(source_text[stop]) &&
           source_text[stop] != '<') {
      ++stop;
    }
    const size_t kept = std::min(source_text.size(), stop + 1);
    text.append(source_text, word, kept - word);
    more = kept < source_text.size() || source_more;
    return true;
  }
};

// Where emphasis markers around `text` stand when a letter or digit is outside them: before
// its first character that is no punctuation or white space and after its last one; (size, 0)
// when it has none. White space at an edge keeps that marker at the edge.
std::pair<size_t, size_t> word_span(std::string_view text) {
  size_t first = text.size();
  size_t last = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!morvel_shared::markdown::is_flanking_neutral(morvel_shared::utf8::decode(text, i))) {
      first = std::min(first, at);
      last = i;
    }
  }
  if (!text.empty() && is_ascii_blank(text.front())) first = 0;
  if (!text.empty() && is_ascii_blank(text.back())) last = text.size();
  return {first, last};
}

bool is_blank_or_none(std::optional<char32_t> c) {
  return !c || *c == ' ' || *c == '\t' || *c == '\n' || *c == '\r';
}

// Writes the address `whole` of `text`, which holds a mail address a reader would link by
// itself, as one link to the whole address, the text before it from `copied` on as it stands:
// "<scheme:...>" where an autolink holds it, else an inline link. False, with nothing written,
// where the link cannot stand: the address carries on into the next text, or emphasis markers
// around the text would move in beside it.
bool link_whole_address(std::string& out, std::string_view text,
                        const morvel_shared::markdown::EnclosingAddress& whole, size_t& copied,
                        const EscapeContext& context,
                        std::optional<std::pair<size_t, size_t>>& words) {
  const auto [start, end] = whole.range;
  if (end == text.size() && context.address_continues) return false;
  if ((context.word_before_markers || context.word_after_markers) && !words) {
    words = word_span(text);
  }
  if ((context.word_before_markers && words->first >= start) ||
      (context.word_after_markers && words->second <= end)) {
    return false;
  }
  const std::string_view address = text.substr(start, end - start);
  out.append(text, copied, start - copied);
  copied = end;
  morvel_shared::markdown::BareLink as_link;
  as_link.link = whole.range;
  as_link.page_end = end;
  if (whole.scheme && morvel_shared::markdown::angle_link_holds(as_link, text)) {
    out += '<';
    for (char c : address) {
      if (context.table && c == '|') out += '\\';
      out += c;
    }
    out += '>';
    return true;
  }
  EscapeContext inside;
  inside.bare_links = false;
  inside.tildes_pair = context.tildes_pair;
  out += morvel_shared::markdown::link(escape_markdown(address, inside), address, std::nullopt,
                                       context.table);
  return true;
}

}  // namespace

size_t tilde_count(std::string_view text) {
  const size_t first = text.find('~');
  if (first == std::string_view::npos) return 0;
  return text.find('~', first + 1) == std::string_view::npos ? 1 : 2;
}

std::string escape_markdown(std::string_view text, std::string_view after) {
  EscapeContext context;
  context.after = after;
  return escape_markdown(text, context);
}

std::string escape_markdown(std::string_view text, const EscapeContext& context) {
  // 1: always escaped; 2: escaped where it opens markup; 3: may start a bare link.
  static constexpr std::array<uint8_t, 256> kSpecial = [] {
    std::array<uint8_t, 256> special{};
    for (char c : std::string_view("*[\\]_`|~")) special[static_cast<unsigned char>(c)] = 1;
    special['<'] = 2;
    special['&'] = 2;
    special[':'] = 3;
    special['w'] = 3;
    return special;
  }();
  std::string out;
  out.reserve(text.size());
  const bool more = !is_blank_or_none(context.next);
  // Where the text's first letter or digit starts and its last one ends, once asked.
  std::optional<std::pair<size_t, size_t>> words;
  // Up to here a bare link stands that no reader may link: its ":" of "://" and "." of "www."
  // get a backslash, which a reader takes off again.
  size_t unlinked_end = 0;
  // Whole stretches between the special characters go in at once: most text has none.
  size_t copied = 0;
  const auto escape_at = [&](size_t i) {
    out.append(text, copied, i - copied);
    out += '\\';
    copied = i;
  };
  // Addresses a mail link of the reader's would be part of: each is linked whole. Most text holds
  // no "@", and then none is looked for.
  std::vector<morvel_shared::markdown::EnclosingAddress> enclosing;
  if (context.bare_links && text.find('@') != std::string_view::npos) {
    enclosing = morvel_shared::markdown::addresses_around_mail(text);
  }
  size_t next_enclosing = 0;
  constexpr size_t kNone = std::string_view::npos;
  size_t enclosing_start = enclosing.empty() ? kNone : enclosing.front().range.start;
  for (size_t i = 0; i < text.size(); ++i) {
    while (i >= enclosing_start) {
      const morvel_shared::markdown::EnclosingAddress& whole = enclosing[next_enclosing];
      const bool linked = i == whole.range.start && copied <= i && i >= unlinked_end &&
                          link_whole_address(out, text, whole, copied, context, words);
      ++next_enclosing;
      enclosing_start =
          next_enclosing < enclosing.size() ? enclosing[next_enclosing].range.start : kNone;
      if (linked) i = whole.range.end;
    }
    if (i >= text.size()) break;
    const char c = text[i];
    const uint8_t kind = kSpecial[static_cast<unsigned char>(c)];
    if (kind == 0) continue;
    if (kind == 3) {
      // Most colons and w's start no link: a look at the next bytes tells.
      const std::string_view rest = text.substr(i);
      if (!context.bare_links || !(c == ':' ? rest.starts_with("://") : rest.starts_with("www."))) {
        continue;
      }
      if (i < unlinked_end) {
        if (c == ':' && text.substr(i, 3) == "://") {
          escape_at(i);
        } else if (text.substr(i, 4) == "www.") {
          escape_at(i + 3);
          i += 3;
        }
        continue;
      }
      auto link = morvel_shared::markdown::bare_link_at(text, i, context.previous, more);
      if (!link) {
        if (morvel_shared::markdown::tries_bare_link_at(text, i, context.previous)) {
          escape_at(c == ':' ? i : i + 3);
          if (c == 'w') i += 3;
        }
        continue;
      }
      // The link as the reader finds it once the clean-up has joined what a hyphen split over a
      // line end: its positions are those of `seen`, which `joined` maps back to the text.
      JoinedText joined;
      std::string_view seen = text;
      bool seen_more = more;
      if (context.hyphens_join) {
        for (size_t joins = 0; link && joined.extend(text, *link, seen, more, context.previous);
             ++joins) {
          // Joined further than followed, it is written so that no reader links it.
          if (joins == limits::kMaxLinkHyphenJoins) {
            link.reset();
            break;
          }
          seen = joined.text;
          seen_more = joined.more;
          link = morvel_shared::markdown::bare_link_at(seen, i - joined.base, joined.previous,
                                                       seen_more);
        }
        if (!link) {
          // Joined, it is no link a reader makes as it stands: none may make one of it.
          unlinked_end = joined.source(joined.text.size());
          --i;
          continue;
        }
      }
      // The reader scans on to a blank or "<", then drops the trailing punctuation: the text
      // scanned past the link must be written as it stands and end where the text's does.
      const size_t start = joined.source(link->link.start);
      const size_t end = joined.source(link->link.end);
      const size_t scan = joined.source(link->scan_end);
      const size_t page_end = joined.source(link->page_end);
      const bool markup_follows =
          scan < text.size() && text[scan] == '<' && opens_markup(text, scan, context.after);
      // Emphasis markers around the text move in past the punctuation at its edges when a
      // letter stands outside them, and would so come between an autolink and its brackets.
      if ((context.word_before_markers || context.word_after_markers) && !words) {
        words = word_span(text);
      }
      const bool angle_fits = !(context.word_before_markers && words->first >= start) &&
                              !(context.word_after_markers && words->second <= page_end);
      if (page_end == text.size() && context.address_continues) {
        unlinked_end = end;
        --i;
      } else if (morvel_shared::markdown::bare_link_reads_back(
                     *link, seen, seen_more && !context.link_may_end_text, markup_follows)) {
        for (size_t k = copied; k < scan; ++k) {
          if (context.table && text[k] == '|') escape_at(k);
        }
        out.append(text, copied, scan - copied);
        copied = scan;
        i = scan - 1;
      } else if (angle_fits && morvel_shared::markdown::angle_link_holds(*link, seen)) {
        out.append(text, copied, start - copied);
        out += '<';
        copied = start;
        for (size_t k = copied; k < page_end; ++k) {
          if (context.table && text[k] == '|') escape_at(k);
        }
        out.append(text, copied, page_end - copied);
        out += '>';
        copied = page_end;
        i = page_end - 1;
      } else {
        unlinked_end = end;
        --i;  // the same character again, now as part of the unlinked stretch
      }
      continue;
    }
    // A lone tilde straight after a closing emphasis marker keeps the emphasis from closing
    // where the marker follows punctuation (a reader's quirk): it is escaped there.
    if (c == '~' && !context.tildes_pair &&
        !(i == 0 && context.previous && *context.previous == U'*')) {
      continue;
    }
    if (kind == 2 && !opens_markup(text, i, context.after)) continue;
    escape_at(i);
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

namespace {

bool is_line_blank(char c) { return c == ' ' || c == '\t'; }

// The offset within `line` where a backslash keeps the line from opening a block, if any.
// `continued`: the line follows another line of the same paragraph.
std::optional<size_t> block_opener(std::string_view line, bool continued) {
  size_t at = 0;
  // Up to three blanks of indent still open a block, and the clean-up shortens a longer indent
  // to two blanks.
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size()) return std::nullopt;
  const std::string_view rest = line.substr(at);
  const auto ends_marker = [&](size_t i) { return i >= rest.size() || is_line_blank(rest[i]); };
  const auto only = [&](char mark) {
    return rest.find_first_not_of(std::string{mark, ' ', '\t'}) == std::string_view::npos;
  };
  switch (rest[0]) {
    case '>':
      return at;
    case '#': {
      size_t n = 0;
      while (n < rest.size() && rest[n] == '#') ++n;
      if (n <= 6 && ends_marker(n)) return at;
      return std::nullopt;
    }
    case '+':
      if (ends_marker(1)) return at;
      return std::nullopt;
    case '-':
      // An item's marker, a rule ("---", "- - -"), under a line a setext underline, and after a
      // list item's "- " marker "--" makes a rule too.
      if (ends_marker(1) || only('-')) return at;
      return std::nullopt;
    case '=':
      if (continued && only('=')) return at;
      return std::nullopt;
    default:
      break;
  }
  // An ordered item's number: the "." or ")" after one to nine digits.
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits >= 1 && digits <= 9 && digits < rest.size() &&
      (rest[digits] == '.' || rest[digits] == ')') && ends_marker(digits + 1)) {
    return at + digits;
  }
  return std::nullopt;
}

}  // namespace

void escape_line_starts(std::string& out, size_t from, bool heading) {
  if (from >= out.size()) return;
  if (heading) {
    // "# C #" reads as the heading "C": a run of number signs at the end, after a blank or
    // alone, closes the heading.
    const size_t last = out.find_last_not_of('#');
    const size_t run = last == std::string::npos ? 0 : last + 1;
    if (run < out.size() && (run <= from || is_line_blank(out[run - 1]))) {
      out.insert(out.size() - 1, 1, '\\');
    }
    return;
  }
  // The lines' starts from the last back, so that an insertion moves no start still to look at.
  size_t end = out.size();
  while (true) {
    const size_t nl = end > from ? out.rfind('\n', end - 1) : std::string::npos;
    const size_t start = nl == std::string::npos || nl < from ? from : nl + 1;
    const std::string_view line(out.data() + start, end - start);
    if (const auto at = block_opener(line, start > from)) out.insert(start + *at, 1, '\\');
    if (start == from) return;
    end = start - 1;
  }
}

std::string apply_text_style(std::string_view text, const model::TextStyle& style,
                             std::optional<char32_t> previous, std::optional<char32_t> next) {
  const bool html = style.underline || style.superscript || style.subscript;
  const bool delimited = style.bold || style.italic || style.strikethrough;
  if (!html && !delimited) return std::string(text);
  // HTML tags need no flanking; only pure delimiter styles look at their neighbours.
  if (!(delimited && !html)) {
    previous.reset();
    next.reset();
  }
  const auto span = morvel_shared::markdown::emphasis_span(text, previous, next);
  if (!span) return std::string(text);

  std::string inner(text.substr(span->start, span->end - span->start));
  auto wrap = [&inner](std::string_view open, std::string_view close) {
    inner = std::string(open) + inner + std::string(close);
  };
  if (style.strikethrough) wrap("~~", "~~");
  if (style.italic) wrap("*", "*");
  if (style.bold) wrap("**", "**");
  if (style.superscript) wrap("<sup>", "</sup>");
  if (style.subscript) wrap("<sub>", "</sub>");
  if (style.underline) wrap("<u>", "</u>");

  std::string out(text.substr(0, span->start));
  out += inner;
  out += text.substr(span->end);
  return out;
}

}  // namespace tavlo::render::syntax
