// Cutting a page's lines into paragraph, heading and list-item blocks.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/line_geometry.h"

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

}  // namespace

std::vector<TextBlock> LayoutAnalyzer::group_lines_into_blocks(std::vector<TextLine> lines) {
  std::vector<TextBlock> blocks;
  if (lines.empty()) return blocks;
  const float pitch = line_pitch(lines);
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
  run.push_back(std::move(lines[0]));
  for (size_t i = 1; i < n; ++i) {
    TextLine& c = lines[i];
    const TextLine& p = run.back();
    // The run's last line is the line before this one.
    const std::string& p_text = texts[i - 1];
    bool join = false;
    if (c.heading_level && !p.heading_level) {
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
      const bool breaks =
          dy > 1.5f * pitch ||
          (local && dy > *local && dy > 2.0f * std::max(p.font_size, c.font_size)) ||
          std::fabs(p.font_size - c.font_size) >= 2.0f || std::fabs(p.x - c.x) > 40.0f;
      join = !breaks;
    }
    if (!join) {
      push_block(blocks, std::move(run), texts[run_start], pitch);
      run.clear();
      run_start = i;
    }
    run.push_back(std::move(c));
  }
  push_block(blocks, std::move(run), texts[run_start], pitch);
  return blocks;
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
