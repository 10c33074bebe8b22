#include "tavlo/parser/pipeline/paragraphs.h"

#include <string>
#include <utility>

#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/bidi.h"
#include "tavlo/parser/layout/run_coalescing.h"

namespace tavlo::parser::paragraphs {
namespace {

namespace utf8 = morvel_shared::utf8;
using layout::TextBlock;
using layout::TextLine;
using model::TextRun;

size_t trimmed_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    size_t probe = begin;
    const char32_t c = utf8::decode(s, probe);
    if (probe != end || !utf8::is_white_space(c)) break;
    end = begin;
  }
  return end;
}

// Drops white space from the end of the runs, and the runs it empties.
void trim_trailing_white_space(std::vector<TextRun>& runs) {
  while (!runs.empty()) {
    std::string& text = runs.back().text;
    text.resize(trimmed_end(text));
    if (!text.empty()) return;
    runs.pop_back();
  }
}

// Removes from the head of the runs the characters of `marker` (white space on either side not
// counting) and the white space that follows it. Returns false, touching nothing, when the runs do
// not begin with the marker. Only whole characters are removed.
bool remove_marker(std::vector<model::InlineContent>& content, std::string_view marker) {
  // Positions (item, byte) are walked over the text runs at the head of the content.
  size_t item = 0;
  size_t at = 0;
  const auto run_at = [&](size_t k) -> std::string* {
    if (k >= content.size()) return nullptr;
    auto* run = std::get_if<TextRun>(&content[k].value);
    return run ? &run->text : nullptr;
  };
  // The next character of the runs, or none at their end; moves past it when `take`.
  const auto peek = [&](bool take, char32_t& c) {
    size_t k = item;
    size_t i = at;
    while (std::string* text = run_at(k)) {
      if (i < text->size()) {
        c = utf8::decode(*text, i);
        if (take) {
          item = k;
          at = i;
        }
        return true;
      }
      ++k;
      i = 0;
    }
    return false;
  };
  const auto skip_white_space = [&] {
    char32_t c = 0;
    while (peek(false, c) && utf8::is_white_space(c)) peek(true, c);
  };

  size_t m = 0;
  while (m < marker.size()) {
    const char32_t want = utf8::decode(marker, m);
    if (utf8::is_white_space(want)) continue;
    skip_white_space();
    char32_t got = 0;
    if (!peek(true, got) || got != want) return false;
  }
  skip_white_space();

  // Runs before `item` are consumed whole; `item` loses its first `at` bytes, or goes too when
  // nothing of it is left.
  std::string* last = run_at(item);
  if (last != nullptr && at >= last->size()) {
    ++item;
    at = 0;
  } else if (last != nullptr) {
    last->erase(0, at);
  }
  content.erase(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(item));
  return true;
}

}  // namespace

void push_run(std::vector<TextRun>& runs, std::string_view text, bool bold, bool italic) {
  if (!runs.empty() && runs.back().style.bold == bold && runs.back().style.italic == italic) {
    runs.back().text += text;
    return;
  }
  TextRun run;
  run.text = std::string(text);
  run.style.bold = bold;
  run.style.italic = italic;
  runs.push_back(std::move(run));
}

model::Paragraph styled_paragraph(const TextBlock& block) {
  return styled_paragraph(block, block.text_parts());
}

model::Paragraph styled_paragraph(const TextBlock& block, const layout::BlockText& parts) {
  if (bidi::contains_rtl(parts.joined)) return model::Paragraph::with_text(parts.joined);

  std::vector<TextRun> runs;
  for (size_t i = 0; i < block.lines.size(); ++i) {
    const TextLine& line = block.lines[i];
    if (i > 0) {
      trim_trailing_white_space(runs);
      const std::string_view separator = layout::line_join(parts.lines.at(i - 1), parts.lines.at(i),
                                                           parts.hangul_breaks.at(i - 1));
      if (!separator.empty()) push_run(runs, separator, false, false);
    }

    bool emitted = i == 0;
    const auto emit = [&](std::string_view piece, size_t span) {
      if (!emitted) piece = utf8::trim_start(piece);
      if (piece.empty()) return;
      const auto& s = line.spans.at(span);
      push_run(runs, piece, s.is_bold, s.is_italic);
      emitted = true;
    };
    for (size_t j = 0; j < line.spans.size(); ++j) {
      if (j > 0 && layout::should_insert_space_between(line.spans[j - 1], line.spans[j])) {
        emit(" ", j - 1);
      }
      emit(line.spans[j].text, j);
    }
  }

  model::Paragraph paragraph;
  paragraph.content.reserve(runs.size());
  for (TextRun& run : runs) paragraph.content.emplace_back(std::move(run));
  return paragraph;
}

model::Paragraph list_item_paragraph(const TextBlock& block) {
  return list_item_paragraph(block, block.text_parts());
}

model::Paragraph list_item_paragraph(const TextBlock& block, const layout::BlockText& parts) {
  model::Paragraph paragraph = styled_paragraph(block, parts);

  // The marker is found on the block's text, but the runs strip white space at line seams
  // differently from it (a blank line after the marker line counts twice there), so a byte count
  // taken on the text could cut into the item's words or split a character: the marker is matched
  // on the runs' own characters instead.
  const std::string& text = parts.joined;
  const std::string item = block.list_item_text(parts);
  const std::string_view marker =
      std::string_view(text).substr(0, item.size() <= text.size() ? text.size() - item.size() : 0);
  if (!remove_marker(paragraph.content, marker)) {
    // Never expected; the item's text is still known, only its styles are lost.
    paragraph.content.clear();
    paragraph.content.emplace_back(TextRun{item, {}});
  }
  if (!paragraph.content.empty()) {
    if (auto* run = std::get_if<TextRun>(&paragraph.content.front().value)) {
      run->text = std::string(utf8::trim_start(run->text));
    }
  }

  model::ListInfo info;
  if (block.list_marker.kind == layout::ListMarker::Kind::Numbered) {
    info.style = model::OrderedList{1, model::NumberStyle::Decimal};
    info.item_number = block.list_marker.number;
  } else {
    info.style = model::UnorderedList{U'\u2022'};
  }
  info.level = 0;
  paragraph.style.list_info = std::move(info);
  return paragraph;
}

}  // namespace tavlo::parser::paragraphs
