#include "tavlo/render/margins.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"

namespace tavlo::render::margins {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;

bool is_dash(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2014'; }
bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

// The edge of its page a block is seen from.
enum class Edge { kTop, kBottom };

// The value of a paragraph that holds only a number. A page number framed by dashes may have been
// read as an item of a list marked by the first dash: its text after the marker is what counts.
// An item of a numbered list reads as its number first, never as a lone number. A table whose row
// nearest the edge holds nothing but a number (an index page's number taken into the first row of
// the columns below it) shows that number as a line of its own in plain text.
std::optional<uint32_t> lone_number_of(const model::Block& block, Edge edge) {
  if (const auto* table = std::get_if<model::Table>(&block.value)) {
    if (table->rows.empty()) return std::nullopt;
    return lone_number(
        (edge == Edge::kTop ? table->rows.front() : table->rows.back()).plain_text());
  }
  const auto* paragraph = std::get_if<model::Paragraph>(&block.value);
  if (paragraph == nullptr) return std::nullopt;
  if (!paragraph->style.list_info) return lone_number(paragraph->plain_text());
  if (!std::holds_alternative<model::UnorderedList>(paragraph->style.list_info->style)) {
    return std::nullopt;
  }
  model::Paragraph item = *paragraph;
  item.style.list_info.reset();
  return lone_number(item.plain_text());
}

float size_of(const model::BlockPlace& place) {
  return std::isfinite(place.font_size) && place.font_size > 0.0f ? place.font_size : 0.0f;
}

// Whether the page's blocks can be placed against its edges.
bool has_edges(const model::Page& page) {
  if (!page.visible_area) return false;
  const float height = page.visible_area->top - page.visible_area->bottom;
  return std::isfinite(height) && height > 0.0f;
}

bool is_placed(const model::Block& block) {
  return block.place && std::isfinite(block.place->top) && std::isfinite(block.place->bottom);
}

// A placed block seen from one edge of the page: how far in from that edge its side facing the
// edge lies.
struct Seen {
  size_t index;
  float depth;
  float size;
};

// A lone number nearest one edge of its page.
struct Candidate {
  uint32_t page;
  size_t element;
  int64_t value;
};

// The number a line of a running head or footer shows beside its text, at its start or its end.
void running_numbers(std::string_view text, std::vector<int64_t>& out) {
  const std::string_view t = utf8::trim(text);
  const size_t first_end = t.find_first_of(" \t\n");
  if (first_end == std::string_view::npos) return;
  if (const auto first = lone_number(t.substr(0, first_end))) out.push_back(*first);
  if (const auto last = lone_number(t.substr(t.find_last_of(" \t\n") + 1))) out.push_back(*last);
}

// What the blocks level with the one nearest an edge show of their page's number: the element of
// their lone number, when they hold exactly one (a row of several is no page number's: a line of
// figures, a table's head), and the numbers the others begin or end with.
struct EdgeRow {
  std::optional<size_t> lone;
  std::vector<int64_t> running;
};

EdgeRow edge_row(const model::Page& page, const std::vector<Seen>& blocks, Edge edge) {
  EdgeRow row;
  if (blocks.empty()) return row;
  const Seen* nearest = &blocks.front();
  for (const Seen& seen : blocks) {
    if (floats::total_less(seen.depth, nearest->depth)) nearest = &seen;
  }
  const float level = nearest->depth + kLevelSizes * nearest->size;
  size_t lone = 0;
  for (const Seen& seen : blocks) {
    if (!(seen.depth <= level)) continue;
    const model::Block& block = page.elements.at(seen.index);
    if (lone_number_of(block, edge)) {
      ++lone;
      row.lone = seen.index;
    } else if (const auto* paragraph = std::get_if<model::Paragraph>(&block.value)) {
      running_numbers(paragraph->plain_text(), row.running);
    }
  }
  if (lone != 1) row.lone.reset();
  return row;
}

// The offset from their pages' numbers that more than half of the lone numbers at the pages'
// edges share, when at least `least` of them share it.
std::optional<int64_t> shared_offset(const std::vector<Candidate>& top,
                                     const std::vector<Candidate>& bottom, size_t least) {
  // A page holding a single block has it at both edges: it counts once.
  std::vector<std::pair<PageNumbers::Found, int64_t>> numbers;
  numbers.reserve(top.size() + bottom.size());
  for (const auto* edge : {&top, &bottom}) {
    for (const Candidate& c : *edge) {
      numbers.push_back({{c.page, c.element}, c.value - int64_t{c.page}});
    }
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<int64_t> offsets;
  offsets.reserve(numbers.size());
  for (const auto& number : numbers) offsets.push_back(number.second);
  std::sort(offsets.begin(), offsets.end());
  for (size_t run = 0; run < offsets.size();) {
    size_t end = run;
    while (end < offsets.size() && offsets[end] == offsets[run]) ++end;
    if (end - run >= least && 2 * (end - run) > offsets.size()) return offsets[run];
    run = end;
  }
  return std::nullopt;
}

// Adds to `found` the candidates of one edge whose values follow the page sequence. The shared
// offset counts at an edge that holds as many numbers of that offset as it takes to share one: a
// number at the foot of one page and one at the head of the next (a list running on) are no
// sequence.
void judge_edge(const std::vector<Candidate>& candidates,
                std::vector<std::pair<int64_t, int64_t>> numbers, std::optional<int64_t> shared,
                size_t least, std::vector<PageNumbers::Found>& found) {
  if (shared) {
    const auto held = std::count_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      return c.value - int64_t{c.page} == *shared;
    });
    if (static_cast<size_t>(held) < least) shared.reset();
  }
  // Every (page, value) the edge shows, for the numbers that count up from their neighbours'.
  for (const Candidate& c : candidates) numbers.emplace_back(int64_t{c.page}, c.value);
  std::sort(numbers.begin(), numbers.end());
  const auto follows_a_neighbour = [&](const Candidate& c) {
    for (int64_t step = 1; step <= int64_t{kNeighbourPages}; ++step) {
      for (const int64_t d : {-step, step}) {
        if (std::binary_search(numbers.begin(), numbers.end(),
                               std::pair<int64_t, int64_t>(int64_t{c.page} + d, c.value + d))) {
          return true;
        }
      }
    }
    return false;
  };
  for (const Candidate& c : candidates) {
    const int64_t offset = c.value - int64_t{c.page};
    const bool in_sequence = shared ? offset == *shared : offset == 0;
    if (in_sequence || follows_a_neighbour(c)) found.push_back({c.page, c.element});
  }
}

}  // namespace

