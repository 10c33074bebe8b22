// The tests that the vertical gap search and the text-column gutter check share: channels among
// some of the boxes, and what the sides of a gutter are known to hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut/boxes.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {

// The channels at least `min_width` wide among the boxes that `member` picks, left to right:
// `visit(centre, width)` for each until it returns false. `by_x` is the x order of all the boxes;
// the picked boxes keep their relative order, so it orders them as sorting them alone would.
template <class Member, class Visit>
void for_each_channel(std::span<const Block> boxes, std::span<const uint32_t> by_x, Member member,
                      float min_width, Visit visit) {
  channel_reads_on_thread += boxes.size();
  float reach = kFloatMax;
  for (const Block& b : boxes) {
    if (member(b)) reach = floats::min_skip_nan(reach, b.x);
  }
  for (const uint32_t p : by_x) {
    const Block& b = boxes[p];
    if (!member(b)) continue;
    const float left = b.x;
    if (left - reach >= min_width && !visit((left + reach) / 2.0f, left - reach)) return;
    reach = floats::max_skip_nan(reach, right_of(b));
  }
}

// What a question about a side's lines can be told without forming them.
enum class Verdict : uint8_t { No, Yes, Open };

// What the sides of one gutter are known to hold.
struct SideVerdicts {
  Verdict left_lines = Verdict::Open;   // three lines or more on the left
  Verdict right_lines = Verdict::Open;  // and on the right
  // No line of the side reaches the width asked for.
  bool left_plain = false;
  bool right_plain = false;
};

// A position to split boxes at (centre less on the left), and the width a line of each side must
// reach to count as a full one (NaN when not asked).
struct SideQuestion {
  float centre = 0;
  float left_full = std::numeric_limits<float>::quiet_NaN();
  float right_full = std::numeric_limits<float>::quiet_NaN();
};

// Up to this many narrow gutters of a region are tested by forming their sides' lines; past it
// the sides' bounds are worked out for all of them at once, in two sweeps across the region,
// which cost about as much as forming the lines of a few gutters.
constexpr size_t kGuttersTestedAlone = 8;
// The same for the channels of the text-column gutter check, whose own first test of a channel
// is a single look at each box.
constexpr size_t kChannelsTestedAlone = 32;

// The verdicts for the sides of each position asked about, lines joined across gaps below 2 g,
// in one sweep from the left for the left sides and one from the right for the right sides.
std::vector<SideVerdicts> side_verdicts(std::span<const Block> boxes,
                                        std::span<const SideQuestion> places, float g,
                                        uint64_t& reads);

// The passes over `boxes` boxes that one gutter search may make for the gutters its bounds
// leave open.
inline size_t gutter_passes_allowed(size_t boxes) {
  return std::max(limits::kMaxXyCutGutterPasses,
                  limits::kXyCutGutterReadsAllowed / std::max<size_t>(boxes, 1));
}

}  // namespace tavlo::parser::xycut
