#include "tavlo/parser/layout/side_notes.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/char_classes.h"
#include "tavlo/parser/layout/list_marker.h"

namespace tavlo::parser::layout {
namespace {

using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;
using morvel_shared::floats::total_less;

// A note stands this many sizes of the body off the body's edge; the words of a line, justified
// ones too, stand closer.
constexpr float kNoteGutter = 1.5f;
// Lines start at one edge within this share of the body's size.
constexpr float kSameEdge = 0.3f;
// A note is level with its line within this share of the body's size.
constexpr float kLevel = 0.5f;
// The lines of one note follow each other at most this many of their sizes apart.
constexpr float kNotePitch = 1.6f;
constexpr size_t kMaxNoteLines = 4;
// A longer note, up to this many lines, stands level with the line that opens its paragraph; a
// column of short lines from a line inside a paragraph is a sidebar.
constexpr size_t kMaxLongNoteLines = 6;
// A list marker hung before a line stands at least this many sizes off a note before it.
constexpr float kNoteWordGap = 0.5f;
// A note holds a word: a number, a marker or a sign beside a line is no note. A name of fewer
// letters (x, df, Eq. 3) or a number with a sign (5 %) is one only alone in the column of a page's
// other notes.
constexpr size_t kNoteLetters = 3;
// Notes of a page: at least two, at most one for every two lines of the body, and at most one line
// of notes for each line of the body (a note of two lines beside a paragraph of three is one).
constexpr size_t kMinNotes = 2;
constexpr size_t kBodyLinesPerNote = 2;
// A note's line reaches at least this share of the body's width: a paragraph's line, not a short
// heading or an entry of a form with something set far right of it.
constexpr float kHomeReach = 0.6f;
// The notes' column is at most this share of the body's width; a column of text beside another
// is as wide as it.
constexpr float kNoteColumnShare = 0.4f;
// A line of this many sizes of the body or more, set from the margin across the body, is a
// heading (where no heading level is known yet, as for the table detector's rows).
constexpr float kHeadingSize = 1.2f;

float span_end(const TextSpan& s) { return s.x + max_skip_nan(s.width, 0.0f); }

// Where a line parts: its spans up to `first` and from `last` on stand a gutter apart from the
// rest; both are the span count when it does not part.
struct Parting {
  size_t first = 0;
  size_t last = 0;
  size_t pieces = 1;
};

Parting parting(const TextLine& line, float gutter) {
  const std::vector<TextSpan>& spans = line.spans;
  Parting p{spans.size(), spans.size(), spans.empty() ? 0u : 1u};
  float end = spans.empty() ? 0.0f : span_end(spans.front());
  for (size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].x - end > gutter) {
      if (p.first == spans.size()) p.first = k;
      p.last = k;
      ++p.pieces;
    }
    end = max_skip_nan(end, span_end(spans[k]));
  }
  return p;
}

// A piece of a line that may be a note: spans [from, to) of the line, or the whole line.
struct NotePiece {
  size_t line = 0;
  size_t from = 0;
  size_t to = 0;
  bool whole = false;
  float x0 = 0;
  float x1 = 0;
  float y = 0;
  float size = 0;
  bool note = true;         // reads as a note; a run holding a piece that does not is no note
  bool short_word = false;  // would read as a note but for its one or two letters
  bool opens = false;       // set beside a numbered or bulleted line: a note of its own starts here
};

enum class Reads { Not, Short, Note };

Reads reads_as_note(const TextLine& line, size_t from, size_t to) {
  std::string text;
  for (size_t k = from; k < to; ++k) {
    if (line.spans[k].label) return Reads::Not;
    if (!text.empty()) text += ' ';
    text += line.spans[k].text;
  }
  size_t letters = 0;
  for (size_t i = 0; i < text.size() && letters < kNoteLetters;) {
    if (is_alphabetic(morvel_shared::utf8::decode(text, i))) ++letters;
  }
  const std::optional<ListMarker> marker = detect_list_marker(text);
  if (marker && marker->text_start >= text.size()) return Reads::Not;
  if (letters == 0) {
    // A number with a sign or a unit (5 %, +2) is a short note as a name is; a bare number
    // numbers its line.
    const bool digit = text.find_first_of("0123456789") != std::string::npos;
    const bool sign = text.find_first_not_of("0123456789.,()[] ") != std::string::npos;
    return digit && sign ? Reads::Short : Reads::Not;
  }
  // A roman number closed by a point or a parenthesis numbers an item too.
  const std::string_view word = morvel_shared::utf8::trim(text);
  if (word.size() >= 2 && (word.back() == '.' || word.back() == ')') &&
      word.find_first_not_of("ivxlcdmIVXLCDM(") == word.size() - 1) {
    return Reads::Not;
  }
  return letters < kNoteLetters ? Reads::Short : Reads::Note;
}

