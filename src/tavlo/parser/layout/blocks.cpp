// Cutting a page's lines into paragraph, heading and list-item blocks.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/line_geometry.h"
#include "tavlo/parser/layout/side_notes.h"

namespace tavlo::parser::layout {

namespace utf8 = morvel_shared::utf8;

namespace {

constexpr float kDefaultPitch = 12.0f;

// The typical distance between baselines: the median of the gaps that are not on one baseline.
float line_pitch(const std::vector<TextLine>& lines) {
  std::vector<float> gaps;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const float gap = std::fabs(lines[i].y - lines[i + 1].y);
    if (gap > 0.1f) gaps.push_back(gap);
  }
  if (gaps.empty()) return kDefaultPitch;
  if (gaps.size() == 1) return gaps.front();
  std::sort(gaps.begin(), gaps.end(), morvel_shared::floats::total_less<float>);
  const size_t mid = gaps.size() / 2;
  if (gaps.size() % 2 == 1) return gaps[mid];
  return (gaps[mid - 1] + gaps[mid]) / 2.0f;
}

bool aligned(const TextLine& p, const TextLine& c) {
  return std::fabs(p.x - c.x) <= 2.0f * p.font_size ||
         std::fabs(centre(p) - centre(c)) <= 2.0f * p.font_size;
}

bool is_roman_run(std::string_view run, bool upper) {
  const std::string_view letters = upper ? "IVXLCDM" : "ivxlcdm";
  return std::all_of(run.begin(), run.end(),
                     [&](char c) { return letters.find(c) != std::string_view::npos; });
}

// A table-of-contents entry: a page number or roman page behind a leader of dots.
bool ends_with_page_reference(std::string_view text) {
  const std::string_view t = trim_end(text);
  if (t.empty()) return false;
  size_t start = t.size();
  const std::string_view page_chars = "0123456789ivxlcdmIVXLCDM";
  while (start > 0 && page_chars.find(t[start - 1]) != std::string_view::npos) --start;
  const std::string_view run = t.substr(start);
  if (run.empty() || run.size() > 7) return false;
  const bool digits =
      std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!((digits && run.size() <= 4) || is_roman_run(run, false) || is_roman_run(run, true))) {
    return false;
  }
  if (start == 0) return false;

  size_t dots = 0;
  size_t plain = 0;
  bool spaced = true;
  bool seen_dot = false;
  bool gap = false;
  for (size_t end = start; end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(t[begin]) & 0xC0) == 0x80) --begin;
    size_t probe = begin;
    const char32_t c = utf8::decode(t, probe);
    if (probe != end) break;
    if (c == '.' || c == 0x2026) {
      if (c == '.') {
        if (seen_dot && !gap) spaced = false;
        ++plain;
        dots += 1;
      } else {
        spaced = false;
        dots += 3;
      }
      seen_dot = true;
      gap = false;
    } else if (c == 0x20 || c == 0xA0) {
      gap = true;
    } else {
      break;
    }
    end = begin;
  }
  return dots > 3 || (dots == 3 && plain == 3 && spaced);
}

// 1.5 times the smallest of the nearby gaps that are at least 0.8 of the line's size: a
// paragraph break stands out against the spacing around it.
std::optional<float> local_threshold(const std::vector<float>& g, const std::vector<float>& s,
                                     size_t i) {
  std::optional<float> smallest;
  const long n = static_cast<long>(g.size());
  for (long k : {static_cast<long>(i) - 2, static_cast<long>(i) - 1, static_cast<long>(i) + 1,
                 static_cast<long>(i) + 2}) {
    if (k < 1 || k >= n) continue;
    const float gap = g[static_cast<size_t>(k)];
    if (!(gap >= 0.8f * s[i])) continue;
    if (!smallest || gap < *smallest) smallest = gap;
  }
  if (!smallest) return std::nullopt;
  return 1.5f * *smallest;
}

// A line of labels only (text set in another direction: a note's label, a thumb tab, a side stamp)
// standing in the margin beside the line next to it in reading order, level with it (within
// kLabelLevel of its size) and more than margin_label_gap before its start or after its end,
// labels the block that line is in: it reads as a block of its own before that block, or after it
// from the right margin, never between two of its lines. A small label stands closer
// (margin_label_gap).
constexpr float kLabelLevel = 1.5f;
constexpr float kShortLine = 0.75f;

