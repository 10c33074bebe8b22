#include "tavlo/render/margins.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "morvel_shared/floats.h"
#include "morvel_shared/roman.h"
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

// A lone number's value, and whether it is written in roman numerals rather than digits.
struct Number {
  uint32_t value;
  bool roman;
};

// The number a text holds alone, as lone_number reads it.
std::optional<Number> read_number(std::string_view text);

// The value of a paragraph that holds only a number. A page number framed by dashes may have been
// read as an item of a list marked by the first dash: its text after the marker is what counts.
// An item of a numbered list reads as its number first, never as a lone number. A table whose row
// nearest the edge holds nothing but a number (an index page's number taken into the first row of
// the columns below it) shows that number as a line of its own in plain text.
std::optional<Number> lone_number_of(const model::Block& block, Edge edge) {
  if (const auto* table = std::get_if<model::Table>(&block.value)) {
    if (table->rows.empty()) return std::nullopt;
    return read_number(
        (edge == Edge::kTop ? table->rows.front() : table->rows.back()).plain_text());
  }
  const auto* paragraph = std::get_if<model::Paragraph>(&block.value);
  if (paragraph == nullptr) return std::nullopt;
  if (!paragraph->style.list_info) return read_number(paragraph->plain_text());
  if (!std::holds_alternative<model::UnorderedList>(paragraph->style.list_info->style)) {
    return std::nullopt;
  }
  model::Paragraph item = *paragraph;
  item.style.list_info.reset();
  return read_number(item.plain_text());
}

float size_of(const model::BlockPlace& place) {
  return std::isfinite(place.font_size) && place.font_size > 0.0f ? place.font_size : 0.0f;
}