std::optional<uint32_t> lone_number(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  size_t i = 0;
  const auto next = [&]() -> std::optional<char32_t> {
    if (i >= t.size()) return std::nullopt;
    size_t probe = i;
    return utf8::decode(t, probe);
  };
  const auto advance = [&] { utf8::decode(t, i); };
  std::optional<char32_t> lead;
  if (const auto c = next(); c && is_dash(*c)) {
    lead = c;
    advance();
  }
  bool blank_after_lead = false;
  while (const auto c = next()) {
    if (!is_blank(*c)) break;
    blank_after_lead = true;
    advance();
  }
  uint32_t value = 0;
  size_t digits = 0;
  while (const auto c = next()) {
    if (u_charType(static_cast<UChar32>(*c)) != U_DECIMAL_DIGIT_NUMBER) break;
    if (++digits > limits::kMaxPageNumberDigits) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(u_charDigitValue(static_cast<UChar32>(*c)));
    advance();
  }
  if (digits == 0) return std::nullopt;
  while (const auto c = next()) {
    if (!is_blank(*c)) break;
    advance();
  }
  bool trail = false;
  if (const auto c = next(); c && is_dash(*c)) {
    trail = true;
    advance();
  }
  if (i != t.size()) return std::nullopt;
  // A dash before the number alone reads as a page number's frame only set apart from it, or as
  // an em dash: "-12" is a negative number.
  if (lead && !trail && !blank_after_lead && *lead != U'\u2014') return std::nullopt;
  return value;
}

PageNumbers::PageNumbers(std::span<const model::Page> pages) {
  std::vector<Candidate> top;
  std::vector<Candidate> bottom;
  std::vector<Seen> from_top;
  std::vector<Seen> from_bottom;
  // The numbers running heads and footers show beside their text, as (page, value).
  std::vector<std::pair<int64_t, int64_t>> top_running;
  std::vector<std::pair<int64_t, int64_t>> bottom_running;
  size_t placed_pages = 0;
  for (const model::Page& page : pages) {
    if (!has_edges(page)) continue;
    ++placed_pages;
    from_top.clear();
    from_bottom.clear();
    for (size_t i = 0; i < page.elements.size(); ++i) {
      if (!is_placed(page.elements[i])) continue;
      const model::BlockPlace& place = *page.elements[i].place;
      from_top.push_back({i, page.visible_area->top - place.top, size_of(place)});
      from_bottom.push_back({i, place.bottom - page.visible_area->bottom, size_of(place)});
    }
    const auto add = [&](Edge side, const std::vector<Seen>& seen, std::vector<Candidate>& edge,
                         std::vector<std::pair<int64_t, int64_t>>& shown) {
      const EdgeRow row = edge_row(page, seen, side);
      for (const int64_t value : row.running) shown.emplace_back(int64_t{page.number}, value);
      if (!row.lone) return;
      const std::optional<uint32_t> value = lone_number_of(page.elements.at(*row.lone), side);
      edge.push_back({page.number, *row.lone, int64_t{value.value()}});
    };
    add(Edge::kTop, from_top, top, top_running);
    add(Edge::kBottom, from_bottom, bottom, bottom_running);
  }
  // Two numbers make a sequence; a document of one page has one.
  const size_t least = std::min<size_t>(2, placed_pages);
  const std::optional<int64_t> shared = shared_offset(top, bottom, least);
  judge_edge(top, std::move(top_running), shared, least, found_);
  judge_edge(bottom, std::move(bottom_running), shared, least, found_);
  std::sort(found_.begin(), found_.end());
  found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
}

std::vector<bool> PageNumbers::body_blocks(const model::Page& page) const {
  std::vector<bool> body(page.elements.size(), false);
  if (!has_edges(page)) return body;
  for (size_t i = 0; i < page.elements.size(); ++i) body[i] = is_placed(page.elements[i]);
  const auto [first, last] =
      std::equal_range(found_.begin(), found_.end(), Found{page.number, 0},
                       [](const Found& a, const Found& b) { return a.page < b.page; });
  for (auto it = first; it != last; ++it) {
    // Pages that share a number (as no parsed document's do) share their judgements only where
    // each holds a lone number.
    if (it->element < body.size() && (lone_number_of(page.elements[it->element], Edge::kTop) ||
                                      lone_number_of(page.elements[it->element], Edge::kBottom))) {
      body[it->element] = false;
    }
  }
  return body;
}

}  // namespace tavlo::render::margins
