// Colour spaces as painting sees them, and the conversion of colour operands to RGB.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "tavlo/parser/backend/color_space.h"
#include "tavlo/parser/raw/content/value.h"

namespace tavlo::parser::raster {

// Red, green and blue, each in 0..1 when the inputs were numbers (NaN passes through).
using Rgb = std::array<float, 3>;

// A colour as the canvas takes it: 8-bit red, green, blue and alpha, not premultiplied.
struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba8&) const = default;
};

// A colour channel in 0..1 as a byte: rounded half away from zero, clamped, NaN as 0.
uint8_t channel_byte(float v);
// An RGB colour with an alpha, both as the canvas takes them.
Rgba8 paint_bytes(const Rgb& color, float alpha);

class PaintSpace {
 public:
  struct Gray {
    bool operator==(const Gray&) const = default;
  };
  struct Rgb {
    bool operator==(const Rgb&) const = default;
  };
  struct Cmyk {
    bool operator==(const Cmyk&) const = default;
  };
  // Shared by every state that selected the space: the palette may be as long as its stream.
  struct Indexed {
    std::shared_ptr<const backend::ImageColorSpace> space;  // never null
    bool operator==(const Indexed& o) const {
      return space == o.space || (space && o.space && *space == *o.space);
    }
  };
  struct Pattern {
    bool operator==(const Pattern&) const = default;
  };
  // A space the painter cannot convert (Separation, DeviceN, Lab, a missing resource): its
  // colours are shown as a gray darkening with the largest tint.
  struct Other {
    uint32_t components = 1;
    bool operator==(const Other&) const = default;
  };
  using Value = std::variant<Gray, Rgb, Cmyk, Indexed, Pattern, Other>;

  PaintSpace() = default;
  template <class T>
  requires std::is_constructible_v<Value, T> PaintSpace(T v) : value_(std::move(v)) {}

  const Value& value() const { return value_; }
  bool is_pattern() const { return std::holds_alternative<Pattern>(value_); }
  bool is_other() const { return std::holds_alternative<Other>(value_); }

  // The colour of the components, a missing component reading as 0; none for Pattern, for an
  // empty Indexed list and for an index past the palette bytes.
  std::optional<raster::Rgb> color(std::span<const float> components) const;
  // The components a newly selected space starts with (black, or palette entry 0).
  std::vector<float> initial_components() const;

  bool operator==(const PaintSpace&) const = default;

 private:
  Value value_ = Gray{};
};

// The numeric operands in order (integers converted, reals as they are); others are skipped.
std::vector<float> number(std::span<const raw::PdfValue> operands);

}  // namespace tavlo::parser::raster