// The distance from one line's baseline to the next's in a block: the paragraph's own where the
// extraction gave one, else the usual leading of its size.
float line_spacing_of(const model::Block& block) {
  if (const auto* paragraph = std::get_if<model::Paragraph>(&block.value)) {
    const std::optional<float> spacing = paragraph->style.line_spacing;
    if (spacing && std::isfinite(*spacing) && *spacing > 0.0f) return *spacing;
  }
  return kLineSizes * size_of(*block.place);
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

// A lone number nearest one edge of its page, or the two numbers of a sheet that shows two pages
// side by side, one more than the other, level at that edge.
struct Candidate {
  uint32_t page;
  size_t element;
  int64_t value;
  // The element of the higher number of a sheet's two.
  std::optional<size_t> second;
  // How far in from the edge it stands, and that as a share of the page's height.
  float depth;
  float share;
  float height;
  float size;
  // Set apart from the block next to it, inward, by more than that block's next line; and
  // whether there is no other placed block on its page at all.
  bool apart;
  bool alone;
  // Written in roman numerals, as front matter is numbered.
  bool roman;
};

// The numbers of one sequence are set in one size: within this ratio of each other.
constexpr float kSameSize = 1.2f;

// Two numbers of one sequence stand at the same place on their pages within two lines.
bool same_place(const Candidate& a, const Candidate& b) {
  const float lines = kPlaceLines * kLineSizes * floats::max_skip_nan(a.size, b.size);
  return std::fabs(a.depth - b.depth) <= lines;
}

// The number a line of a running head or footer shows beside its text, at its start or its end.
void running_numbers(std::string_view text, std::vector<int64_t>& out) {
  const std::string_view t = utf8::trim(text);
  const size_t first_end = t.find_first_of(" \t\n");
  if (first_end == std::string_view::npos) return;
  if (const auto first = lone_number(t.substr(0, first_end))) out.push_back(*first);
  if (const auto last = lone_number(t.substr(t.find_last_of(" \t\n") + 1))) out.push_back(*last);
}

// What the blocks level with the one nearest an edge show of their page's number: the elements of
// their lone numbers, and the numbers the others begin or end with; and the block next to that
// row, inward.
struct EdgeRow {
  std::vector<size_t> lone;
  std::vector<int64_t> running;
  const Seen* next = nullptr;
};

EdgeRow edge_row(const model::Page& page, const std::vector<Seen>& blocks, Edge edge) {
  EdgeRow row;
  if (blocks.empty()) return row;
  const Seen* nearest = &blocks.front();
  for (const Seen& seen : blocks) {
    if (floats::total_less(seen.depth, nearest->depth)) nearest = &seen;
  }
  const float level = nearest->depth + kLevelSizes * nearest->size;
  for (const Seen& seen : blocks) {
    if (!(seen.depth <= level)) {
      if (row.next == nullptr || floats::total_less(seen.depth, row.next->depth)) row.next = &seen;
      continue;
    }
    const model::Block& block = page.elements.at(seen.index);
    if (lone_number_of(block, edge)) {
      row.lone.push_back(seen.index);
    } else if (const auto* paragraph = std::get_if<model::Paragraph>(&block.value)) {
      running_numbers(paragraph->plain_text(), row.running);
    }
  }
  return row;
}

// The offset from their pages' numbers, `step` numbers a page, that more than half of the numbers
// at the pages' edges share, when at least `least` of them share it.
std::optional<int64_t> shared_offset(const std::vector<Candidate>& top,
                                     const std::vector<Candidate>& bottom, size_t least,
                                     int64_t step) {
  // A page holding a single block has it at both edges: it counts once.
  std::vector<std::pair<PageNumbers::Found, int64_t>> numbers;
  numbers.reserve(top.size() + bottom.size());
  for (const auto* edge : {&top, &bottom}) {
    for (const Candidate& c : *edge) {
      numbers.push_back({{c.page, c.element}, c.value - step * int64_t{c.page}});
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

// Which candidates of one edge, in page order, follow the page sequence, counting `step` numbers a
// page. The shared offset counts at an edge that holds as many numbers of that offset as it takes
// to share one (a number at the foot of one page and one at the head of the next, a list running
// on, are no sequence), and for those at the place most of them hold.
std::vector<bool> judge_edge(const std::vector<Candidate>& candidates,
                             std::vector<std::pair<int64_t, int64_t>> running,
                             std::optional<int64_t> shared, size_t least, int64_t step) {
  const auto offset = [&](const Candidate& c) { return c.value - step * int64_t{c.page}; };
  std::vector<bool> in(candidates.size(), false);
  if (shared) {
    std::vector<const Candidate*> held;
    for (const Candidate& c : candidates) {
      if (offset(c) == *shared) held.push_back(&c);
    }
    if (held.size() < least) {
      shared.reset();
    } else {
      std::sort(held.begin(), held.end(), [](const Candidate* a, const Candidate* b) {
        return floats::total_less(a->depth, b->depth);
      });
      const Candidate& middle = *held[held.size() / 2];
      for (size_t i = 0; i < candidates.size(); ++i) {
        in[i] = offset(candidates[i]) == *shared && same_place(candidates[i], middle);
      }
    }
  }
  // The numbers of running heads or footers, for the numbers that count up from their
  // neighbours'; a neighbouring lone number counts from the same place.
  std::sort(running.begin(), running.end());
  const auto shows = [&](const Candidate& c, int64_t page, int64_t value) {
    if (std::binary_search(running.begin(), running.end(),
                           std::pair<int64_t, int64_t>(page, value))) {
      return true;
    }
    const auto first =
        std::partition_point(candidates.begin(), candidates.end(),
                             [&](const Candidate& n) { return int64_t{n.page} < page; });
    for (auto it = first; it != candidates.end() && int64_t{it->page} == page; ++it) {
      if (it->value == value && same_place(c, *it)) return true;
    }
    return false;
  };
  const auto follows_a_neighbour = [&](const Candidate& c) {
    for (int64_t d = 1; d <= int64_t{kNeighbourPages}; ++d) {
      for (const int64_t sign : {-1, 1}) {
        if (shows(c, int64_t{c.page} + sign * d, c.value + sign * step * d)) return true;
      }
    }
    return false;
  };
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (follows_a_neighbour(candidates[i])) in[i] = true;
  }
  if (step != 1) return in;
  // With no offset shared, a page's own number, unless the same number stands on other pages too:
  // a constant is no count.
  if (!shared) {
    std::vector<int64_t> values;
    values.reserve(candidates.size());
    for (const Candidate& c : candidates) values.push_back(c.value);
    std::sort(values.begin(), values.end());
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      const auto [first, last] = std::equal_range(values.begin(), values.end(), c.value);
      if (offset(c) == 0 && last - first == 1) in[i] = true;
    }
  }
  // Slides built up step by step: a number repeated on consecutive pages at one place, then one
  // more on the next page. A run of one page beside another of one is counting up from a
  // neighbour already.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < candidates.size();) {
    size_t j = i + 1;
    while (j < candidates.size() && candidates[j].page == candidates[j - 1].page + 1 &&
           candidates[j].value == candidates[i].value &&
           same_place(candidates[j], candidates[j - 1])) {
      ++j;
    }
    runs.emplace_back(i, j);
    i = j;
  }
  for (size_t r = 0; r + 1 < runs.size(); ++r) {
    const auto [a_begin, a_end] = runs[r];
    const auto [b_begin, b_end] = runs[r + 1];
    const Candidate& last = candidates[a_end - 1];
    const Candidate& first = candidates[b_begin];
    if (first.page == last.page + 1 && first.value == last.value + 1 && same_place(last, first) &&
        (a_end - a_begin >= 2 || b_end - b_begin >= 2)) {
      std::fill(in.begin() + static_cast<std::ptrdiff_t>(a_begin),
                in.begin() + static_cast<std::ptrdiff_t>(b_end), true);
    }
  }
  // Front matter numbered in a style of its own before the body's sequence, as a contents page's
  // "- i -" before "-1-", "-2-": no count joins it to the sequence, but it stands on a page before
  // the sequence's first number (a page between may carry none, as a first chapter page), at its
  // place and in its size. Front matter counts from the document's start, so its number is no
  // higher than its page's.
  const auto first = std::find(in.begin(), in.end(), true);
  if (first != in.begin() && first != in.end()) {
    const size_t i = static_cast<size_t>(first - in.begin()) - 1;
    const Candidate& c = candidates[i];
    const Candidate& next = candidates[i + 1];
    if (c.roman != next.roman && c.value <= int64_t{c.page} && next.page > c.page &&
        next.page - c.page <= kNeighbourPages && same_place(c, next) &&
        c.size <= kSameSize * next.size && next.size <= kSameSize * c.size) {
      in[i] = true;
    }
  }
  return in;
}

// The lone numbers and sheets' pairs of numbers at one edge of the pages, and the numbers running
// heads and footers there show beside their text, as (page, value).
struct EdgeNumbers {
  std::vector<Candidate> lone;
  std::vector<Candidate> pairs;
  std::vector<std::pair<int64_t, int64_t>> running;
};

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// How far left and right a placed block reaches, where the extraction gave it a reach.
std::optional<std::pair<float, float>> reach_of(const model::BlockPlace& place) {
  if (!std::isfinite(place.left) || !std::isfinite(place.right) || !(place.left < place.right)) {
    return std::nullopt;
  }
  return std::pair{place.left, place.right};
}

// The lone number of a page standing beside its body in each outer side margin. The blocks of a
// side margin are the fewest blocks furthest out on that side that lie wholly beyond all the
// others (the body): a running head set sideways in the margin with its page number is one of
// them, as a head's text is level with its number. The margin's only lone number, with its side
// facing the body within kMarginShare of the page's width from that side and level with the body
// (give or take a line: a number in the margin's corner), is a candidate. Its depth is taken from
// the top edge, so that the numbers of one sequence stand at the same height whether on one side
// or alternating. A page whose blocks do not all tell their reach holds none. O(n log n) in the
// page's blocks.
void add_side_numbers(const model::Page& page, std::vector<Candidate>& out) {
  const float width = page.visible_area->right - page.visible_area->left;
  if (!std::isfinite(width) || !(width > 0.0f)) return;
  const float height = page.visible_area->top - page.visible_area->bottom;
  std::vector<size_t> placed;
  for (size_t i = 0; i < page.elements.size(); ++i) {
    if (!is_placed(page.elements[i])) continue;
    if (!reach_of(*page.elements[i].place)) return;
    placed.push_back(i);
  }
  if (placed.size() < 2) return;
  // Each side seen as the right one: the left side mirrored, so that further out is larger.
  for (const float sign : {1.0f, -1.0f}) {
    const auto inner = [&](size_t i) {
      const model::BlockPlace& p = *page.elements[i].place;
      return sign > 0 ? p.left : -p.right;
    };
    const auto reach = [&](size_t i) {
      const model::BlockPlace& p = *page.elements[i].place;
      return sign > 0 ? p.right : -p.left;
    };
    const float edge = sign > 0 ? page.visible_area->right : -page.visible_area->left;
    std::vector<size_t> order = placed;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return floats::total_less(inner(b), inner(a)) ||
             (!floats::total_less(inner(a), inner(b)) && a < b);
    });
    // The block reaching furthest out among those from each position on, inward.
    std::vector<size_t> furthest(order.size());
    furthest.back() = order.back();
    for (size_t k = order.size() - 1; k-- > 0;) {
      furthest[k] = reach(order[k]) > reach(furthest[k + 1]) ? order[k] : furthest[k + 1];
    }
    size_t count = 0;
    for (size_t k = 1; k < order.size() && count == 0; ++k) {
      if (inner(order[k - 1]) >= reach(furthest[k])) count = k;
    }
    if (count == 0) continue;
    std::optional<size_t> number;
    size_t lone = 0;
    for (size_t k = 0; k < count; ++k) {
      const model::Block& block = page.elements[order[k]];
      if (std::holds_alternative<model::Paragraph>(block.value) &&
          lone_number_of(block, Edge::kTop)) {
        number = order[k];
        ++lone;
      }
    }
    if (lone != 1) continue;
    const model::BlockPlace& place = *page.elements[*number].place;
    const float line = kLineSizes * size_of(place);
    float lowest = std::numeric_limits<float>::max();
    float highest = std::numeric_limits<float>::lowest();
    for (size_t k = count; k < order.size(); ++k) {
      const model::BlockPlace& body = *page.elements[order[k]].place;
      lowest = floats::min_skip_nan(lowest, body.bottom);
      highest = floats::max_skip_nan(highest, body.top);
    }
    // Beside the body, not above or below it: those are a head's and a foot's numbers.
    if (!(place.top >= lowest - line && place.bottom <= highest + line)) continue;
    const size_t next = furthest[count];
    const Number value = lone_number_of(page.elements[*number], Edge::kTop).value();
    out.push_back(Candidate{
        page.number, *number, int64_t{value.value}, std::nullopt,
        page.visible_area->top - place.top, (edge - inner(*number)) / width, height, size_of(place),
        inner(*number) - reach(next) > kApartLines * line_spacing_of(page.elements.at(next)), false,
        value.roman});
  }
}

