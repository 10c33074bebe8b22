// Glyph widths of a font, read once per document, and the advance of every character code of a
// shown string. Widths are in thousandths of text space, as PDF /Widths and /W arrays give them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavlo/parser/fonts/cmap.h"

namespace tavlo::parser::glyph_metrics {

// The advance of one character code of a shown string.
struct GlyphAdvance {
  std::optional<std::array<float, 3>> vertical;  // (vx, vy, w1y), vertical fonts only
  float advance = 0;                             // horizontal displacement w0
  bool word_space = false;                       // the single-byte code 32
  uint8_t code_bytes = 1;                        // how many bytes of the string the code takes
  bool operator==(const GlyphAdvance&) const = default;
};

// One element of a /W or /W2 array: a number, or a bracketed list of numbers.
struct WItem {
  bool is_list = false;
  float number = 0;
  std::vector<float> list;
  static WItem of(float n) { return WItem{false, n, {}}; }
  static WItem of(std::vector<float> l) { return WItem{true, 0, std::move(l)}; }
};

// CID -> N numbers. /W ranges can name up to 65,537 CIDs each, so the map is kept as disjoint
// ranges (later assignments already applied over earlier ones) and searched by bisection instead
// of being expanded CID by CID.
template <size_t N>
class CidMap {
 public:
  struct Range {
    uint32_t first = 0;
    uint32_t last = 0;
    std::array<float, N> values{};
    bool operator==(const Range&) const = default;
  };

  const std::array<float, N>* find(uint32_t cid) const {
    size_t lo = 0, hi = ranges_.size();
    while (lo < hi) {  // first range whose last CID is not below cid
      const size_t mid = lo + (hi - lo) / 2;
      if (ranges_[mid].last < cid) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == ranges_.size() || ranges_[lo].first > cid) return nullptr;
    return &ranges_[lo].values;
  }
  bool empty() const { return ranges_.empty(); }
  const std::vector<Range>& ranges() const { return ranges_; }
  // Ranges must be sorted by `first` and disjoint.
  explicit CidMap(std::vector<Range> ranges = {}) : ranges_(std::move(ranges)) {}
  bool operator==(const CidMap&) const = default;

 private:
  std::vector<Range> ranges_;
};

using WidthMap = CidMap<1>;
using W2Map = CidMap<3>;

// The CID assignments of a /W (N = 1) or /W2 (N = 3) array: "c [v ...]" lists and "c last v..."
// ranges. A malformed group ends the walk; what came before it stays, and a CID assigned again
// takes the later values.
template <size_t N>
CidMap<N> expand_w_array(std::span<const WItem> items);

// A number converted to a CID the way /FirstChar and /W read them: truncated towards zero,
// negatives 0, values beyond the range 4294967295.
uint32_t to_code(float value);

struct VerticalMetrics {
  W2Map w2;                                    // CID -> (w1y, vx, vy)
  std::array<float, 2> dw2{880.0f, -1000.0f};  // (vy, w1y)
  bool operator==(const VerticalMetrics&) const = default;
};

// How the bytes of a shown string become CIDs.
struct IdentityCoding {
  bool operator==(const IdentityCoding&) const = default;
};
struct CMapCoding {
  std::string ordering;
  std::shared_ptr<const cmap::CMap> cmap;
  bool operator==(const CMapCoding&) const = default;
};
using CidCoding = std::variant<IdentityCoding, CMapCoding>;

struct SimpleMetrics {
  std::vector<float> widths;  // entry i belongs to code first_char + i
  uint32_t first_char = 0;
  float missing_width = 0;
  bool operator==(const SimpleMetrics&) const = default;
};

struct CompositeMetrics {
  std::optional<VerticalMetrics> vertical;  // present exactly when the font writes vertically
  CidCoding cid_coding;
  WidthMap widths;
  float default_width = 1000.0f;
  bool operator==(const CompositeMetrics&) const = default;
};

using FontMetrics = std::variant<SimpleMetrics, CompositeMetrics>;

bool is_vertical(const FontMetrics& metrics);

// One advance per character code of `bytes`, in string order.
std::vector<GlyphAdvance> advances(const FontMetrics& metrics, std::span<const uint8_t> bytes);
// The same, written over `out`, whose room is kept: a caller measuring string after string
// allocates only for the longest.
void advances_into(const FontMetrics& metrics, std::span<const uint8_t> bytes,
                   std::vector<GlyphAdvance>& out);

}  // namespace tavlo::parser::glyph_metrics