bool bare_marker(const TextSpan& span) {
  const std::optional<ListMarker> marker = detect_list_marker(span.text);
  return marker && marker->text_start >= span.text.size();
}

NotePiece piece_of(const TextLine& line, size_t index, size_t from, size_t to) {
  NotePiece p{index,
              from,
              to,
              from == 0 && to == line.spans.size(),
              line.spans[from].x,
              line.spans[from].x,
              line.y,
              std::fabs(line.font_size)};
  for (size_t k = from; k < to; ++k) p.x1 = max_skip_nan(p.x1, span_end(line.spans[k]));
  if (from > 0) p.y = line.spans[from].y;
  return p;
}

// The start most lines share, as the range of starts within kSameEdge sizes of its lowest.
struct Edge {
  float lo = 0;
  float hi = 0;
  size_t count = 0;
};

Edge common_edge(std::vector<float> starts, float tolerance) {
  std::sort(starts.begin(), starts.end(), total_less<float>);
  Edge best;
  size_t j = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (j < i) j = i;
    while (j + 1 < starts.size() && starts[j + 1] - starts[i] <= tolerance) ++j;
    if (j - i + 1 > best.count) best = Edge{starts[i], starts[j], j - i + 1};
  }
  return best;
}

struct Found {
  std::vector<std::vector<NotePiece>> notes;
  std::vector<size_t> homes;
};

// The line of the body (among `body`, by baseline) nearest `y`, when level with it.
std::optional<size_t> level_line(const std::vector<std::pair<float, size_t>>& body, float y,
                                 float size) {
  auto it = std::lower_bound(body.begin(), body.end(), y,
                             [](const auto& b, float at) { return total_less(b.first, at); });
  std::optional<size_t> line;
  float best = kLevel * size;
  for (auto at : {it, it == body.begin() ? body.end() : std::prev(it)}) {
    if (at == body.end()) continue;
    const float d = std::fabs(at->first - y);
    if (d <= best) {
      best = d;
      line = at->second;
    }
  }
  return line;
}

// The upper of two lines of the body that follow each other at most `pitch` apart, when `y` lies
// between them: a note set half-way between two lines of a paragraph (placed by its top rather than
// its baseline) belongs to that paragraph as a note level with either line would.
std::optional<size_t> between_lines(const std::vector<std::pair<float, size_t>>& body, float y,
                                    float pitch) {
  const auto above = std::lower_bound(
      body.begin(), body.end(), y, [](const auto& b, float at) { return total_less(b.first, at); });
  if (above == body.begin() || above == body.end()) return std::nullopt;
  if (!(above->first - std::prev(above)->first <= pitch)) return std::nullopt;
  return above->second;
}

// The notes among the candidate pieces (top first runs of them), each with the line of the body
// level with its first line, or the upper of two lines at most `pitch` apart that its first line
// stands between; `body` holds the body's lines by baseline, `holds` tells the lines a note may
// stand beside.
Found notes_of(std::vector<NotePiece> candidates, const std::vector<std::pair<float, size_t>>& body,
               const std::vector<bool>& holds, const std::vector<bool>& opening, float pitch) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const NotePiece& a, const NotePiece& b) { return total_less(b.y, a.y); });
  Found found;
  const auto close_run = [&](std::vector<NotePiece>& run) {
    if (run.empty() || run.size() > kMaxLongNoteLines ||
        std::any_of(run.begin(), run.end(), [](const NotePiece& p) { return !p.note; })) {
      return;
    }
    const NotePiece& first = run.front();
    std::optional<size_t> home = first.whole ? level_line(body, first.y, first.size) : first.line;
    if (!home && first.whole) home = between_lines(body, first.y, pitch);
    if (!home || !holds[*home] || (run.size() > kMaxNoteLines && !opening[*home])) return;
    found.notes.push_back(std::move(run));
    found.homes.push_back(*home);
  };
  std::vector<NotePiece> run;
  for (NotePiece& c : candidates) {
    if (!run.empty()) {
      const NotePiece& last = run.back();
      const float step = last.y - c.y;
      const bool follows = step > 0.0f && step <= kNotePitch * max_skip_nan(last.size, c.size) &&
                           c.x0 < last.x1 && last.x0 < c.x1 && !c.opens;
      if (!follows) {
        close_run(run);
        run.clear();
      }
    }
    run.push_back(c);
  }
  close_run(run);
  return found;
}