struct MarginLabel {
  TextLine line;
  size_t home = 0;     // the line it stands beside, among the lines left
  bool after = false;  // stands after the line's end
};

bool is_label_line(const TextLine& line) {
  return !line.spans.empty() && std::all_of(line.spans.begin(), line.spans.end(),
                                            [](const TextSpan& s) { return s.label; });
}

float line_end(const TextLine& line) {
  float end = line.x;
  for (const TextSpan& s : line.spans)
    end = morvel_shared::floats::max_skip_nan(end, s.x + s.width);
  return end;
}

// Where a label line stands beside `home`: before its start (false), after its end (true), or
// not beside it.
std::optional<bool> beside(const TextLine& label, const TextLine& home) {
  const float size = std::fabs(home.font_size);
  if (!(std::fabs(label.y - home.y) <= kLabelLevel * size)) return std::nullopt;
  const float gap = margin_label_gap(label.font_size, size);
  if (line_end(label) + gap < home.x) return false;
  if (label.x > line_end(home) + gap) return true;
  return std::nullopt;
}

// Whether a label line stands over or under a line of text across its reach, as the turned heads
// of a table's columns stand over its first row: such labels head or foot what they stand over, in
// their place among the lines, and no margin is beside them.
bool across_text(const TextLine& label, const TextLine* line) {
  return line != nullptr && label.x < line_end(*line) && line->x < line_end(label);
}

// The lines without the margin labels among them, and those labels with the lines they stand
// beside.
// `now` is given, for each line, the place among the lines left of it or of the next line left.
std::vector<MarginLabel> take_margin_labels(std::vector<TextLine>& lines,
                                            std::vector<size_t>& now) {
  std::vector<MarginLabel> labels;
  now.resize(lines.size());
  std::iota(now.begin(), now.end(), size_t{0});
  if (std::none_of(lines.begin(), lines.end(), is_label_line)) return labels;
  std::vector<bool> label(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) label[i] = is_label_line(lines[i]);
  std::vector<TextLine> kept;
  kept.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    now[i] = kept.size();
    if (label[i]) {
      const TextLine* before = i > 0 && !label[i - 1] ? &lines[i - 1] : nullptr;
      const TextLine* next = i + 1 < lines.size() && !label[i + 1] ? &lines[i + 1] : nullptr;
      const bool in_margin = !across_text(lines[i], before) && !across_text(lines[i], next);
      // The nearer of the two, the one before on a tie.
      if (before && next && std::fabs(next->y - lines[i].y) < std::fabs(before->y - lines[i].y)) {
        before = nullptr;
      }
      const TextLine* home = before ? before : next;
      const std::optional<bool> side = home && in_margin ? beside(lines[i], *home) : std::nullopt;
      if (side) {
        labels.push_back(
            MarginLabel{std::move(lines[i]), before ? kept.size() - 1 : kept.size(), *side});
        continue;
      }
    }
    kept.push_back(std::move(lines[i]));
  }
  lines = std::move(kept);
  return labels;
}

// The blocks with each margin label's block before or after the block its line went into, and
// each side note's block before the block of the line it is level with.
std::vector<TextBlock> with_margin_labels(std::vector<TextBlock> blocks,
                                          std::vector<MarginLabel> labels,
                                          std::vector<SideNote> notes,
                                          const std::vector<size_t>& block_of) {
  std::vector<std::vector<size_t>> before(blocks.size());
  std::vector<std::vector<size_t>> after(blocks.size());
  std::vector<std::vector<size_t>> noted(blocks.size());
  for (size_t k = 0; k < notes.size(); ++k) {
    const size_t b = notes[k].home < block_of.size() ? block_of[notes[k].home] : blocks.size() - 1;
    if (b < blocks.size()) noted[b].push_back(k);
  }
  for (size_t k = 0; k < labels.size(); ++k) {
    const size_t b = labels[k].home < block_of.size() ? block_of[labels[k].home] : 0;
    if (b >= blocks.size()) continue;
    (labels[k].after ? after : before)[b].push_back(k);
  }
  std::vector<TextBlock> out;
  out.reserve(blocks.size() + labels.size() + notes.size());
  const auto label_block = [&](size_t k) {
    std::vector<TextLine> one;
    one.push_back(std::move(labels[k].line));
    out.push_back(TextBlock{std::move(one), ListMarker{}, BlockType::Paragraph, 0});
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (const size_t k : noted[b]) {
      std::optional<uint8_t> level;
      for (const TextLine& line : notes[k].lines) {
        if (line.heading_level && (!level || *line.heading_level < *level)) {
          level = line.heading_level;
        }
      }
      out.push_back(TextBlock{std::move(notes[k].lines), ListMarker{},
                              level ? BlockType::Heading : BlockType::Paragraph,
                              level.value_or(0)});
    }
    for (const size_t k : before[b]) label_block(k);
    out.push_back(std::move(blocks[b]));
    for (const size_t k : after[b]) label_block(k);
  }
  return out;
}

