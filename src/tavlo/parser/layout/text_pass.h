// The text pass of the content interpreter: every shown string of a page becomes positioned text.
//
// It follows the text state, the CTM and the clip over the page's expanded operations, makes at
// most one TextSpan per text run, counts what the page shows and paints, reports fonts whose
// text could not be decoded and notes the rectangles of painted images.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/content/clip.h"
#include "tavlo/parser/layout/page_turn.h"
#include "tavlo/parser/layout/span_list.h"
#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::layout {

class LayoutAnalyzer;

// What the text pass knows of one font resource.
struct FontInfo {
  FontName base_font;
  bool bold = false;  // declared style flags
  bool italic = false;
  bool operator==(const FontInfo&) const = default;
};

// Font resource name (bytes) -> what the scope lists for it.
using FontNames = std::unordered_map<std::string, FontInfo>;

struct TextPassResult {
  // In content order, placed in the crop box's frame (clip::page_frame: page space, moved to the
  // box's lower-left corner where that lies far out); no coordinate, width or font size that is
  // not a finite number, and none beyond limits::kMaxSpanCoordinate in magnitude.
  SpanList spans;
  // Non-white-space characters of spans drawn in render mode 3 or 7 over those of all spans; 0
  // when no span holds any.
  float invisible_text_ratio = 0.0f;
  // One per painted image that shows inside the clip, in painting order.
  std::vector<clip::Bounds> image_rects;
  clip::Bounds crop_box;  // in the same frame
  // The page's main direction (page_turn::main_direction of its kept spans' visible characters),
  // by which the spans, the image rectangles and the crop box are still to be turned, and the runs
  // of vertical writing in that direction in order of their spans; none when it is 0.
  uint16_t turn = 0;
  std::vector<page_turn::AlongRun> along;
  // A page whose text forms lines in more than one direction is read in parts
  // (page_turn::plan_page): the turn of each part and the part of each span; then `turn` is 0
  // and `along` holds the runs of vertical writing that read along their part's lines.
  std::vector<uint16_t> part_turns;
  std::vector<uint8_t> part_of;
  // Of each span, the direction its text runs in on the page, Other for a column of vertical
  // writing: what page_turn::stand_turned_runs needs once the spans are turned.
  std::vector<page_turn::RunDirection> directions;
};

// Runs the pass over one page's operations (forms already expanded). Writes the analyzer's
// text_op_count, image_op_count, rotated_text_runs, suppressed_text_runs, unreadable_fonts,
// clamped_text_runs and ignored_state_saves, each reset first. Spans whose position, width or
// size is not a finite number are dropped at the end and counted in suppressed_text_runs; those
// with one beyond limits::kMaxSpanCoordinate are kept, clamped, and counted in clamped_text_runs.
// Spans that only draw an earlier one again in place (redrawn_spans) are dropped before any count
// is taken, logged but not counted: no text is lost with them. Never fails.
TextPassResult text_pass(LayoutAnalyzer& analyzer, std::span<const raw::ContentOp> ops,
                         backend::ObjectId page);

// The same pass over a page's operations given a piece at a time, in order: the pieces need not
// outlive the feed that reads them. `shows` is how many text-showing operations the pieces hold
// in all (count_text_shows), for which the spans get room up front.
class PiecewiseTextPass {
 public:
  PiecewiseTextPass(LayoutAnalyzer& analyzer, backend::ObjectId page, size_t shows);
  ~PiecewiseTextPass();
  PiecewiseTextPass(const PiecewiseTextPass&) = delete;
  PiecewiseTextPass& operator=(const PiecewiseTextPass&) = delete;

  void feed(std::span<const raw::ContentOp> ops);
  // What text_pass gives once every piece is fed, with the same writes; the pass is spent
  // afterwards.
  TextPassResult finish();
  // The bytes of room held for measuring the next TJ array's strings: what the arrays fed so far
  // leave held until the page ends.
  size_t kept_array_room() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The operations that show text (shows_text) among `ops`.
size_t count_text_shows(std::span<const raw::ContentOp> ops);

// The operators the pass counts: text_op_count those that show text, image_op_count those that
// paint an image (or a form, which the pass cannot tell apart).
bool shows_text(std::string_view op);
bool paints_image(std::string_view op);

}  // namespace tavlo::parser::layout