// With a single page there is no sequence to judge by. A lone number is its page number where it
// stands in the outer fifth of the page (give or take a line), set apart from the block next to it
// by more than that block's next line, or where it is the page's own number with nothing else on
// the page. Where both edges hold one, only the nearer to the page's own number is.
void judge_one_page(const EdgeNumbers& top, const EdgeNumbers& bottom,
                    const std::vector<Candidate>& side, std::vector<PageNumbers::Found>& found) {
  std::vector<const Candidate*> held;
  // A page holding a single block has it at both edges, and a number at a corner may stand both
  // at an edge and beside the body: each is held once.
  const auto hold = [&](const Candidate& c) {
    if (std::none_of(held.begin(), held.end(),
                     [&](const Candidate* h) { return h->element == c.element; })) {
      held.push_back(&c);
    }
  };
  for (const auto* list : {&top.lone, &bottom.lone, &top.pairs, &bottom.pairs}) {
    for (const Candidate& c : *list) {
      // A line of the number's own size beyond the outer fifth still counts: LaTeX on Letter
      // paper sets its page number that far up.
      const bool in_margin =
          c.depth - kLineSizes * c.size <= kOnePageMarginShare * c.height && c.apart;
      const bool own = c.alone && c.value == int64_t{c.page};
      if (in_margin || own) hold(c);
    }
  }
  // Beside the body, the outer fifth of the page's width, set apart from the body across.
  for (const Candidate& c : side) {
    if (c.share <= kOnePageMarginShare && c.apart) hold(c);
  }
  if (held.empty()) return;
  // How far a number stands from the page's own: a sheet's first number from its first page's.
  const auto off = [](const Candidate* c) {
    return distance(c->value, c->second ? 2 * int64_t{c->page} - 1 : int64_t{c->page});
  };
  std::sort(held.begin(), held.end(),
            [&](const Candidate* a, const Candidate* b) { return off(a) < off(b); });
  if (held.size() > 1 && off(held[0]) == off(held[1])) return;
  found.push_back({held[0]->page, held[0]->element});
  if (held[0]->second) found.push_back({held[0]->page, *held[0]->second});
  std::sort(found.begin(), found.end());
}

}  // namespace

