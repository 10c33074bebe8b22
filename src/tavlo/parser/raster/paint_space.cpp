/*
 * Converts colour components to RGB floats and then to the bytes the canvas takes. The operands
 * become components in number, PaintSpace::color dispatches on the space held in its variant to
 * one of the converters below, and paint_bytes rounds the result together with an alpha. A space
 * that yields no colour says so with an empty optional, and the painter then keeps the colour it
 * had.
 */
#include "tavlo/parser/raster/paint_space.h"

#include <cmath>

#include "morvel_shared/floats.h"

namespace tavlo::parser::raster {
namespace {

namespace floats = morvel_shared::floats;
using Kind = backend::ImageColorSpace::Kind;

// Clamped to 0..1 with NaN kept, so that it reaches the canvas as 0.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

float at(std::span<const float> c, size_t i) { return i < c.size() ? c[i] : 0.0f; }

raster::Rgb gray(std::span<const float> c) {
  float v = clamp01(at(c, 0));
  return {v, v, v};
}

raster::Rgb rgb(std::span<const float> c) {
  return {clamp01(at(c, 0)), clamp01(at(c, 1)), clamp01(at(c, 2))};
}

raster::Rgb cmyk(std::span<const float> c) {
  float k = clamp01(at(c, 3));
  return {(1.0f - clamp01(at(c, 0))) * (1.0f - k), (1.0f - clamp01(at(c, 1))) * (1.0f - k),
          (1.0f - clamp01(at(c, 2))) * (1.0f - k)};
}

// The index is rounded and capped at hival, then picks n bytes from the palette: with an RGB base,
// index 2 reads bytes 6 to 8, so the palette needs at least 9.
std::optional<raster::Rgb> indexed(const backend::ImageColorSpace& cs, std::span<const float> c) {
  if (c.empty()) return std::nullopt;
  size_t i = floats::round_to<size_t>(c[0]);
  if (i > cs.hival()) i = cs.hival();
  const Kind base = cs.base().kind();
  const size_t n = base == Kind::DeviceRGB ? 3 : base == Kind::DeviceCMYK ? 4 : 1;
  const auto& lookup = cs.lookup();
  if (lookup.size() < i * n + n) return std::nullopt;
  float entry[4];
  for (size_t k = 0; k < n; ++k) entry[k] = static_cast<float>(lookup[i * n + k]) / 255.0f;
  std::span<const float> e(entry, n);
  switch (base) {
    case Kind::DeviceRGB:
      return rgb(e);
    case Kind::DeviceCMYK:
      return cmyk(e);
    default:
      return gray(e);
  }
}

}  // namespace

uint8_t channel_byte(float v) {
  if (std::isnan(v)) return 0;
  float scaled = floats::round_half_away(v * 255.0f);
  // The range is checked before the cast, since converting an out-of-range float to uint8_t is
  // undefined.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<uint8_t>(scaled);
}

Rgba8 paint_bytes(const raster::Rgb& color, float alpha) {
  return {channel_byte(color[0]), channel_byte(color[1]), channel_byte(color[2]),
          channel_byte(clamp01(alpha))};
}

std::optional<raster::Rgb> PaintSpace::color(std::span<const float> c) const {
  struct Visitor {
    std::span<const float> c;
    std::optional<raster::Rgb> operator()(const Gray&) const { return gray(c); }
    std::optional<raster::Rgb> operator()(const Rgb&) const { return rgb(c); }
    std::optional<raster::Rgb> operator()(const Cmyk&) const { return cmyk(c); }
    std::optional<raster::Rgb> operator()(const Indexed& s) const { return indexed(*s.space, c); }
    std::optional<raster::Rgb> operator()(const Pattern&) const { return std::nullopt; }
    std::optional<raster::Rgb> operator()(const Other& s) const {
      // The strongest tint sets the darkness: 0.7 gives a gray of 0.3, and no tint gives white.
      float m = 0.0f;
      for (uint32_t i = 0; i < s.components; ++i) m = floats::max_skip_nan(m, clamp01(at(c, i)));
      return raster::Rgb{1.0f - m, 1.0f - m, 1.0f - m};
    }
  };
  return std::visit(Visitor{c}, value_);
}

std::vector<float> PaintSpace::initial_components() const {
  if (std::holds_alternative<Rgb>(value_)) return {0, 0, 0};
  if (std::holds_alternative<Cmyk>(value_)) return {0, 0, 0, 1};
  if (std::holds_alternative<Pattern>(value_)) return {};
  return {0};
}

// Skipping a non-number moves later ones forward: 0.1 /X 0.3 gives the components 0.1 and 0.3.
std::vector<float> number(std::span<const raw::PdfValue> operands) {
  std::vector<float> out;
  out.reserve(operands.size());
  for (const auto& v : operands) {
    if (auto n = v.as_number()) out.push_back(*n);
  }
  return out;
}

}  // namespace tavlo::parser::raster