// The lines side notes stand level with that open a paragraph. A line opens one after a space of
// more than kParagraphSpace pitches, at its number, or after a line ending short of kShortLine of
// its width. Notes standing mostly where a paragraph opens so open their paragraphs, and a note
// level with a later line of one is a second note of it. Otherwise the notes stand where nothing
// else shows a paragraph opening: a note level with a line inside a paragraph whose own opening
// holds no note (a margin entry beside the line naming an option) is a note of that paragraph,
// which reads whole; a note with another note's line above it since the last opening (a list of
// terms set without space, each level with its description's first line) opens an item of its
// own.
std::vector<bool> note_openings(const std::vector<TextLine>& lines,
                                const std::vector<SideNote>& notes, float pitch) {
  constexpr float kParagraphSpace = 1.3f;
  // A line further up is one of another column or region, read before.
  constexpr float kParagraphReach = 3.0f;
  const auto spaced = [&](size_t h) {
    const float drop = lines[h - 1].y - lines[h].y;
    return drop > kParagraphSpace * pitch && drop <= kParagraphReach * pitch;
  };
  const auto after_short = [&](size_t h) {
    const float width = right_edge(lines[h]) - lines[h].x;
    return right_edge(lines[h - 1]) < lines[h].x + kShortLine * width;
  };
  std::vector<bool> opens(lines.size(), false);
  size_t opening_notes = 0;
  for (const SideNote& note : notes) {
    const size_t h = note.home;
    if (h > 0 && h < lines.size() && (spaced(h) || detect_list_marker(lines[h].text()))) {
      ++opening_notes;
    }
  }
  if (2 * opening_notes >= notes.size()) {
    for (const SideNote& note : notes) {
      const size_t h = note.home;
      if (h > 0 && h < lines.size()) opens[h] = spaced(h) || after_short(h);
    }
    return opens;
  }
  // Whether each line holds a note, and whether a paragraph visibly opens at it.
  std::vector<bool> noted(lines.size(), false);
  for (const SideNote& note : notes) {
    if (note.home < lines.size()) noted[note.home] = true;
  }
  bool note_since_opening = false;
  for (size_t h = 0; h < lines.size(); ++h) {
    // A space, a line further up (another column) or a heading shows an opening as well.
    const bool opening = h == 0 || lines[h].heading_level || lines[h - 1].heading_level ||
                         !(lines[h - 1].y - lines[h].y <= kParagraphSpace * pitch) ||
                         !(lines[h - 1].y > lines[h].y) || after_short(h) ||
                         detect_list_marker(lines[h].text());
    if (opening) note_since_opening = false;
    if (noted[h] && h > 0) opens[h] = opening || note_since_opening;
    if (noted[h]) note_since_opening = true;
  }
  return opens;
}

}  // namespace

