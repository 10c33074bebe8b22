// What content interpretation gives for one page: its positioned text and its ruling material.
#pragma once

#include <cstdint>
#include <vector>

#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/content/rule_stacks.h"
#include "tavlo/parser/layout/span_list.h"

namespace tavlo::parser::layout {

// The runs of one direction of a page read in parts, with those of other directions that lie
// among them, and the page's ruling material, all turned by `turn` so that they read upright;
// `box` is the page's crop box in that frame.
struct PagePart {
  SpanList spans;  // in content order
  ruled_rows::PageRulings rulings;
  uint16_t turn = 0;
  backend::PageBox box;
};

// The interpreter's result for one page's operations.
struct InterpretedPage {
  SpanList spans;  // in content order
  ruled_rows::PageRulings rulings;
  // Non-white-space characters of spans drawn invisibly (render mode 3 or 7) over all of them.
  float invisible_text_ratio = 0.0f;
  // One painted image alone covers at least 0.9 of the crop box.
  bool has_full_page_image = false;
  // The quarter turn (0, 90, 180 or 270 degrees) the page's material was turned by to read
  // upright (page_turn), and the crop box in the frame it was turned into.
  uint16_t turn = 0;
  backend::PageBox box;
  // A page whose text forms lines in more than one direction: its parts, top first as the page
  // is shown, with no spans or rulings of its own; `turn` is then the page's /Rotate and `box` its
  // crop box as shown, against which the parts' blocks are placed.
  std::vector<PagePart> parts;
  // The crop box in the frame of the page's content, before any turn.
  backend::PageBox frame;
};

// A page's spans and rulings as layout and table detection start from them, placed in the
// crop box's frame (clip::page_frame) and turned, when the page's text runs turned, so that it
// reads upright; `box` is the crop box in that frame and `turn` the turn.
struct PageSpans {
  SpanList spans;
  ruled_rows::PageRulings rulings;
  uint16_t turn = 0;
  backend::PageBox box;
  // As for InterpretedPage.
  std::vector<PagePart> parts;
  backend::PageBox frame;
};

// The page's crop box in the frame its spans and rulings are placed in.
backend::PageBox framed_crop_box(const backend::PdfBackend& backend, backend::ObjectId page);

}  // namespace tavlo::parser::layout
