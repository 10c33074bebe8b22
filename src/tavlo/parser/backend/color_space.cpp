/*
 * Turns image samples into 8-bit gray or RGB bytes. push_pixel hands device values straight to
 * push_device, while a palette index is first turned into the components of its base space. kind_
 * decides how a sample is read and base_kind_ how its colour is written.
 */
#include "tavlo/parser/backend/color_space.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "morvel_shared/floats.h"

namespace tavlo::parser::backend {
namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A component value in 0..1 as a byte; NaN gives 0.
uint8_t to_byte(float v) {
  // std::clamp passes NaN through, since comparisons with it are false, so it has to be caught
  // before the conversion to an integer.
  if (std::isnan(v)) return 0;
  return morvel_shared::floats::round_to<uint8_t>(clamp01(v) * 255.0f);
}

size_t device_components(ImageColorSpace::Kind kind) {
  switch (kind) {
    case ImageColorSpace::Kind::DeviceRGB:
      return 3;
    case ImageColorSpace::Kind::DeviceCMYK:
      return 4;
    default:
      return 1;
  }
}

void push_device(ImageColorSpace::Kind kind, std::span<const float> c, std::vector<uint8_t>& out) {
  switch (kind) {
    case ImageColorSpace::Kind::DeviceRGB:
      out.push_back(to_byte(c[0]));
      out.push_back(to_byte(c[1]));
      out.push_back(to_byte(c[2]));
      return;
    case ImageColorSpace::Kind::DeviceCMYK: {
      // Black scales what the other inks leave: (0.2, 0, 0, 0.5) gives k = 0.5 and red (1 - 0.2) *
      // 0.5 = 0.4, byte 102.
      float k = 1.0f - clamp01(c[3]);
      out.push_back(to_byte((1.0f - c[0]) * k));
      out.push_back(to_byte((1.0f - c[1]) * k));
      out.push_back(to_byte((1.0f - c[2]) * k));
      return;
    }
    default:
      out.push_back(to_byte(c[0]));
  }
}

}  // namespace

std::optional<ImageColorSpace> ImageColorSpace::indexed(const ImageColorSpace& base, uint8_t hival,
                                                        std::vector<uint8_t> lookup) {
  // push_pixel sizes and paints entries by base_kind_, which therefore has to be a device kind.
  if (base.kind_ == Kind::Indexed) return std::nullopt;
  ImageColorSpace cs(base.kind_);
  cs.kind_ = Kind::Indexed;
  cs.hival_ = hival;
  cs.lookup_ = std::move(lookup);
  return cs;
}

size_t ImageColorSpace::components() const {
  return kind_ == Kind::Indexed ? 1 : device_components(kind_);
}

bool ImageColorSpace::push_pixel(std::span<const float> components,
                                 std::vector<uint8_t>& out) const {
  if (components.size() < this->components()) {
    throw std::invalid_argument("push_pixel: fewer component values than the colour space has");
  }
  if (kind_ != Kind::Indexed) {
    push_device(kind_, components.subspan(0, device_components(kind_)), out);
    return true;
  }
  // An index above hival takes the last entry: with hival 3, a sample of 7 reads entry 3.
  size_t index = std::min<size_t>(morvel_shared::floats::round_to<size_t>(components[0]), hival_);
  size_t n = device_components(base_kind_);
  // Entry 2 over an RGB base ends at byte 9, so a lookup of 8 bytes fails here.
  if (lookup_.size() < (index + 1) * n) return false;
  float entry[4];
  for (size_t k = 0; k < n; ++k) entry[k] = static_cast<float>(lookup_[index * n + k]) / 255.0f;
  push_device(base_kind_, std::span<const float>(entry, n), out);
  return true;
}

}  // namespace tavlo::parser::backend