// The side notes of one side (left or right of the body), found among the lines.
Found side_notes(const std::vector<TextLine>& lines, const std::vector<Parting>& parts,
                 const Edge& edge, float size, bool left) {
  const float gutter = kNoteGutter * size;
  const float tolerance = kSameEdge * size;
  const auto at_edge = [&](float x) {
    return x >= edge.lo - tolerance && x <= edge.hi + tolerance;
  };
  // The line's words from span `from` on start at the edge, or a list marker hung before it, or a
  // number or label hung less than a gutter before it (a section's number set in the margin).
  const auto starts_body = [&](const TextLine& line, size_t from) {
    const std::vector<TextSpan>& spans = line.spans;
    if (from >= spans.size()) return false;
    if (at_edge(spans[from].x)) return true;
    if (!(spans[from].x < edge.lo)) return false;
    const bool close = spans[from].x >= edge.lo - gutter;
    if (from + 1 < spans.size() && at_edge(spans[from + 1].x)) {
      return close || bare_marker(spans[from]);
    }
    // The number set in one span with the words after it.
    return close && span_end(spans[from]) > edge.hi + gutter;
  };
  // Where the body's words start in a line starting a gutter or more left of the edge: at its
  // first span at the edge, or at a number or marker hung before that span.
  const auto words_from = [&](const TextLine& line) {
    const std::vector<TextSpan>& spans = line.spans;
    const size_t n = spans.size();
    size_t from = 1;
    while (from < n && !(spans[from].x >= edge.lo - tolerance)) ++from;
    while (from >= 2 && from < n && spans[from - 1].x >= edge.lo - gutter) --from;
    if (from >= 2 && from < n && bare_marker(spans[from - 1]) &&
        spans[from - 1].x - span_end(spans[from - 2]) > kNoteWordGap * size) {
      --from;
    }
    return from;
  };
  // The right end of the body: its lines' first pieces.
  float body_end = edge.hi;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!starts_body(lines[i], 0)) continue;
    for (size_t k = 0; k < parts[i].first; ++k) {
      body_end = max_skip_nan(body_end, span_end(lines[i].spans[k]));
    }
  }
  const float reach = edge.lo + kHomeReach * (body_end - edge.lo);
  std::vector<NotePiece> candidates;
  std::vector<std::pair<float, size_t>> body;
  std::vector<bool> full(lines.size(), false);
  // The body's lines that open a numbered or bulleted paragraph.
  std::vector<bool> numbered(lines.size(), false);
  // A piece in the column beside the body, as a note or not.
  const auto member = [&](const TextLine& line, size_t i, size_t from, size_t to) {
    NotePiece piece = piece_of(line, i, from, to);
    const Reads reads = reads_as_note(line, from, to);
    piece.note = reads == Reads::Note;
    piece.short_word = reads == Reads::Short;
    candidates.push_back(piece);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    const size_t n = line.spans.size();
    // A line of labels is placed beside its line on its own (text set in another direction).
    if (std::all_of(line.spans.begin(), line.spans.end(),
                    [](const TextSpan& s) { return s.label; })) {
      continue;
    }
    const Parting& p = parts[i];
    if (starts_body(line, 0)) {
      body.emplace_back(line.y, i);
      numbered[i] = detect_list_marker(line.spans[0].text).has_value();
      const bool noted = !left && p.pieces == 2 && line.spans[p.last].x > body_end + gutter;
      if (noted) member(line, i, p.last, n);
      full[i] = piece_of(line, i, 0, noted ? p.last : n).x1 >= reach;
      continue;
    }
    if (left && line.x < edge.lo - gutter) {
      // The line's words reaching into the body, with a number or marker hung close before them:
      // it numbers the line, not the note.
      const size_t from = words_from(line);
      if (from < n && starts_body(line, from)) {
        body.emplace_back(line.spans[from].y, i);
        numbered[i] = detect_list_marker(line.spans[from].text).has_value();
        full[i] = piece_of(line, i, from, n).x1 >= reach;
        member(line, i, 0, from);
        if (candidates.back().x1 >= edge.lo - gutter) {
          candidates.back().note = false;
          candidates.back().short_word = false;
        }
      } else if (piece_of(line, i, 0, n).x1 < edge.lo - gutter) {
        member(line, i, 0, n);
      } else if (!line.heading_level && !(std::fabs(line.font_size) >= kHeadingSize * size)) {
        // Text set from the margin across the body: the margin is no column of notes. A heading
        // may hang there, as the paragraphs' numbers do.
        return {};
      }
    } else if (!left && line.x > body_end + gutter) {
      member(line, i, 0, n);
    } else if (!left && line.x < edge.lo - gutter) {
      // A line of the body after a number or label hung in the left margin (a section's number),
      // a note perhaps right of it.
      const size_t from = words_from(line);
      if (from < n && starts_body(line, from)) {
        body.emplace_back(line.spans[from].y, i);
        numbered[i] = detect_list_marker(line.spans[0].text).has_value();
        const bool noted = p.last > from && p.last < n &&
                           (p.pieces == 2 || (p.pieces == 3 && p.first <= from)) &&
                           line.spans[p.last].x > body_end + gutter;
        if (noted) member(line, i, p.last, n);
        full[i] = piece_of(line, i, from, noted ? p.last : n).x1 >= reach;
      }
    }
  }
  std::sort(body.begin(), body.end(),
            [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  for (NotePiece& c : candidates) {
    const std::optional<size_t> level = c.whole ? level_line(body, c.y, c.size) : c.line;
    c.opens = level && numbered[*level];
  }
  // The column the notes stand in, when the page can hold them.
  const float body_width = body_end - edge.lo;
  const auto column_of = [&](const Found& found) -> std::optional<std::pair<float, float>> {
    size_t note_lines = 0;
    float x0 = std::numeric_limits<float>::max();
    float x1 = -std::numeric_limits<float>::max();
    for (const std::vector<NotePiece>& note : found.notes) {
      note_lines += note.size();
      for (const NotePiece& piece : note) {
        x0 = min_skip_nan(x0, piece.x0);
        x1 = max_skip_nan(x1, piece.x1);
      }
    }
    if (found.notes.size() < kMinNotes || found.notes.size() * kBodyLinesPerNote > body.size() ||
        note_lines > body.size() || !(x1 - x0 <= kNoteColumnShare * body_width)) {
      return std::nullopt;
    }
    return std::pair{x0, x1};
  };
  // The body's lines that open a paragraph: the first, or one after a space or under a line
  // ending short.
  std::vector<bool> opening(lines.size(), false);
  for (size_t j = 0; j < body.size(); ++j) {
    opening[body[j].second] = j + 1 == body.size() ||
                              !(body[j + 1].first - body[j].first <= kNotePitch * size) ||
                              !full[body[j + 1].second];
  }
  Found found = notes_of(candidates, body, full, opening, kNotePitch * size);
  const std::optional<std::pair<float, float>> column = column_of(found);
  if (!column) return {};
  const auto in_column = [&](const NotePiece& p) {
    return p.x0 >= column->first - tolerance && p.x1 <= column->second + tolerance;
  };
  // Within the column of a page's notes, a name of one or two letters is a note too, as a note of
  // its own: in a run of lines it is a word of a longer text, or a run of names each by its own
  // line. Once a page has notes, a note beside a paragraph's last line, ending short under a full
  // line, is one too.
  for (NotePiece& c : candidates) {
    if (c.short_word && in_column(c)) c.note = true;
  }
  std::vector<bool> holds = full;
  for (size_t j = 0; j + 1 < body.size(); ++j) {
    const float step = body[j + 1].first - body[j].first;
    if (full[body[j + 1].second] && step > 0.0f && step <= kNotePitch * size) {
      holds[body[j].second] = true;
    }
  }
  Found wider = notes_of(std::move(candidates), body, holds, opening, kNotePitch * size);
  Found kept;
  for (size_t k = 0; k < wider.notes.size(); ++k) {
    const std::vector<NotePiece>& note = wider.notes[k];
    const bool short_word =
        std::any_of(note.begin(), note.end(), [](const NotePiece& p) { return p.short_word; });
    if (short_word && note.size() > 1) continue;
    kept.notes.push_back(note);
    kept.homes.push_back(wider.homes[k]);
  }
  return column_of(kept) ? kept : found;
}

// The body's column: its left edge and the right end of its lines.
struct Column {
  float lo = 0;
  float end = 0;
};

// The notes beside the body of the lines, on either side or both; `column` is given the body's
// column, when the lines have one.
Found notes_beside(const std::vector<TextLine>& lines, float size, std::optional<Column>& column) {
  std::vector<Parting> parts;
  parts.reserve(lines.size());
  std::vector<float> starts;
  for (const TextLine& line : lines) {
    parts.push_back(parting(line, kNoteGutter * size));
    if (line.spans.empty()) continue;
    starts.push_back(line.x);
    if (parts.back().pieces >= 2) starts.push_back(line.spans[parts.back().first].x);
  }
  const Edge edge = common_edge(std::move(starts), kSameEdge * size);
  if (edge.count == 0 || !std::isfinite(edge.lo) || !std::isfinite(edge.hi)) return {};
  column = Column{edge.lo, edge.hi};
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<TextSpan>& spans = lines[i].spans;
    if (spans.empty() ||
        !(std::fabs(spans[0].x - edge.lo) <= kSameEdge * size + edge.hi - edge.lo)) {
      continue;
    }
    for (size_t k = 0; k < parts[i].first; ++k) {
      column->end = max_skip_nan(column->end, span_end(spans[k]));
    }
  }

  // A side's notes are at least kMinNotes pieces standing a gutter beyond the body's edge on that
  // side (the body's right end is never left of the edge), each on a line of its own: most pages
  // have too few such lines to ask more.
  const float gutter = kNoteGutter * size;
  const auto may_hold = [&](const std::vector<TextLine>& among, const std::vector<Parting>& parted,
                            bool left) {
    size_t beyond = 0;
    for (size_t i = 0; i < among.size() && beyond < kMinNotes; ++i) {
      const TextLine& line = among[i];
      const bool out = left ? line.x < edge.lo - gutter
                            : line.x > edge.hi + gutter ||
                                  (parted[i].pieces >= 2 && parted[i].last < line.spans.size() &&
                                   line.spans[parted[i].last].x > edge.hi + gutter);
      if (out) ++beyond;
    }
    return beyond >= kMinNotes;
  };
  Found found = may_hold(lines, parts, true) ? side_notes(lines, parts, edge, size, true) : Found{};
  if (found.notes.empty()) {
    return may_hold(lines, parts, false) ? side_notes(lines, parts, edge, size, false) : Found{};
  }
  // Notes may stand on the right as well: they are sought among the lines less the left notes.
  std::vector<std::optional<size_t>> left_to(lines.size());
  for (const std::vector<NotePiece>& note : found.notes) {
    for (const NotePiece& piece : note) left_to[piece.line] = piece.to;
  }
  std::vector<TextLine> rest;
  std::vector<Parting> rest_parts;
  std::vector<size_t> origin;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!left_to[i]) {
      rest.push_back(lines[i]);
      rest_parts.push_back(parts[i]);
    } else if (*left_to[i] < lines[i].spans.size()) {
      rest.push_back(TextLine::from_spans(
          std::vector<TextSpan>(lines[i].spans.begin() + static_cast<std::ptrdiff_t>(*left_to[i]),
                                lines[i].spans.end())));
      rest_parts.push_back(parting(rest.back(), kNoteGutter * size));
    } else {
      continue;
    }
    origin.push_back(i);
  }
  Found right =
      may_hold(rest, rest_parts, false) ? side_notes(rest, rest_parts, edge, size, false) : Found{};
  if (right.notes.empty()) return found;
  for (size_t k = 0; k < right.notes.size(); ++k) {
    // A line takes out one note's piece: a right note level with a left one's line stays in it.
    if (std::any_of(right.notes[k].begin(), right.notes[k].end(), [&](const NotePiece& piece) {
          return left_to[origin[piece.line]].has_value();
        })) {
      continue;
    }
    for (NotePiece& piece : right.notes[k]) {
      piece.line = origin[piece.line];
      const size_t shift = left_to[piece.line].value_or(0);
      piece.from += shift;
      piece.to += shift;
      piece.whole = piece.from == 0 && piece.to == lines[piece.line].spans.size();
    }
    found.notes.push_back(std::move(right.notes[k]));
    found.homes.push_back(origin[right.homes[k]]);
  }
  // Top first, as a page's notes are read.
  std::vector<size_t> order(found.notes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return total_less(found.notes[b].front().y, found.notes[a].front().y);
  });
  Found sorted;
  for (const size_t k : order) {
    sorted.notes.push_back(std::move(found.notes[k]));
    sorted.homes.push_back(found.homes[k]);
  }
  return sorted;
}

