#include "tavlo/parser/pipeline/page_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "morvel_shared/floats.h"
#include "morvel_shared/roman.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"

namespace tavlo::parser::page_numbers {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;

using Edge = model::PageNumberMark::Edge;

// The numbers of one sequence stand at the same place on their pages: within this many lines of
// the larger number's size, a line being this many sizes.
constexpr float kPlaceLines = 2.0f;
constexpr float kLineSizes = 1.2f;
// A number beside words that no page near it repeats at its place steps with this many pages
// near it, at the same offset, to be a running line's page number.
constexpr size_t kSteppingPages = 2;

std::optional<int64_t> digits_value(std::string_view t) {
  if (t.empty() || t.size() > limits::kMaxPageNumberDigits) return std::nullopt;
  int64_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view trim_bars(std::string_view t) {
  t = utf8::trim(t);
  while (t.starts_with('|')) t = utf8::trim(t.substr(1));
  while (t.ends_with('|')) t = utf8::trim(t.substr(0, t.size() - 1));
  return t;
}

// A mark with what the judgement reads of it.
struct Entry {
  size_t page_index;
  size_t mark;
  int64_t offset;
  Edge edge;
  float depth;
  float size;
};

bool same_place(const model::PageNumberMark& a, const model::PageNumberMark& b) {
  if (a.edge != b.edge) return false;
  const float lines = kPlaceLines * kLineSizes * floats::max_skip_nan(a.size, b.size);
  return std::fabs(a.depth - b.depth) <= lines;
}

bool share_a_word(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Where `word` stands alone (white space or the text's ends either side) in `text`, from `from`.
size_t find_word(std::string_view text, std::string_view word, size_t from) {
  for (size_t at = text.find(word, from); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || is_space(text[at - 1])) && (end == text.size() || is_space(text[end]))) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The place of a paragraph holds a point of a line of this size: its lines' box, give or take half
// a line.
bool holds(const model::BlockPlace& place, float x, float y, float size) {
  const float slack = 0.5f * size;
  const bool across = place.left == 0.0f && place.right == 0.0f
                          ? true
                          : x >= place.left - slack && x <= place.right + slack;
  return across && y >= place.bottom - slack && y <= place.top + slack;
}

// Where a word stands: in a paragraph block (cell and row unused), or in a paragraph of a table's
// cell.
struct Found {
  size_t block;
  size_t row;
  size_t cell;
  size_t paragraph;
  size_t item;
  size_t at;
  bool in_table;
  auto key() const { return std::tie(block, row, cell, paragraph, item, at); }
};

model::Paragraph& paragraph_at(model::Page& page, const Found& f) {
  model::Block& block = page.elements.at(f.block);
  if (!f.in_table) return std::get<model::Paragraph>(block.value);
  return std::get<model::Table>(block.value)
      .rows.at(f.row)
      .cells.at(f.cell)
      .content.at(f.paragraph);
}

// Adds the places of `word` standing alone in the paragraph's runs to `found`, with `where` as
// their block, row, cell and paragraph; false when it stands there against a neighbouring run's
// text (the number is part of a longer word) or a place is found past the first.
bool find_in(const model::Paragraph& paragraph, std::string_view word, Found where,
             std::optional<Found>& found) {
  const auto& content = paragraph.content;
  // The text of the items either side: a run's end is a word's end only where the next run
  // starts with white space or there is none.
  const auto touches = [&](size_t i, bool next) {
    if (next ? i + 1 >= content.size() : i == 0) return false;
    const auto* other = std::get_if<model::TextRun>(&content[next ? i + 1 : i - 1].value);
    if (other == nullptr || other->text.empty()) return false;
    return !is_space(next ? other->text.front() : other->text.back());
  };
  for (size_t i = 0; i < content.size(); ++i) {
    const auto* run = std::get_if<model::TextRun>(&content[i].value);
    if (run == nullptr) continue;
    for (size_t at = find_word(run->text, word, 0); at != std::string_view::npos;
         at = find_word(run->text, word, at + 1)) {
      if ((at == 0 && touches(i, false)) ||
          (at + word.size() == run->text.size() && touches(i, true))) {
        return false;
      }
      if (found) return false;
      where.item = i;
      where.at = at;
      found = where;
    }
  }
  return true;
}

// The one place of `word` in the blocks of `page` that hold the point: in a paragraph (a heading
// and a list item are paragraphs too) or in a table's cell; none when it is found nowhere or twice.
std::optional<Found> find_once(const model::Page& page, std::string_view word, float x, float y,
                               float size) {
  std::optional<Found> found;
  for (size_t b = 0; b < page.elements.size(); ++b) {
    const model::Block& block = page.elements[b];
    if (!block.place || !holds(*block.place, x, y, size)) continue;
    if (const auto* paragraph = std::get_if<model::Paragraph>(&block.value)) {
      if (!find_in(*paragraph, word, Found{b, 0, 0, 0, 0, 0, false}, found)) return std::nullopt;
      continue;
    }
    const auto* table = std::get_if<model::Table>(&block.value);
    if (table == nullptr) continue;
    for (size_t r = 0; r < table->rows.size(); ++r) {
      const auto& cells = table->rows[r].cells;
      for (size_t c = 0; c < cells.size(); ++c) {
        for (size_t q = 0; q < cells[c].content.size(); ++q) {
          if (!find_in(cells[c].content[q], word, Found{b, r, c, q, 0, 0, true}, found)) {
            return std::nullopt;
          }
        }
      }
    }
  }
  return found;
}

bool is_text(const model::InlineContent& item) {
  return std::holds_alternative<model::TextRun>(item.value);
}

void trim_end(std::string& text) {
  while (!text.empty() && is_space(text.back())) text.pop_back();
}

// A run left holding only white space goes, and so does the space its neighbours would otherwise
// keep about the gap: at a line's end or start, or doubled between them.
void tidy_after_emptied(std::vector<model::InlineContent>& content, size_t item) {
  content.erase(content.begin() + static_cast<std::ptrdiff_t>(item));
  const bool before = item > 0 && is_text(content[item - 1]);
  const bool after = item < content.size() && is_text(content[item]);
  if (before && !after) trim_end(std::get<model::TextRun>(content[item - 1].value).text);
  if (after) {
    std::string& next = std::get<model::TextRun>(content[item].value).text;
    const bool spaced = before && !std::get<model::TextRun>(content[item - 1].value).text.empty() &&
                        is_space(std::get<model::TextRun>(content[item - 1].value).text.back());
    if (!before || spaced) {
      size_t lead = 0;
      while (lead < next.size() && is_space(next[lead])) ++lead;
      next.erase(0, lead);
    }
  }
}

bool is_empty(const model::Paragraph& paragraph) {
  return std::all_of(paragraph.content.begin(), paragraph.content.end(),
                     [](const model::InlineContent& c) {
                       const auto* r = std::get_if<model::TextRun>(&c.value);
                       return r != nullptr ? utf8::trim(r->text).empty()
                                           : std::holds_alternative<model::LineBreak>(c.value);
                     });
}

// A table whose cells a number was taken out of loses the paragraphs left empty, then the rows
// left with no text (a head row that held only the number heads no more); whether the table is
// left with no row.
bool tidy_table(model::Table& table) {
  for (model::TableRow& row : table.rows) {
    for (model::TableCell& cell : row.cells) {
      std::erase_if(cell.content, is_empty);
    }
  }
  size_t row = 0;
  while (row < table.rows.size()) {
    const auto& cells = table.rows[row].cells;
    const bool empty = std::all_of(cells.begin(), cells.end(),
                                   [](const model::TableCell& c) { return c.content.empty(); });
    if (!empty) {
      ++row;
      continue;
    }
    if (table.rows[row].is_header && table.header_rows > 0) --table.header_rows;
    table.rows.erase(table.rows.begin() + static_cast<std::ptrdiff_t>(row));
  }
  return table.rows.empty();
}

}  // namespace

bool take_out_in_place(model::Page& page) {
  for (const model::PageNumberMark& mark : page.number_marks) {
    if (mark.changed && !mark.removed) return false;
  }
  struct Cut {
    Found where;
    size_t length;
  };
  std::vector<Cut> cuts;
  std::vector<std::string_view> done;
  for (model::PageNumberMark& mark : page.number_marks) {
    if (!mark.changed) continue;
    const std::string_view word = trim_bars(mark.number);
    // A piece of a number shown twice (in a band and beside the body) is taken out once.
    if (std::find(done.begin(), done.end(), word) != done.end()) continue;
    const std::optional<Found> found = find_once(page, word, mark.x, mark.y, mark.size);
    if (!found) {
      // Not found where it stands, once: the page keeps it, as it judged.
      mark.removed = false;
      mark.changed = false;
      continue;
    }
    done.push_back(word);
    cuts.push_back({*found, word.size()});
  }
  // Later places first, so that each cut leaves the places before it as they were; two cuts that
  // meet are not made.
  std::sort(cuts.begin(), cuts.end(),
            [](const Cut& a, const Cut& b) { return a.where.key() > b.where.key(); });
  std::vector<size_t> tables;
  std::vector<size_t> emptied;
  for (size_t k = 0; k < cuts.size(); ++k) {
    const Cut& cut = cuts[k];
    if (k > 0) {
      const Found& a = cuts[k - 1].where;
      const Found& b = cut.where;
      const bool same_run = a.block == b.block && a.row == b.row && a.cell == b.cell &&
                            a.paragraph == b.paragraph && a.item == b.item;
      if (same_run && b.at + cut.length >= a.at) continue;
    }
    model::Paragraph& paragraph = paragraph_at(page, cut.where);
    auto& run = std::get<model::TextRun>(paragraph.content.at(cut.where.item).value);
    size_t begin = cut.where.at;
    size_t end = begin + cut.length;
    // One space goes with the number: the one after it, or at the end of the text the one before.
    if (end < run.text.size()) {
      ++end;
    } else if (begin > 0) {
      --begin;
    }
    run.text.erase(begin, end - begin);
    if (utf8::trim(run.text).empty()) tidy_after_emptied(paragraph.content, cut.where.item);
    if (cut.where.in_table) {
      tables.push_back(cut.where.block);
    } else if (is_empty(paragraph)) {
      emptied.push_back(cut.where.block);
    }
  }
  for (const size_t t : tables) {
    if (tidy_table(std::get<model::Table>(page.elements.at(t).value))) emptied.push_back(t);
  }
  std::sort(emptied.begin(), emptied.end());
  emptied.erase(std::unique(emptied.begin(), emptied.end()), emptied.end());
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
    page.elements.erase(page.elements.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  return true;
}

std::optional<int64_t> page_value(std::string_view number) {
  std::string_view t = trim_bars(number);
  if (t.starts_with("Page ") || t.starts_with("page "))
    return digits_value(utf8::trim(t.substr(5)));
  for (const std::string_view dash : {"-", "\xE2\x80\x93", "\xE2\x80\x94"}) {
    if (!t.starts_with(dash)) continue;
    std::string_view rest = utf8::trim(t.substr(dash.size()));
    if (!rest.ends_with(dash)) continue;
    rest = utf8::trim(rest.substr(0, rest.size() - dash.size()));
    if (const auto value = digits_value(rest)) return value;
    if (const auto numeral = morvel_shared::roman::value(rest)) return int64_t{*numeral};
    return std::nullopt;
  }
  const size_t cut = t.find_first_of(" \t/");
  if (cut != std::string_view::npos) t = t.substr(0, cut);
  return digits_value(t);
}

std::vector<size_t> judge(std::vector<model::Page>& pages) {
  if (pages.size() < 2) return {};
  std::vector<Entry> entries;
  for (size_t p = 0; p < pages.size(); ++p) {
    const model::Page& page = pages[p];
    for (size_t m = 0; m < page.number_marks.size(); ++m) {
      const model::PageNumberMark& mark = page.number_marks[m];
      const std::optional<int64_t> value = page_value(mark.number);
      if (!value) continue;
      entries.push_back({p, m, *value - int64_t{page.number}, mark.edge, mark.depth, mark.size});
    }
  }
  if (entries.empty()) return {};

  // The offset that more than half of the pages showing a number share, each page counted once.
  std::optional<int64_t> shared;
  {
    std::vector<std::pair<int64_t, size_t>> by_page;
    by_page.reserve(entries.size());
    for (const Entry& e : entries) by_page.emplace_back(e.offset, e.page_index);
    std::sort(by_page.begin(), by_page.end());
    by_page.erase(std::unique(by_page.begin(), by_page.end()), by_page.end());
    std::vector<size_t> showing;
    for (const auto& [offset, page] : by_page) showing.push_back(page);
    std::sort(showing.begin(), showing.end());
    const size_t pages_showing =
        static_cast<size_t>(std::unique(showing.begin(), showing.end()) - showing.begin());
    for (size_t run = 0; run < by_page.size();) {
      size_t end = run;
      while (end < by_page.size() && by_page[end].first == by_page[run].first) ++end;
      if (end - run >= 2 && 2 * (end - run) > pages_showing) shared = by_page[run].first;
      run = end;
    }
  }

  // Each entry's page's marks, found by page index.
  std::vector<std::vector<size_t>> on_page(pages.size());
  for (size_t k = 0; k < entries.size(); ++k) on_page[entries[k].page_index].push_back(k);
  const auto mark_of = [&](const Entry& e) -> const model::PageNumberMark& {
    return pages[e.page_index].number_marks[e.mark];
  };
  // Calls `visit(other)` with the index of each of the entries at the same place on the pages near
  // `e`'s, nearest page first, until it answers true.
  const auto near = [&](const Entry& e, auto&& visit) {
    const size_t reach = limits::kPageNumberNeighbourPages;
    for (size_t d = 1; d <= reach; ++d) {
      for (const size_t p :
           {e.page_index >= d ? e.page_index - d : pages.size(), e.page_index + d}) {
        if (p >= pages.size()) continue;
        for (const size_t k : on_page[p]) {
          if (same_place(mark_of(e), mark_of(entries[k])) && visit(k)) return true;
        }
      }
    }
    return false;
  };

  // Whether a number steps with the page at its place: a page near it shows a number there at the
  // same offset from its page (twice the page, for a sheet of two pages side by side); and whether
  // it follows the document's sequence at all, stepping so or at the offset most pages share.
  std::vector<bool> steps(entries.size());
  std::vector<bool> follows(entries.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    const int64_t twice = e.offset - int64_t{pages[e.page_index].number};
    steps[k] =
        near(e, [&](size_t other) { return entries[other].offset == e.offset; }) ||
        near(e, [&](size_t other) {
          // A number of the sequence most pages share counts one a page, not two.
          if (shared && entries[other].offset == *shared) return false;
          return entries[other].offset - int64_t{pages[entries[other].page_index].number} == twice;
        });
    follows[k] = steps[k] || (shared && e.offset == *shared);
  }
  // The page's judgement is changed only on clear evidence. A number the page kept goes where it
  // steps with the page at its place and its line's words stand there on a page near it too. A
  // number the page took comes back where it is off the sequence and a sequence holds: at its
  // place on a page near it, on its own page, whose number is then found elsewhere, or on the
  // pages near it, stepping at the offset most pages share.
  std::vector<size_t> changed;
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    model::PageNumberMark& mark = pages[e.page_index].number_marks[e.mark];
    bool page_number = mark.removed;
    if (!mark.removed) {
      const bool words_repeat = mark.words.empty() || near(e, [&](size_t other) {
                                  return share_a_word(mark.words, mark_of(entries[other]).words);
                                });
      // A running line whose words change from page to page (a reference manual's head names the
      // entry on the page) is known by its number stepping there with more than one page near it.
      const bool steps_again = !words_repeat && steps[k] && [&] {
        size_t stepping = 0;
        size_t last = pages.size();
        return near(e, [&](size_t other) {
          const size_t page = entries[other].page_index;
          if (page == last || !(entries[other].offset == e.offset)) return false;
          last = page;
          return ++stepping >= kSteppingPages;
        });
      }();
      page_number = steps[k] && (words_repeat || steps_again);
    } else if (!follows[k]) {
      const auto& own = on_page[e.page_index];
      // The pages near it show the sequence most pages share at some place of theirs.
      const auto shared_near = [&] {
        if (!shared) return false;
        const size_t reach = limits::kPageNumberNeighbourPages;
        for (size_t d = 1; d <= reach; ++d) {
          for (const size_t p :
               {e.page_index >= d ? e.page_index - d : pages.size(), e.page_index + d}) {
            if (p >= pages.size()) continue;
            for (const size_t other : on_page[p]) {
              if (entries[other].offset == *shared && steps[other]) return true;
            }
          }
        }
        return false;
      };
      const bool sequence_holds =
          near(e, [&](size_t other) { return follows[other]; }) ||
          std::any_of(own.begin(), own.end(),
                      [&](size_t other) {
                        return other != k && steps[other] && !(entries[other].offset == e.offset);
                      }) ||
          shared_near();
      page_number = !sequence_holds;
    }
    if (mark.removed != page_number) {
      mark.removed = page_number;
      mark.changed = true;
      if (changed.empty() || changed.back() != e.page_index) changed.push_back(e.page_index);
    }
  }
  // Marks without a value stay as their page judged them.
  return changed;
}

}  // namespace tavlo::parser::page_numbers
