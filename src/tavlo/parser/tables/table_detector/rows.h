// Rows of positioned text: spans that share a baseline, left to right, each row remembering which
// spans of the list it was built from it holds. Every table road reads a page this way.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::table_detector {

using layout::TextSpan;

// The spans of one row, read as a vector of spans would be. A row built from a list of spans reads
// them where they lie in that list, which must then outlive the row or see hold_all() first: a
// page's rows then cost a few bytes a span rather than a copy of the page. A span the row changes,
// or is given, is held by the row itself.
class RowSpans {
 public:
  class Iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TextSpan;
    using difference_type = std::ptrdiff_t;
    using pointer = const TextSpan*;
    using reference = const TextSpan&;

    Iterator() = default;
    Iterator(const RowSpans* row, size_t i) : row_(row), i_(i) {}
    const TextSpan& operator*() const { return (*row_)[i_]; }
    const TextSpan* operator->() const { return &(*row_)[i_]; }
    const TextSpan& operator[](difference_type n) const { return *(*this + n); }
    Iterator& operator++() { return *this += 1; }
    Iterator operator++(int) { return std::exchange(*this, *this + 1); }
    Iterator& operator--() { return *this -= 1; }
    Iterator operator--(int) { return std::exchange(*this, *this - 1); }
    Iterator& operator+=(difference_type n) {
      i_ = static_cast<size_t>(static_cast<difference_type>(i_) + n);
      return *this;
    }
    Iterator& operator-=(difference_type n) { return *this += -n; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }
    friend std::strong_ordering operator<=>(const Iterator& a, const Iterator& b) {
      return a.i_ <=> b.i_;
    }

   private:
    const RowSpans* row_ = nullptr;
    size_t i_ = 0;
  };

  RowSpans() = default;
  // The row holds these spans, in this order.
  RowSpans(std::vector<TextSpan> spans);  // NOLINT(google-explicit-constructor): spans are a row
  RowSpans(std::initializer_list<TextSpan> spans) : RowSpans(std::vector<TextSpan>(spans)) {}
  // The spans of `list` at `indices`, in that order, read in place.
  static RowSpans in(std::span<const TextSpan> list, std::span<const size_t> indices);

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const TextSpan& operator[](size_t i) const {
    const uint32_t item = items_[i];
    return (item & kHeld) != 0 ? held_[item & ~kHeld] : list_[item];
  }
  const TextSpan& front() const { return (*this)[0]; }
  const TextSpan& back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // Span i, held by the row from now on so that it may change. The reference lasts until the row
  // next changes.
  TextSpan& edit(size_t i);
  void push_back(TextSpan span);
  void clear();
  // Appends the other row's spans, still read in place when both rows read the same list.
  void append(const RowSpans& other);
  // Holds every span itself: the row no longer reads the list it was built from.
  void hold_all();
  std::vector<TextSpan> to_vector() const;

  // By the spans' values, however they are held.
  friend bool operator==(const RowSpans& a, const RowSpans& b);

 private:
  // An item is the span's position in `list_`, or with this bit its position in `held_`.
  static constexpr uint32_t kHeld = uint32_t{1} << 31;

  const TextSpan* list_ = nullptr;
  std::vector<uint32_t> items_;
  std::vector<TextSpan> held_;
};

struct TableRowData {
  // The row's spans, ascending x.
  RowSpans spans;
  // Position of each span in the list the row was built from, in the order of `spans`. Folding
  // script rows and merging wrapped rows append the indices of the spans they absorb, so the list
  // may grow longer than `spans`; it is what a table marks as consumed.
  std::vector<size_t> span_indices;
  // The mean baseline of the spans when the row was built; never recomputed afterwards.
  float y = 0;

  bool operator==(const TableRowData&) const = default;
};

// Rows top to bottom, reading `spans` in place (see RowSpans). A row is anchored on the baseline of
// its first span (in descending y, then ascending x); a later span joins while its distance from
// that anchor is at most its own font size times `tolerance`, so a slope of baselines is cut into
// rows rather than chained into one. Rows of superscripts and subscripts are folded into the rows
// they belong to.
std::vector<TableRowData> group_into_rows(std::span<const TextSpan> spans, float tolerance);

// One finished row of group_into_rows: the listed spans in ascending x (IEEE total order, stable),
// read in place, and their mean baseline summed in that order.
TableRowData finish(std::span<const TextSpan> spans, std::vector<size_t> indices);

// Folds a row of superscripts into the row directly below it and a row of subscripts into the row
// directly above it; the other rows pass through in order.
std::vector<TableRowData> attach_script_rows(std::vector<TableRowData> rows);

// True when `candidate` reads as footnote marks or exponents set beside the text of `base`:
// between 0.45 and 0.8 of its size, within 0.6 of its size vertically, every piece short and
// starting at the right edge of a base span or of another piece, or, when raised above the base,
// measured and ending where a base span starts (a footnote number leading a line).
bool is_script_of(const TableRowData& candidate, const TableRowData& base);

// Appends each mark's trimmed text to the base span whose right edge is nearest to the mark and
// widens that span to cover it, marks in x order; a raised, measured mark that starts at no right
// edge, neither as the base had it nor as earlier marks have widened it, but ends where a base
// span starts goes before that span's text instead (marks leading one span in x order), and the
// span then starts where the first of them does. The base keeps its baseline and
// its number of spans; the marks' indices join its span_indices.
void fold_marks(TableRowData& base, TableRowData marks);

// The number of pieces of a row separated by more than half a font size of empty space (widths
// as stored: an unmeasured span counts 0 wide here).
size_t separated_runs(const RowSpans& spans);

}  // namespace tavlo::parser::table_detector