// The notes of the lines, as take_side_notes finds them: those beside the body, and on a page of
// two columns those beside the other column too, found among the lines wholly outside the body's
// column.
Found find_side_notes(const std::vector<TextLine>& lines) {
  if (lines.size() < kMinNotes * (kBodyLinesPerNote + 1)) return {};
  std::vector<float> sizes;
  sizes.reserve(lines.size());
  for (const TextLine& line : lines) {
    if (std::isfinite(line.font_size) && line.font_size != 0.0f) {
      sizes.push_back(std::fabs(line.font_size));
    }
  }
  if (sizes.empty()) return {};
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                   sizes.end(), total_less<float>);
  const float size = sizes[sizes.size() / 2];

  std::optional<Column> column;
  Found found = notes_beside(lines, size, column);
  if (!column) return found;
  std::vector<bool> noted(lines.size(), false);
  for (const std::vector<NotePiece>& note : found.notes) {
    for (const NotePiece& piece : note) noted[piece.line] = true;
  }
  const float gutter = kNoteGutter * size;
  std::vector<TextLine> others;
  std::vector<size_t> origin;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    if (noted[i] || line.spans.empty()) continue;
    float end = line.x;
    for (const TextSpan& span : line.spans) end = max_skip_nan(end, span_end(span));
    if (end < column->lo - gutter || line.x > column->end + gutter) {
      others.push_back(line);
      origin.push_back(i);
    }
  }
  if (others.size() < kMinNotes * (kBodyLinesPerNote + 1)) return found;
  std::optional<Column> other_column;
  Found more = notes_beside(others, size, other_column);
  for (size_t k = 0; k < more.notes.size(); ++k) {
    for (NotePiece& piece : more.notes[k]) piece.line = origin[piece.line];
    found.notes.push_back(std::move(more.notes[k]));
    found.homes.push_back(origin[more.homes[k]]);
  }
  return found;
}

}  // namespace