namespace {

std::optional<Number> read_number(std::string_view text) {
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
  // A roman numeral counts only framed by dashes on both sides ("- iv -"): alone it is as likely
  // a word ("I", "mix") or an item's letter.
  bool roman = false;
  if (digits == 0 && lead) {
    const size_t start = i;
    while (i < t.size() &&
           std::string_view("ivxlcdmIVXLCDM").find(t[i]) != std::string_view::npos) {
      ++i;
    }
    const auto numeral = morvel_shared::roman::value(t.substr(start, i - start));
    if (!numeral) return std::nullopt;
    value = *numeral;
    roman = true;
  } else if (digits == 0) {
    return std::nullopt;
  }
  while (const auto c = next()) {
    if (!is_blank(*c)) break;
    advance();
  }
  bool trail = false;
  if (const auto c = next(); c && is_dash(*c)) {
    trail = true;
    advance();
  }
  if (i != t.size() || (roman && !trail)) return std::nullopt;
  // A dash before the number alone reads as a page number's frame only set apart from it, or as
  // an em dash: "-12" is a negative number.
  if (lead && !trail && !blank_after_lead && *lead != U'\u2014') return std::nullopt;
  return Number{value, roman};
}

}  // namespace

std::optional<uint32_t> lone_number(std::string_view text) {
  const std::optional<Number> number = read_number(text);
  if (!number) return std::nullopt;
  return number->value;
}

