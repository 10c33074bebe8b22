// Colour spaces whose image samples the library can turn into 8-bit gray or RGB pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavlo::parser::backend {

// DeviceGray, DeviceRGB, DeviceCMYK, or Indexed over one of those three. Calibrated and ICC-based
// spaces are represented by the device space with the same number of components.
class ImageColorSpace {
 public:
  enum class Kind : uint8_t { DeviceGray, DeviceRGB, DeviceCMYK, Indexed };

  static ImageColorSpace device_gray() { return ImageColorSpace(Kind::DeviceGray); }
  static ImageColorSpace device_rgb() { return ImageColorSpace(Kind::DeviceRGB); }
  static ImageColorSpace device_cmyk() { return ImageColorSpace(Kind::DeviceCMYK); }
  // A palette over a device space: entry i is the `base` components at offset i x their count.
  // None when `base` is itself indexed.
  static std::optional<ImageColorSpace> indexed(const ImageColorSpace& base, uint8_t hival,
                                                std::vector<uint8_t> lookup);

  Kind kind() const { return kind_; }
  // For Indexed: the device space of the palette entries; otherwise the space itself.
  ImageColorSpace base() const { return ImageColorSpace(base_kind_); }
  uint8_t hival() const { return hival_; }
  const std::vector<uint8_t>& lookup() const { return lookup_; }

  // Components per sample: 1 for gray and for a palette index, 3 for RGB, 4 for CMYK.
  size_t components() const;
  // True when pixels come out as one gray byte (DeviceGray, or Indexed over it), false for RGB.
  bool gray_output() const { return base_kind_ == Kind::DeviceGray; }

  // Appends one pixel (1 gray byte, or 3 bytes R, G, B) made from the component values, of
  // which at least components() are given. False, with nothing appended, when a palette index
  // points past the lookup bytes.
  bool push_pixel(std::span<const float> components, std::vector<uint8_t>& out) const;

  // A deep copy; the type is a plain value, so this is its copy.
  ImageColorSpace clone() const { return *this; }

  bool operator==(const ImageColorSpace&) const = default;

 private:
  explicit ImageColorSpace(Kind device) : kind_(device), base_kind_(device) {}

  Kind kind_;
  Kind base_kind_;  // == kind_ except for Indexed
  uint8_t hival_ = 0;
  std::vector<uint8_t> lookup_;
};

}  // namespace tavlo::parser::backend