std::vector<NoteSpans> side_note_spans(const std::vector<TextLine>& lines) {
  const Found found = find_side_notes(lines);
  if (found.notes.empty()) return {};
  std::vector<NoteSpans> out(lines.size());
  for (const std::vector<NotePiece>& note : found.notes) {
    for (const NotePiece& piece : note) out[piece.line] = NoteSpans{piece.from, piece.to};
  }
  return out;
}

std::vector<SideNote> take_side_notes(std::vector<TextLine>& lines) {
  Found found = find_side_notes(lines);
  if (found.notes.empty()) return {};

  // Which piece of which line goes to which note.
  std::vector<std::optional<size_t>> note_of(lines.size());
  std::vector<NotePiece> piece_at(lines.size());
  for (size_t k = 0; k < found.notes.size(); ++k) {
    for (const NotePiece& piece : found.notes[k]) {
      note_of[piece.line] = k;
      piece_at[piece.line] = piece;
    }
  }
  std::vector<SideNote> notes(found.notes.size());
  // A note's lines, each of its spans and the heading level of a line that is a note whole.
  std::vector<std::vector<std::vector<TextSpan>>> note_spans(found.notes.size());
  std::vector<std::vector<std::optional<uint8_t>>> note_levels(found.notes.size());
  for (size_t k = 0; k < found.notes.size(); ++k) {
    note_spans[k].resize(found.notes[k].size());
    note_levels[k].resize(found.notes[k].size());
  }
  std::vector<size_t> now(lines.size(), 0);
  std::vector<TextLine> kept;
  kept.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    now[i] = kept.size();
    if (!note_of[i]) {
      kept.push_back(std::move(lines[i]));
      continue;
    }
    const size_t k = *note_of[i];
    const NotePiece& piece = piece_at[i];
    size_t place = 0;
    while (place < found.notes[k].size() && found.notes[k][place].line != i) ++place;
    std::vector<TextSpan>& spans = lines[i].spans;
    note_spans[k][place].assign(
        std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(piece.from)),
        std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(piece.to)));
    if (piece.whole) {
      note_levels[k][place] = lines[i].heading_level;
      continue;
    }
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(piece.from),
                spans.begin() + static_cast<std::ptrdiff_t>(piece.to));
    const std::optional<uint8_t> level = lines[i].heading_level;
    kept.push_back(TextLine::from_spans(std::move(spans)));
    kept.back().heading_level = level;
  }
  for (size_t k = 0; k < notes.size(); ++k) {
    for (size_t l = 0; l < note_spans[k].size(); ++l) {
      notes[k].lines.push_back(TextLine::from_spans(std::move(note_spans[k][l])));
      notes[k].lines.back().heading_level = note_levels[k][l];
    }
    notes[k].home = now[found.homes[k]];
  }
  lines = std::move(kept);
  return notes;
}

}  // namespace tavlo::parser::layout