PageNumbers::PageNumbers(std::span<const model::Page> pages) {
  EdgeNumbers top;
  EdgeNumbers bottom;
  std::vector<Candidate> side;
  std::vector<Seen> from_top;
  std::vector<Seen> from_bottom;
  size_t placed_pages = 0;
  for (const model::Page& page : pages) {
    if (!has_edges(page)) continue;
    ++placed_pages;
    const float height = page.visible_area->top - page.visible_area->bottom;
    from_top.clear();
    from_bottom.clear();
    for (size_t i = 0; i < page.elements.size(); ++i) {
      if (!is_placed(page.elements[i])) continue;
      const model::BlockPlace& place = *page.elements[i].place;
      const float size = size_of(place);
      from_top.push_back({i, page.visible_area->top - place.top, size});
      from_bottom.push_back({i, place.bottom - page.visible_area->bottom, size});
    }
    const auto add = [&](Edge side, const std::vector<Seen>& seen, EdgeNumbers& edge) {
      const EdgeRow row = edge_row(page, seen, side);
      for (const int64_t value : row.running) {
        edge.running.emplace_back(int64_t{page.number}, value);
      }
      if (row.lone.empty() || row.lone.size() > 2) return;
      const auto seen_of = [&](size_t element) {
        return *std::find_if(seen.begin(), seen.end(),
                             [&](const Seen& s) { return s.index == element; });
      };
      const auto number_of = [&](size_t element) {
        return lone_number_of(page.elements.at(element), side).value();
      };
      const Number front = number_of(row.lone.front());
      Candidate c{page.number,
                  row.lone.front(),
                  int64_t{front.value},
                  std::nullopt,
                  0.0f,
                  0.0f,
                  0.0f,
                  0.0f,
                  true,
                  row.next == nullptr,
                  front.roman};
      const Seen first = seen_of(c.element);
      c.depth = first.depth;
      c.size = first.size;
      if (row.lone.size() == 2) {
        size_t other = row.lone.back();
        int64_t other_value = number_of(other).value;
        if (other_value < c.value) {
          std::swap(other, c.element);
          std::swap(other_value, c.value);
        }
        if (other_value != c.value + 1) return;
        c.second = other;
        const Seen second = seen_of(other);
        c.depth = floats::max_skip_nan(c.depth, second.depth);
        c.size = floats::max_skip_nan(c.size, second.size);
      }
      c.height = height;
      c.share = c.depth / height;
      if (row.next != nullptr) {
        // From the next block's line nearest the edge to the number, as from one baseline to the
        // next: a total set right under its table or text stands one line on.
        c.apart = row.next->depth - c.depth >
                  kApartLines * line_spacing_of(page.elements.at(row.next->index));
      }
      (c.second ? edge.pairs : edge.lone).push_back(c);
    };
    add(Edge::kTop, from_top, top);
    add(Edge::kBottom, from_bottom, bottom);
    add_side_numbers(page, side);
  }
  if (placed_pages == 1) {
    judge_one_page(top, bottom, side, found_);
    return;
  }
  // A page number stands in its page's margin, not nearer the middle.
  for (EdgeNumbers* edge : {&top, &bottom}) {
    for (auto* list : {&edge->lone, &edge->pairs}) {
      std::erase_if(*list, [](const Candidate& c) { return !(c.share <= kMarginShare); });
      std::stable_sort(list->begin(), list->end(),
                       [](const Candidate& a, const Candidate& b) { return a.page < b.page; });
    }
  }
  // Two numbers make a sequence.
  constexpr size_t kLeast = 2;
  const std::optional<int64_t> shared = shared_offset(top.lone, bottom.lone, kLeast, 1);
  const std::optional<int64_t> shared_pairs = shared_offset(top.pairs, bottom.pairs, kLeast, 2);
  // The numbers found at each edge, as (page, distance of the value from the page's own number,
  // candidate).
  struct Judged {
    uint32_t page;
    int64_t distance;
    const Candidate* candidate;
  };
  std::vector<Judged> judged[2];
  for (const int side : {0, 1}) {
    EdgeNumbers& edge = side == 0 ? top : bottom;
    const std::vector<bool> lone = judge_edge(edge.lone, edge.running, shared, kLeast, 1);
    const std::vector<bool> pairs =
        judge_edge(edge.pairs, std::move(edge.running), shared_pairs, kLeast, 2);
    for (size_t i = 0; i < lone.size(); ++i) {
      const Candidate& c = edge.lone[i];
      if (lone[i]) judged[side].push_back({c.page, distance(c.value, int64_t{c.page}), &c});
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
      const Candidate& c = edge.pairs[i];
      if (pairs[i])
        judged[side].push_back({c.page, distance(c.value, 2 * int64_t{c.page} - 1), &c});
    }
    std::sort(judged[side].begin(), judged[side].end(),
              [](const Judged& a, const Judged& b) { return a.page < b.page; });
  }
  // One sequence a document: where a page shows numbers found at both edges, those of the edge
  // that holds more of them are its page numbers; at as many, the one nearer the page's own number.
  const size_t held[2] = {judged[0].size(), judged[1].size()};
  for (const int side : {0, 1}) {
    const std::vector<Judged>& other = judged[1 - side];
    for (const Judged& j : judged[side]) {
      const auto rival = std::partition_point(other.begin(), other.end(),
                                              [&](const Judged& o) { return o.page < j.page; });
      if (rival != other.end() && rival->page == j.page &&
          j.candidate->element != rival->candidate->element) {
        const bool loses = held[side] != held[1 - side] ? held[side] < held[1 - side]
                                                        : j.distance > rival->distance;
        if (loses) continue;
      }
      found_.push_back({j.page, j.candidate->element});
      if (j.candidate->second) found_.push_back({j.page, *j.candidate->second});
    }
  }
  std::sort(found_.begin(), found_.end());
  found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
  // Numbers beside the body in a side margin form a sequence of their own, judged as an edge's;
  // they are page numbers only on pages where the head or foot shows none.
  std::erase_if(side, [](const Candidate& c) { return !(c.share <= kMarginShare); });
  std::stable_sort(side.begin(), side.end(),
                   [](const Candidate& a, const Candidate& b) { return a.page < b.page; });
  const std::vector<bool> beside =
      judge_edge(side, {}, shared_offset(side, {}, kLeast, 1), kLeast, 1);
  const size_t edge_found = found_.size();
  for (size_t i = 0; i < side.size(); ++i) {
    if (!beside[i]) continue;
    const auto at_edge = std::equal_range(
        found_.begin(), found_.begin() + static_cast<std::ptrdiff_t>(edge_found),
        Found{side[i].page, 0}, [](const Found& a, const Found& b) { return a.page < b.page; });
    if (at_edge.first == at_edge.second) found_.push_back({side[i].page, side[i].element});
  }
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

std::vector<bool> PageNumbers::page_number_blocks(const model::Page& page) const {
  std::vector<bool> out = body_blocks(page);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto* paragraph = std::get_if<model::Paragraph>(&page.elements[i].value);
    out[i] = !out[i] && paragraph != nullptr &&
             (std::binary_search(found_.begin(), found_.end(), Found{page.number, i}) ||
              lone_number(paragraph->plain_text()));
  }
  return out;
}

}  // namespace tavlo::render::margins