std::vector<TextBlock> LayoutAnalyzer::group_lines_into_blocks(std::vector<TextLine> lines) {
  std::vector<TextBlock> blocks;
  std::vector<SideNote> notes = take_side_notes(lines);
  std::vector<size_t> now;
  std::vector<MarginLabel> labels = take_margin_labels(lines, now);
  for (SideNote& note : notes) note.home = note.home < now.size() ? now[note.home] : lines.size();
  if (lines.empty()) {
    for (MarginLabel& label : labels) lines.push_back(std::move(label.line));
    labels.clear();
  }
  if (lines.empty()) return blocks;
  const float pitch = line_pitch(lines);
  const std::vector<bool> opens = note_openings(lines, notes, pitch);
  const size_t n = lines.size();
  std::vector<float> g(n, 0.0f);
  std::vector<float> s(n);
  for (size_t k = 0; k < n; ++k) {
    s[k] = lines[k].font_size;
    if (k > 0) g[k] = std::fabs(lines[k - 1].y - lines[k].y);
  }

  // Each line's text is asked for up to four times below: built once.
  std::vector<std::string> texts;
  texts.reserve(n);
  for (const TextLine& line : lines) texts.push_back(line.text());

  std::vector<TextLine> run;
  size_t run_start = 0;
  // The block each line went into, where margin labels wait for theirs.
  std::vector<size_t> block_of;
  run.push_back(std::move(lines[0]));
  for (size_t i = 1; i < n; ++i) {
    TextLine& c = lines[i];
    const TextLine& p = run.back();
    // The run's last line is the line before this one.
    const std::string& p_text = texts[i - 1];
    bool join = false;
    if (opens[i] || (c.heading_level && !p.heading_level)) {
      join = false;
    } else if (c.heading_level && p.heading_level) {
      const float drop = p.y - c.y;
      if (is_bare_section_number(p_text) && drop > 0 && drop <= 2.5f * p.font_size &&
          aligned(p, c)) {
        join = true;
      } else {
        join = std::fabs(p.font_size - c.font_size) <= 2.0f &&
               std::fabs(p.y - c.y) <=
                   std::max(2.5f * std::max(p.font_size, c.font_size), 2.0f * pitch);
      }
    } else if (p.heading_level) {
      join = false;
    } else if (detect_list_marker(texts[i])) {
      join = false;
    } else if (ends_with_page_reference(p_text)) {
      join = false;
    } else {
      const float dy = std::fabs(p.y - c.y);
      const std::optional<float> local = local_threshold(g, s, i);
      // A line of labels (a row of a chart's ticks) and a line of text are no lines of one
      // paragraph.
      const bool breaks =
          is_label_line(p) != is_label_line(c) || dy > 1.5f * pitch ||
          (local && dy > *local && dy > 2.0f * std::max(p.font_size, c.font_size)) ||
          std::fabs(p.font_size - c.font_size) >= 2.0f || std::fabs(p.x - c.x) > 40.0f;
      join = !breaks;
    }
    if (!join) {
      push_block(blocks, std::move(run), texts[run_start], pitch);
      if (!labels.empty() || !notes.empty()) block_of.resize(i, blocks.size() - 1);
      run.clear();
      run_start = i;
    }
    run.push_back(std::move(c));
  }
  push_block(blocks, std::move(run), texts[run_start], pitch);
  if (labels.empty() && notes.empty()) return blocks;
  block_of.resize(n, blocks.size() - 1);
  return with_margin_labels(std::move(blocks), std::move(labels), std::move(notes), block_of);
}

void LayoutAnalyzer::push_block(std::vector<TextBlock>& blocks, std::vector<TextLine> run,
                                const std::string& first_text, float line_pitch) {
  if (run.empty()) return;
  const TextLine& first = run.front();
  if (run.size() == 1) {
    const std::string& text = first_text;
    const std::optional<ListMarker> marker = detect_list_marker(text);
    // A number left alone on its line belongs to the block it numbers.
    if (marker && marker->kind == ListMarker::Kind::Numbered && marker->text_start >= text.size() &&
        !blocks.empty() && !blocks.back().lines.empty() &&
        std::fabs(blocks.back().lines.back().y - first.y) <= 1.5f * line_pitch &&
        blocks.back().block_type != BlockType::Heading) {
      blocks.back().lines.push_back(std::move(run.front()));
      return;
    }
    const size_t letters = letter_count(text);
    if (!first.heading_level && is_all_bold(first) && is_uppercase_text(text) && letters >= 3 &&
        letters <= 100 && !opens_a_list_item(utf8::trim_start(text))) {
      blocks.push_back(TextBlock{std::move(run), ListMarker{}, BlockType::Heading, 2});
      return;
    }
  }
  std::optional<uint8_t> level;
  for (const TextLine& line : run) {
    if (line.heading_level && (!level || *line.heading_level < *level)) level = line.heading_level;
  }
  if (level) {
    blocks.push_back(TextBlock{std::move(run), ListMarker{}, BlockType::Heading, *level});
    return;
  }
  if (const std::optional<ListMarker> marker = detect_list_marker(first_text)) {
    TextBlock item{std::move(run), *marker, BlockType::ListItem, 0};
    if (!utf8::trim(item.list_item_text()).empty()) {
      blocks.push_back(std::move(item));
      return;
    }
    run = std::move(item.lines);
  }
  blocks.push_back(TextBlock{std::move(run), ListMarker{}, BlockType::Paragraph, 0});
}

}  // namespace tavlo::parser::layout
