// One extracted page and its blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavlo/model/paragraph.h"
#include "tavlo/model/quality.h"
#include "tavlo/model/resource.h"
#include "tavlo/model/table.h"

namespace tavlo::model {

struct ImageBlock {
  std::string resource_id;  // key of an entry of the page's images
  std::optional<std::string> alt_text;
  std::optional<float> width;
  std::optional<float> height;
  std::optional<float> x;
  std::optional<float> y;
  bool operator==(const ImageBlock&) const = default;
};
struct HorizontalRule {
  bool operator==(const HorizontalRule&) const = default;
};
struct PageBreak {
  bool operator==(const PageBreak&) const = default;
};
struct SectionBreak {
  bool operator==(const SectionBreak&) const = default;
};
struct RawBlock {
  std::string content;  // written out as it stands
  bool operator==(const RawBlock&) const = default;
};

// Where a block of text or a table stands on its page, in the coordinates of the page's content
// (points, y growing upwards; turned to read upright when its text runs turned): the top of its
// highest line (baseline plus font size), its lowest baseline, and the largest font size of its
// lines; and how far left and right it reaches (left below right; both zero where the extraction
// gave no reach). The writers tell a page number at the top or bottom of its page, or beside its
// body in a side margin, from a number in the page's body by it.
struct BlockPlace {
  float top = 0.0f;
  float bottom = 0.0f;
  float font_size = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
  bool operator==(const BlockPlace&) const = default;
};

// One page element; the alternatives keep their declared order.
struct Block {
  using Value =
      std::variant<Paragraph, Table, ImageBlock, HorizontalRule, PageBreak, SectionBreak, RawBlock>;
  Value value;
  // Set by the extraction for the paragraphs and tables it finds on a page.
  std::optional<BlockPlace> place;

  Block() = default;
  template <class T>
  requires std::is_constructible_v<Value, T&&> Block(T&& v) : value(std::forward<T>(v)) {}

  // Appends the text of a paragraph, table or raw block; other kinds append nothing.
  void append_plain_text(std::string& buffer) const;
  bool operator==(const Block&) const = default;
};

// The bottom and the top of a page's visible area (its crop box), and its left and right sides
// (both zero where unknown), in the coordinates of its content (turned with it when its text runs
// turned).
struct VisibleArea {
  float bottom = 0.0f;
  float top = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
  bool operator==(const VisibleArea&) const = default;
};

// A number that a page's own layout found where page numbers stand (in its head or foot band, or
// beside its body in a side margin), kept so that the document, which sees every page, can judge
// whether it is the page's number. Read only while the document is parsed.
struct PageNumberMark {
  enum class Edge : uint8_t { kTop, kBottom, kSide };
  // The run as the page's spans give it, in their frame: it is found again by these on a second
  // reading of the page.
  float x = 0.0f;
  float y = 0.0f;
  std::string text;
  // What it reads as a number: its own text, or that of the number it is a piece of.
  std::string number;
  // The words of its line beside the numbers, lower case, sorted, each once.
  std::vector<std::string> words;
  Edge edge = Edge::kTop;
  // How far in from its edge it stands (from the top, beside the body) and its size.
  float depth = 0.0f;
  float size = 0.0f;
  // Whether it goes: the page's own judgement, then the document's.
  bool removed = false;
  // Whether the document's judgement differs from the page's.
  bool changed = false;
  bool operator==(const PageNumberMark&) const = default;
};

struct Page {
  uint32_t number = 0;
  // The media box's size and the /Rotate of the page, as the file gives them, even where the
  // page's text runs turned and its blocks' places are those of the frame it reads in.
  float width = 0.0f;
  float height = 0.0f;
  // Set together with the places of the page's blocks: what those places are measured against.
  std::optional<VisibleArea> visible_area;
  std::vector<Block> elements;
  uint16_t rotation = 0;
  std::vector<std::pair<std::string, Resource>> images;
  // Diagnostics filled by the page pipeline and the layout analysis.
  bool ocr_text_suppressed = false;
  size_t suppressed_text_runs = 0;
  std::vector<UnreadableFont> unreadable_fonts;
  size_t undecodable_content_streams = 0;
  uint32_t text_op_count = 0;
  uint32_t image_op_count = 0;
  uint32_t form_op_count = 0;
  size_t unsupported_image_count = 0;
  float image_coverage = 0.0f;
  uint32_t rotated_text_runs = 0;
  uint32_t ruled_grids = 0;
  uint32_t ruled_tables = 0;
  uint32_t reading_regions = 0;
  uint32_t column_count = 0;
  uint32_t ambiguous_layout_regions = 0;
  // text_op_count and image_op_count were counted over the page's content (text extraction read
  // it), rather than left at zero because nothing read it.
  bool content_counted = false;
  // Left empty by a finished parse.
  std::vector<PageNumberMark> number_marks;

  // The texts of the paragraph and table blocks joined by a blank line; other blocks leave no
  // entry.
  std::string plain_text() const;
  // The same appended to `out`, with `written(i, begin)` called after element i's text, which
  // begins at `begin` in `out`.
  template <class Written>
  void append_plain_text(std::string& out, Written&& written) const {
    bool first = true;
    for (size_t i = 0; i < elements.size(); ++i) {
      const Block& block = elements[i];
      if (!std::holds_alternative<Paragraph>(block.value) &&
          !std::holds_alternative<Table>(block.value)) {
        continue;
      }
      if (!first) out += "\n\n";
      first = false;
      const size_t begin = out.size();
      block.append_plain_text(out);
      written(i, begin);
    }
  }
  bool operator==(const Page&) const = default;
};

// shrink_to_fit for the page's blocks (their paragraphs, tables and texts) and for the lists the
// page holds. A page is finished once its pipeline has run; call it then, not while building.
void shrink_to_fit(Page& page);

}  // namespace tavlo::model
