#include "tavlo/parser/fonts/glyph_metrics.h"

#include <algorithm>
#include <cmath>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/fonts/interval_cover.h"

namespace tavlo::parser::glyph_metrics {

uint32_t to_code(float value) { return morvel_shared::floats::saturating_to<uint32_t>(value); }

template <size_t N>
CidMap<N> expand_w_array(std::span<const WItem> items) {
  using Range = typename CidMap<N>::Range;
  // Every assignment in array order; the later of two for one CID wins.
  std::vector<Range> assigned;
  size_t i = 0;
  bool stop = false;
  while (!stop && i < items.size()) {
    if (items[i].is_list || i + 1 >= items.size()) break;
    const uint32_t first = to_code(items[i].number);
    const WItem& next = items[i + 1];
    if (!next.is_list) {
      if (i + 1 + N >= items.size()) break;
      Range r;
      for (size_t k = 0; k < N; ++k) {
        const WItem& v = items[i + 2 + k];
        if (v.is_list) {
          stop = true;
          break;
        }
        r.values[k] = v.number;
      }
      if (stop) break;
      const uint32_t last = to_code(next.number);
      if (last < first || last - first > limits::kMaxWidthRangeSpan) break;
      r.first = first;
      r.last = last;
      assigned.push_back(r);
      i += 2 + N;
    } else {
      uint64_t cid = first;
      for (size_t j = 0; j + N <= next.list.size(); j += N, ++cid) {
        if (cid > 0xFFFFFFFFu) {
          stop = true;
          break;
        }
        Range r;
        r.first = r.last = static_cast<uint32_t>(cid);
        std::copy_n(next.list.begin() + static_cast<std::ptrdiff_t>(j), N, r.values.begin());
        assigned.push_back(r);
      }
      i += 2;
    }
  }

  // Paint from the last assignment back, keeping of each only what no later one covers.
  interval_cover::Cover cover;
  std::vector<Range> pieces;
  for (size_t k = assigned.size(); k-- > 0;) {
    const Range& r = assigned[k];
    cover.paint(r.first, r.last, [&](uint64_t a, uint64_t b) {
      pieces.push_back(Range{static_cast<uint32_t>(a), static_cast<uint32_t>(b), r.values});
    });
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  return CidMap<N>(std::move(pieces));
}

template CidMap<1> expand_w_array<1>(std::span<const WItem> items);
template CidMap<3> expand_w_array<3>(std::span<const WItem> items);

bool is_vertical(const FontMetrics& metrics) {
  const auto* composite = std::get_if<CompositeMetrics>(&metrics);
  return composite && composite->vertical.has_value();
}

namespace {

// A width that is no finite number (an integer or real beyond single precision in the file, or
// a Type 3 width scaled past it) is no width the writer could have meant: the code counts as
// missing, instead of pushing the rest of its run out of reach.
float width_or(float width, float missing) {
  if (std::isfinite(width)) return width;
  return std::isfinite(missing) ? missing : 0.0f;
}

GlyphAdvance composite_advance(const CompositeMetrics& m, uint32_t cid, bool word_space) {
  GlyphAdvance a;
  const float default_width = width_or(m.default_width, 1000.0f);
  const auto* width = m.widths.find(cid);
  a.advance = width ? width_or((*width)[0], default_width) : default_width;
  a.word_space = word_space;
  if (m.vertical) {
    if (const auto* v = m.vertical->w2.find(cid)) {
      a.vertical = std::array<float, 3>{(*v)[1], (*v)[2], (*v)[0]};
    } else {
      a.vertical = std::array<float, 3>{0.5f * a.advance, m.vertical->dw2[0], m.vertical->dw2[1]};
    }
  }
  return a;
}

}  // namespace

std::vector<GlyphAdvance> advances(const FontMetrics& metrics, std::span<const uint8_t> bytes) {
  std::vector<GlyphAdvance> out;
  advances_into(metrics, bytes, out);
  return out;
}

void advances_into(const FontMetrics& metrics, std::span<const uint8_t> bytes,
                   std::vector<GlyphAdvance>& out) {
  out.clear();
  if (const auto* simple = std::get_if<SimpleMetrics>(&metrics)) {
    // Read once: the advances written could otherwise be the widths, as far as the compiler
    // knows, and each would be read again for every code.
    const float missing = width_or(simple->missing_width, 0.0f);
    const uint32_t first = simple->first_char;
    const std::span<const float> widths = simple->widths;
    out.resize(bytes.size());
    GlyphAdvance* a = out.data();
    for (const uint8_t b : bytes) {
      a->advance =
          b >= first && b - first < widths.size() ? width_or(widths[b - first], missing) : missing;
      a->word_space = b == 32;
      ++a;
    }
    return;
  }
  const auto& composite = std::get<CompositeMetrics>(metrics);
  if (const auto* coding = std::get_if<CMapCoding>(&composite.cid_coding)) {
    if (!coding->cmap) return;
    const auto codes = coding->cmap->codes(coding->ordering, bytes);
    if (!codes) return;
    out.reserve(codes->size());
    for (const cmap::Code& code : *codes) {
      out.push_back(composite_advance(composite, code.cid, code.space));
      out.back().code_bytes = code.length;
    }
    return;
  }
  out.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint32_t cid = i + 1 < bytes.size() ? (uint32_t{bytes[i]} << 8 | bytes[i + 1]) : bytes[i];
    out.push_back(composite_advance(composite, cid, false));
    out.back().code_bytes = i + 1 < bytes.size() ? 2 : 1;
  }
}

}  // namespace tavlo::parser::glyph_metrics
